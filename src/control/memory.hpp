#pragma once
// How many search threads a run can afford when its address space is limited (ulimit -v:
// RLIMIT_AS, or RLIMIT_DATA), and the process-wide settings that make them fit.
//
// What a run reserves is mostly address space it never touches: each search thread beyond the
// first had a stack of 8 MiB (the system's default) and a malloc arena of glibc of 64 MiB
// (mapped as 128 MiB while it is made), so that fifteen threads reserved about 1 GB for some
// 40 to 90 MB resident, and a limit of 200 MB ended the run with std::bad_alloc in a worker.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace gridex {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

/// The stack of a search thread: 16 times what the workers were measured to need (every data
/// case ran to the same end with 16 KiB stacks).
inline constexpr std::size_t kSearchThreadStackBytes = 256 * 1024;
/// The address space of a run with one worker, besides that worker's share (VmPeak 22 to 38
/// MiB measured on the heavy and wide data cases, with one malloc arena: the ring of the
/// parallel scan and the pool's 16 MiB steps of heap growth).
inline constexpr std::uint64_t kRunBaseBytes = 32 * kMiB;
/// The heap of each further search thread (its slots of the ring, its walker and findings):
/// VmPeak grew by 1.5 to 7.5 MiB a thread from 2 to 15 threads on the same cases, the most on
/// catio3-wide, whose 15-thread runs peaked at 110 to 143 MB from one run to the next (how
/// far the workers get ahead of the replay varies).
inline constexpr std::uint64_t kThreadHeapBytes = 10 * kMiB;
/// A malloc arena beyond the first: 64 MiB reserved, 128 MiB while it is being made.
inline constexpr std::uint64_t kArenaBytes = 128 * kMiB;

/// What a run reserves besides its threads' stacks: for its first search thread, and for each
/// further one.
struct ThreadBudget {
  std::uint64_t run_bytes;
  std::uint64_t thread_bytes;
};
/// The classic program's.
inline constexpr ThreadBudget kClassicBudget{kRunBaseBytes, kThreadHeapBytes};

/// The search threads a run takes and what the process must be told for them to fit.
struct ThreadFit {
  int threads = 1;
  int malloc_arenas = 0;  // cap for glibc's malloc arenas; 0: none (no limit to fit)
  std::size_t stack_bytes = kSearchThreadStackBytes;
  std::optional<std::uint64_t> limit;  // the limit fitted to, in bytes
};

/// The soft limit on the address space of this process: the smaller of RLIMIT_AS and
/// RLIMIT_DATA (which counts the thread stacks and the heap); none when neither is set.
[[nodiscard]] std::optional<std::uint64_t> address_space_limit() noexcept;

/// As many threads as wanted (at least 1) whose reservation, budget.run_bytes and
/// (budget.thread_bytes + stack_bytes) for each thread beyond the first, stays within limit;
/// then as many malloc arenas beside the first as the rest of the limit holds (kArenaBytes
/// each), at most one a thread. Without a limit: every thread wanted, arenas uncapped.
[[nodiscard]] ThreadFit fit_threads(int wanted, std::optional<std::uint64_t> limit,
                                    const ThreadBudget& budget = kClassicBudget) noexcept;

/// The stack of every thread the process makes from now on (the worker pool's among them):
/// a main's choice, like the arenas' cap below.
void set_default_thread_stack(std::size_t bytes) noexcept;

/// The least stack a main thread is given: the runs of the data cases ended with 128 KiB and
/// crashed with 64 KiB (ulimit -s 64); four times the first.
inline constexpr std::uint64_t kMainStackBytes = 512 * 1024;

/// Makes the stack limit (RLIMIT_STACK) at least kMainStackBytes when the hard limit allows,
/// and the default stack of threads made later at least kSearchThreadStackBytes. False when
/// the hard limit is below: `limit_bytes` then holds it, and a main refuses the run.
[[nodiscard]] bool ensure_stack(std::uint64_t& limit_bytes) noexcept;

/// ensure_stack() for a main: false after one line on stderr ("PROGRAM: the stack limit ...")
/// when the run is refused.
[[nodiscard]] bool stack_is_enough(const char* program) noexcept;

/// Caps glibc's malloc arenas (mallopt M_ARENA_MAX); nothing for 0 or without glibc. A setting
/// of the whole process that counts only before threads allocate: a main's choice.
void limit_malloc_arenas(int arenas) noexcept;

}  // namespace gridex
