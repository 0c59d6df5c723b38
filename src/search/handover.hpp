#pragma once
// How a search hands a cell over and writes its records. The driver connects the hand-over to
// the refinement, so that a search can be tested alone and does not depend on src/refine.

#include <cstdint>
#include <memory>

#include "records/writer.hpp"
#include "search/pool.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// Receives every cell that survives the final indexing. Before the call A, B, C, BETA and the
/// candidate table of the state hold the cell: every line has a candidate but at most
/// S.max_unindexed lines, which keep QC(i, 1) = -1. The receiver may lower VOLSOL and must
/// leave A, B, C, BETA and the candidate table as they are.
class Handover {
 public:
  virtual ~Handover() = default;
  virtual void AFFPAR(SearchState& S, std::int32_t ISYST, std::int32_t NPARAM,
                      std::int32_t NCALC) = 0;
};

/// What a search writes to and hands over to.
struct SearchContext {
  RecordSink& listing;  // the results listing
  Handover& handover;
  int threads = 1;      // threads a search may use; the output does not depend on it
  // The workers beside the calling thread: made by the search plan before its first search
  // (or else by the first search call that needs them) and kept for the calls that follow.
  std::unique_ptr<WorkerPool> pool{};
};

}  // namespace gridex
