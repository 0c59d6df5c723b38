#pragma once
// The level-1 scan of a search on several threads, with the result of the one-thread scan.
//
// A search is sequential in three ways: a solution lowers VOLSOL, which prunes the level-1
// boxes after it; the exclusion test of levels 2 to 7 depends on the last cell found; and
// every record is written in scan order. The scan is cut into segments, each one run of its
// innermost loop (for instance one (β, a, b) interval of the monoclinic scan, all its c).
// Worker threads take the segments in order: each lists the segment's level-1 boxes that
// reach their interval test, with everything about them that does not depend on VOLSOL, and
// speculates them (the test and the walk below it, from the reference the call starts from;
// see dichotomy.hpp). The calling thread replays the segments in scan order: it applies the
// VOLSOL ceiling, replays each speculation that holds for the true reference, walks itself
// the boxes whose speculation does not hold or was not made, and alone writes records, calls
// the hand-over and changes the state. What it writes does not depend on the threads, nor on
// how fast they are.
//
// Along the innermost loop the smallest volume V1 of a box only grows, so the loop that the
// search leaves at the first box with V1 above VOLSOL is the loop that skips every box with V1
// above VOLSOL: the replay tests each listed box against the VOLSOL of the moment.
//
// A call starts on the calling thread alone and takes the other threads only once it has run
// for a few milliseconds: most calls are over sooner. At most a fixed number of segments are
// in flight, so memory does not grow with the number of boxes. Workers leave unspeculated the
// boxes whose V1 is above the VOLSOL published last.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "search/dichotomy.hpp"

