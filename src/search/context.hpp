#pragma once
// What a search call writes to, hands over to, and runs on.

#include <atomic>
#include <cstdint>
#include <memory>

#include "records/writer.hpp"
#include "search/handover.hpp"
#include "search/pool.hpp"

namespace gridex {

/// Sees the level-1 scan of a search call go by: called on the calling thread before each
/// segment is scanned, in scan order (count segments in the call). It may throw to stop the
/// search: the scan then waits for its workers and passes the exception on.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void segment(std::uint64_t seg, std::uint64_t count) = 0;
};

/// Thrown by a search whose stop request is set: at the next box it accepts, on whichever
/// thread walks it (a box of one level-1 segment can hold minutes of work).
struct SearchStopped {};

/// How the searches use the machine. Nothing here changes what they find or write.
struct SearchOptions {
  int threads = 1;  // threads a search may use, the calling one included
  // Worker threads each on a CPU of its own, away from the caller's (when there are enough
  // CPUs in the process's mask): a thread the system placed on a busy CPU waited there for
  // milliseconds, and two threads of the scan sharing a CPU hold up the replay.
  bool pin_threads = false;
  // A search call normally runs alone for its first 100-300 µs, and most calls end sooner.
  // Forced, every call with more than one segment takes the workers at once: tests use it
  // to reach the replay on small problems.
  bool force_parallel = false;
  ScanObserver* observer = nullptr;  // progress and interruption; none in the classic program
  // Set (by a signal) to end the search within its current segment: SearchStopped. None in
  // the classic program.
  const std::atomic<bool>* stop = nullptr;
};

/// What a search writes to and hands over to.
struct SearchContext {
  RecordSink& listing;  // the results listing (a discarding sink when nobody reads it)
  Handover& handover;
  SearchOptions options{};
  // The workers beside the calling thread: made before the first search (by the classic
  // driver or plan, or else by the first search call that needs them) and kept for the calls
  // that follow.
  std::unique_ptr<WorkerPool> pool{};
};

}  // namespace gridex