namespace gridex {

/// A count that one thread advances and another waits for. The waiter spins for a while, then
/// sleeps; waking a sleeper is a system call, which in some containers costs tens of
/// microseconds, so the advancing side makes it only when a waiter sleeps. (Both sides order
/// their store and load sequentially consistently: either the advancer sees the sleeper, or
/// the sleeper sees the new value before it sleeps.)
class Gate {
 public:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  void set(std::uint64_t v) noexcept {
    value_.store(v, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) value_.notify_all();
  }
  /// Returns once the value is v; spins for about `spin` before sleeping.
  void await(std::uint64_t v, std::chrono::microseconds spin) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + spin;
    for (unsigned n = 1;; ++n) {
      if (value_.load(std::memory_order_acquire) == v) return;
      relax();
      if (n % 64 == 0 && Clock::now() > until) break;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    for (std::uint64_t cur = value_.load(std::memory_order_seq_cst); cur != v;
         cur = value_.load(std::memory_order_seq_cst)) {
      value_.wait(cur, std::memory_order_seq_cst);
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::atomic<std::uint64_t> value_{kNone};
  std::atomic<int> sleepers_{0};
};

/// Runs the level-1 scan of segments 0..NS-1. enumerate(seg, visit) calls visit(box, lim, V1)
/// for each box of the segment that reaches its interval test, in scan order, having applied
/// every check before the test except the VOLSOL ceiling. before(seg) runs on this thread
/// before segment seg is replayed (records such as the monoclinic angular heading).
template <class Sys, class Enumerate, class Before>
void run_segments(Sys& sys, int threads, std::uint64_t NS, Enumerate&& enumerate,
                  Before&& before) {
  using Box = typename Sys::Box;
  using Found = Findings<Box, Sys::P>;
  using Clock = std::chrono::steady_clock;
  const SearchCall& call = sys.call;
  const Ref start = sys.ref;  // the reference the call starts from
  // The real scan of one box: under the VOLSOL of the moment, its test and walk.
  auto walk_real = [&](const Box& box, const IndexLimits& lim, REAL V1) {
    if (V1 > call.S.VOLSOL) return;
    call.publish_limits(lim);
    sys.lim = lim;
    if (sys.test(box)) walk(sys, box);
  };
  auto alone = [&](std::uint64_t s) {
    before(s);
    enumerate(s, [&](const Box& box, const IndexLimits& lim, REAL V1) { walk_real(box, lim, V1); });
  };

  constexpr auto kAloneFor = std::chrono::milliseconds(3);
  const Clock::time_point began = Clock::now();
  std::uint64_t seg = 0;
  if (threads > 1) {
    for (; seg < NS && Clock::now() - began <= kAloneFor; ++seg) alone(seg);
  } else {
    for (; seg < NS; ++seg) alone(seg);
  }
  if (seg >= NS) return;

  struct Queued {
    Box box{};
    IndexLimits lim{};
    REAL V1 = 0;
    bool speculated = false;
    Found found;
  };
  // Workers take batches of kBatch consecutive segments; batch b goes to slot b % ring_size.
  // A slot holds one batch at a time: `turn` is the batch that may fill it next (set when the
  // one before has been replayed), `done` the batch it holds filled.
  constexpr std::uint64_t kBatch = 16;
  struct Slot {
    Gate turn, done;
    std::size_t n = 0;
    std::array<std::size_t, kBatch> ends{};  // items of the batch's segments end here
    std::vector<Queued> items;               // capacity kept from one batch to the next
  };
  const std::uint64_t first = seg;
  const std::uint64_t batches = (NS - first + kBatch - 1) / kBatch;
  const std::size_t ring_size = 8 * static_cast<std::size_t>(threads);
  std::unique_ptr<Slot[]> ring(new Slot[ring_size]);
  for (std::size_t i = 0; i < ring_size; ++i) ring[i].turn.set(i);
  std::atomic<std::uint64_t> next{0};  // next batch a worker takes
  std::atomic<float> ceiling{call.S.VOLSOL};

  // The replaying thread has a CPU of its own and waits on the workers for long; a worker
  // waits only when the ring is full.
  constexpr std::chrono::microseconds kReplaySpin{10000}, kWorkerSpin{10000};

  const Sys proto = sys;  // taken before the workers start: this thread goes on changing sys
  auto work = [&] {
    Sys mine = proto;  // a walker of its own: reference, limits, flags, counts
    for (;;) {
      const std::uint64_t b = next.fetch_add(1, std::memory_order_acq_rel);
      if (b >= batches) return;
      Slot& slot = ring[b % ring_size];
      slot.turn.await(b, kWorkerSpin);  // the batch ring_size before it has been replayed
      slot.n = 0;
      for (std::uint64_t g = 0; g < kBatch; ++g) {
        const std::uint64_t s = first + b * kBatch + g;
        if (s < NS) {
          enumerate(s, [&](const Box& box, const IndexLimits& lim, REAL V1) {
            if (slot.n == slot.items.size()) slot.items.emplace_back();
            Queued& it = slot.items[slot.n++];
            it.box = box;
            it.lim = lim;
            it.V1 = V1;
            it.speculated = !(V1 > ceiling.load(std::memory_order_relaxed));
            if (it.speculated) {
              mine.lim = lim;
              speculate(mine, box, start, it.found);
              // Rejected by its test: nothing to replay, whatever VOLSOL is by then.
              if (!it.found.accepted) --slot.n;
            }
          });
        }
        slot.ends[g] = slot.n;
      }
      slot.done.set(b);
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(work);

  for (std::uint64_t b = 0; b < batches; ++b) {
    Slot& slot = ring[b % ring_size];
    ceiling.store(call.S.VOLSOL, std::memory_order_relaxed);
    slot.done.await(b, kReplaySpin);
    std::size_t j = 0;
    for (std::uint64_t g = 0; g < kBatch && first + b * kBatch + g < NS; ++g) {
      before(first + b * kBatch + g);
      for (; j < slot.ends[g]; ++j) {
        const Queued& it = slot.items[j];
        if (it.V1 > call.S.VOLSOL) continue;
        if (!it.speculated) {
          walk_real(it.box, it.lim, it.V1);
          continue;
        }
        if (!it.found.accepted) continue;
        call.publish_limits(it.lim);
        sys.lim = it.lim;
        if (holds(sys, it.found, start, sys.ref)) {
          replay(sys, it.found);
        } else {
          walk(sys, it.box);
        }
      }
      ceiling.store(call.S.VOLSOL, std::memory_order_relaxed);
    }
    slot.turn.set(b + ring_size);
  }
  // Every batch is replayed: the workers have none left to take.
  for (auto& w : workers) w.join();
}

}  // namespace gridex
