#pragma once
// The level-1 scan of a search on several threads, with the result of the one-thread scan.
//
// A search is sequential in three ways: a solution lowers VOLSOL, which prunes the level-1
// boxes after it; the exclusion test of levels 2 to 7 depends on the last cell found; and
// every record is written in scan order. The scan is cut into segments, each one run of its
// innermost loop (for instance one (β, a, b) interval of the monoclinic scan, all its c).
// Workers take batches of consecutive segments in order: each lists the segment's level-1
// boxes that reach their interval test, with everything about them that does not depend on
// VOLSOL, and speculates them (the test and the walk below it, see dichotomy.hpp), keeping
// the boxes the test accepts. A batch is speculated as one walk, from the exclusion reference
// the replay published last: each box from the reference the boxes before it leave, so that
// once the replay holds the reference of a box, that box and the rest of its batch hold as
// they are, however often cells are found. The calling thread
// replays the batches in scan order: it applies the VOLSOL ceiling, replays each speculation
// that holds for the true reference, walks itself the boxes whose speculation does not hold
// or was not made, and alone writes records, calls the hand-over and changes the state.
// While the batch it needs next is still being filled it fills another one itself. What it
// writes does not depend on the threads, nor on how fast they are.
//
// Along the innermost loop the smallest volume V1 of a box only grows, so the loop that the
// search leaves at the first box with V1 above VOLSOL is the loop that skips every box with V1
// above VOLSOL: the replay tests each listed box against the VOLSOL of the moment.
//
// A call starts on the calling thread alone and takes the workers only once it has run for a
// moment (300 µs, or 100 µs while the workers still spin after the call before): most calls
// are over sooner. At most a fixed number of batches are in flight, so
// memory does not grow with the number of boxes. Workers leave unspeculated the boxes whose
// V1 is above the VOLSOL published last (or above it by the rises VOLSOL has shown, once the
// replay's own walks of such boxes have come to weigh).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "search/dichotomy.hpp"
#include "search/pool.hpp"

namespace gridex {

/// One level-1 box of a batch that the replay has to see: unspeculated, or accepted by its
/// test with what the speculation found. Its level-7 boxes and recorded edges are kept in
/// arrays of the slot, [finals_begin, finals_end) and [guards_begin, guards_end): vectors of
/// their own in every item made an allocation per item, and as many frees
/// at its end.
template <class Box, int P>
struct ScanItem {
  Box box{};
  IndexLimits lim{};
  Ref from{};  // the reference the speculation started from
  REAL V1 = 0;
  bool speculated = false;
  bool guards_full = false;
  std::array<INTEGER, 8> NITER{};
  std::array<REAL, P> guards_min{}, guards_max{};
  std::size_t finals_begin = 0, finals_end = 0, guards_begin = 0, guards_end = 0;
};

/// The findings of a kept item, as holds() and replay() read them.
template <class Box, int P>
struct KeptFindings {
  const std::array<INTEGER, 8>& NITER;
  std::span<const Box> finals;
  std::span<const std::array<REAL, P>> guards;
  const std::array<REAL, P>&guards_min, &guards_max;
  bool guards_full;
};

/// A slot of the ring: one batch of consecutive segments at a time. `turn` is the batch that
/// may fill it next (set when the one before has been replayed), `done` the batch it holds
/// filled. Each slot is on cache lines of its own: neighbouring slots are filled by different
/// threads.
template <class Box, int P>
struct alignas(64) ScanSlot {
  static constexpr std::uint64_t kBatch = 4;  // segments per batch, but for the last ones
  Gate turn, done;
  std::array<std::size_t, kBatch> ends{};  // items of the batch's segments end here
  std::exception_ptr error;                // the fill threw: the batch is incomplete
  // Capacities kept from one batch to the next.
  std::vector<ScanItem<Box, P>> items;
  std::vector<Box> finals;
  std::vector<std::array<REAL, P>> guards;

  KeptFindings<Box, P> findings(const ScanItem<Box, P>& it) const noexcept {
    return {it.NITER,
            std::span<const Box>(finals).subspan(it.finals_begin, it.finals_end - it.finals_begin),
            std::span<const std::array<REAL, P>>(guards).subspan(it.guards_begin,
                                                                 it.guards_end - it.guards_begin),
            it.guards_min,
            it.guards_max,
            it.guards_full};
  }
};

/// Runs the level-1 scan of segments 0..NS-1. enumerate(seg, visit) calls visit(box, lim, V1)
/// for each box of the segment that reaches its interval test, in scan order, having applied
/// every check before the test except the VOLSOL ceiling. before(seg) runs on this thread
/// before segment seg is replayed (records such as the monoclinic angular heading).
template <SearchWalker Sys, class Enumerate, class Before>
void run_segments(Sys& sys, std::uint64_t NS, Enumerate&& enumerate, Before&& before) {
  using Box = typename Sys::Box;
  using Found = Findings<Box, Sys::P>;
  using Clock = std::chrono::steady_clock;
  const SearchCall& call = sys.call;
  // The real scan of one box: under the VOLSOL of the moment, its test and walk.
  auto walk_real = [&](const Box& box, const IndexLimits& lim, REAL V1) {
    if (V1 > call.S.VOLSOL) return;
    sys.lim = lim;
    if (sys.test(box)) walk(sys, box);
  };
  ScanObserver* const observer = call.ctx.options.observer;
  auto alone = [&](std::uint64_t s) {
    if (observer != nullptr) observer->segment(s, NS);
    before(s);
    enumerate(s, [&](const Box& box, const IndexLimits& lim, REAL V1) { walk_real(box, lim, V1); });
  };

  // Workers still spinning after the last call join at little cost, sooner.
  const SearchOptions& opt = call.ctx.options;
  const int threads = opt.threads > 1 ? opt.threads : 1;
  std::unique_ptr<WorkerPool>& workers = call.ctx.pool;
  const bool ready = workers != nullptr && workers->size() == threads - 1 && workers->awake();
  const auto alone_for = std::chrono::microseconds(ready ? 100 : 300);
  const Clock::time_point began = Clock::now();
  std::uint64_t seg = 0;
  if (threads == 1 || (opt.force_parallel && NS < 2)) {
    for (; seg < NS; ++seg) alone(seg);
  } else if (!opt.force_parallel) {
    for (; seg < NS && Clock::now() - began <= alone_for; ++seg) alone(seg);
  }
  if (seg >= NS) return;
  if (workers == nullptr || workers->size() != threads - 1) {
    workers = std::make_unique<WorkerPool>(threads - 1, opt.pin_threads);
  }
  WorkerPool* pool = workers.get();

  using Slot = ScanSlot<Box, Sys::P>;
  constexpr std::uint64_t kBatch = Slot::kBatch;
  constexpr std::uint64_t kTailPerThread = 64;
  const std::uint64_t first = seg;
  // The last segments of the scan go one per batch, so that the call does not end waiting
  // for a batch of several expensive segments while the other threads have nothing to do.
  const std::uint64_t tail =
      std::min<std::uint64_t>(NS - first, kTailPerThread * static_cast<std::uint64_t>(threads));
  const std::uint64_t long_batches = (NS - first - tail) / kBatch;
  const std::uint64_t batches = long_batches + (NS - first - long_batches * kBatch);
  auto batch_begin = [&](std::uint64_t b) {
    return first + (b < long_batches ? b * kBatch : long_batches * kBatch + (b - long_batches));
  };
  // The ring is kept by the pool from one call to the next, with the buffers of its items:
  // allocating and freeing them for every call costs more than a small call takes.
  const std::size_t ring_size = 128 * static_cast<std::size_t>(threads);
  std::vector<Slot>& ring = pool->keep<std::vector<Slot>>();
  if (ring.size() != ring_size) ring = std::vector<Slot>(ring_size);
  // Only the slots this call uses: touching all of them would weigh on small calls.
  const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(ring_size, batches));
  for (std::size_t i = 0; i < used; ++i) {
    ring[i].turn.reset(i);
    ring[i].done.reset(Gate::kNone);
  }
  // Written while the workers run, each on a cache line of its own.
  alignas(64) std::atomic<std::uint64_t> next{0};  // next batch to be taken
  alignas(64) std::atomic<float> ceiling{call.S.VOLSOL};
  // A cell handed over sets VOLSOL to its volume, which may lie above the VOLSOL before it:
  // the boxes that workers left unspeculated below the new ceiling are then walked by the
  // replaying thread alone, in turn. When those walks have cost more than a fiftieth of the
  // work replayed (counted in accepted boxes), workers speculate the boxes up to the largest
  // rise of VOLSOL seen in the call (at most kMaxRise) above the published ceiling as well:
  // work the replay may not use, but done in parallel. Where VOLSOL seldom rises, the
  // replay's own walks stay small and nothing more is speculated.
  constexpr float kMaxRise = 1.5f;
  constexpr double kMissShare = 0.02;
  constexpr long kMissFloor = 10000;  // accepted boxes walked alone before any rise is allowed
  alignas(64) std::atomic<float> rise{1.0f};
  float largest_rise = 1.0f;
  long replayed_boxes = 0, missed_boxes = 0;
  // The reference of the replay, as last published: where the speculation of a batch starts.
  // A worker may read it half-written; that only makes a worse guess, since each item keeps
  // the reference it was speculated from, which the replay checks against its own.
  struct alignas(64) LatestRef {
    std::array<std::atomic<REAL>, 7> v;
  } latest;
  auto store_ref = [&](const Ref& r) {
    const REAL x[7] = {r.A, r.B, r.C, r.BETSOL, r.D, r.E, r.F};
    for (std::size_t i = 0; i < 7; ++i) latest.v[i].store(x[i], std::memory_order_relaxed);
  };
  auto load_ref = [&] {
    Ref r;
    REAL* x[7] = {&r.A, &r.B, &r.C, &r.BETSOL, &r.D, &r.E, &r.F};
    for (std::size_t i = 0; i < 7; ++i) *x[i] = latest.v[i].load(std::memory_order_relaxed);
    return r;
  };
  store_ref(sys.ref);
  Ref published = sys.ref;
  auto publish_ceiling = [&] {
    if (!(published == sys.ref)) {
      published = sys.ref;
      store_ref(published);
    }
    const float was = ceiling.load(std::memory_order_relaxed);
    if (was != call.S.VOLSOL) {
      if (call.S.VOLSOL > was && was > 0.0f) {
        largest_rise = std::max(largest_rise, std::min(kMaxRise, call.S.VOLSOL / was));
      }
      ceiling.store(call.S.VOLSOL, std::memory_order_relaxed);
    }
    if (missed_boxes > kMissFloor &&
        static_cast<double>(missed_boxes) > kMissShare * static_cast<double>(replayed_boxes) &&
        largest_rise > rise.load(std::memory_order_relaxed)) {
      rise.store(largest_rise, std::memory_order_relaxed);
    }
  };
  auto accepted = [](const std::array<INTEGER, 8>& n) {
    long sum = 0;
    for (std::size_t q = 1; q <= 7; ++q) sum += n[q];
    return sum;
  };
  // A worker waits only when the ring is full; the replaying thread waits on the workers.
  constexpr std::chrono::microseconds kWorkerSpin{10000}, kReplaySpin{10000};

  const Sys proto = sys;  // taken before the workers start: this thread goes on changing sys
  // Fills batch b: boxes the test rejects leave no trace; the others are kept with their
  // findings (copied from `scratch` into the slot's arrays).
  using Enum = std::decay_t<Enumerate>;
  // A fill that throws (an allocation) keeps the exception in its slot for the replaying
  // thread, which stops the scan; once one has failed, the others fill nothing.
  std::atomic<bool> aborted{false};
  auto fill = [&](Sys& mine, Found& scratch, const Enum& list, std::uint64_t b) noexcept {
    Slot& slot = ring[b % ring_size];
    slot.error = nullptr;
    slot.finals.clear();
    slot.guards.clear();
    std::size_t n = 0;
    const std::uint64_t begin = batch_begin(b), end = batch_begin(b + 1);
    // The batch is speculated as one walk: each box from the reference the boxes before it
    // leave, the first from the replay's latest. Once the replay has the reference a box was
    // speculated from (it reached the batch with it, or a level-7 box set it alike in both
    // walks), that speculation and those after it in the batch hold as they are.
    Ref chain = load_ref();
    try {
      for (std::uint64_t g = 0; g < kBatch; ++g) {
        if (aborted.load(std::memory_order_relaxed)) {
          slot.ends[g] = n;
          continue;
        }
        const std::uint64_t s = begin + g;
        if (s < end) {
          list(s, [&](const Box& box, const IndexLimits& lim, REAL V1) {
            const bool speculated = !(V1 > ceiling.load(std::memory_order_relaxed) *
                                               rise.load(std::memory_order_relaxed));
            if (speculated) {
              mine.lim = lim;
              speculate(mine, box, chain, scratch);
              if (!scratch.accepted) return;  // nothing to replay, whatever VOLSOL is by then
            }
            if (n == slot.items.size()) slot.items.emplace_back();
            ScanItem<Box, Sys::P>& it = slot.items[n++];
            it.box = box;
            it.lim = lim;
            it.V1 = V1;
            it.speculated = speculated;
            if (!speculated) return;
            it.from = chain;
            chain = mine.ref;
            it.guards_full = scratch.guards_full;
            it.NITER = scratch.NITER;
            it.guards_min = scratch.guards_min;
            it.guards_max = scratch.guards_max;
            it.finals_begin = slot.finals.size();
            slot.finals.insert(slot.finals.end(), scratch.finals.begin(), scratch.finals.end());
            it.finals_end = slot.finals.size();
            it.guards_begin = slot.guards.size();
            slot.guards.insert(slot.guards.end(), scratch.guards.begin(), scratch.guards.end());
            it.guards_end = slot.guards.size();
          });
        }
        slot.ends[g] = n;
      }
    } catch (...) {
      slot.error = std::current_exception();
      aborted.store(true, std::memory_order_relaxed);
    }
    slot.done.set(b);
  };
  pool->start([&] {
    Sys mine = proto;  // a walker of its own: reference, limits, flags, counts
    Found scratch;
    const Enum listing = enumerate;  // and its own copy of what the scan reads
    for (;;) {
      const std::uint64_t b = next.fetch_add(1, std::memory_order_acq_rel);
      if (b >= batches) return;
      ring[b % ring_size].turn.await(b, kWorkerSpin);  // batch b - ring_size is replayed
      fill(mine, scratch, listing, b);
    }
  });
  // This thread's own share: the next batch, when its slot is free (only this thread frees
  // slots, so it never waits for one).
  Sys helper = proto;
  Found helper_scratch;
  auto help = [&]() -> bool {
    std::uint64_t b = next.load(std::memory_order_acquire);
    if (b >= batches || !ring[b % ring_size].turn.is(b)) return false;
    if (!next.compare_exchange_strong(b, b + 1, std::memory_order_acq_rel)) return true;
    fill(helper, helper_scratch, enumerate, b);
    return true;
  };

  // Unwinding (a hand-over or a record that throws, or a failed fill): no batch is handed out
  // any more, the batches already taken are filled (with nothing) and released in order, so
  // that no worker is left waiting, and the workers leave the job before this frame goes.
  std::uint64_t b = 0;
  auto drain = [&]() noexcept {
    aborted.store(true, std::memory_order_relaxed);
    const std::uint64_t taken = std::min(next.exchange(batches), batches);
    for (; b < taken; ++b) {
      ring[b % ring_size].done.await(b, kReplaySpin);
      ring[b % ring_size].turn.set(b + ring_size);
    }
    pool->finish();
  };
  try {
    for (; b < batches; ++b) {
      Slot& slot = ring[b % ring_size];
      publish_ceiling();
      while (!slot.done.is(b)) {
        if (!help()) {
          slot.done.await(b, kReplaySpin);
          break;
        }
      }
      if (slot.error) std::rethrow_exception(slot.error);
      std::size_t j = 0;
      const std::uint64_t begin = batch_begin(b), end = batch_begin(b + 1);
      for (std::uint64_t g = 0; begin + g < end; ++g) {
        if (observer != nullptr) observer->segment(begin + g, NS);
        before(begin + g);
        for (; j < slot.ends[g]; ++j) {
          const ScanItem<Box, Sys::P>& it = slot.items[j];
          if (it.V1 > call.S.VOLSOL) continue;
          if (!it.speculated) {
            const long before_walk = accepted(sys.NITER);
            walk_real(it.box, it.lim, it.V1);
            missed_boxes += accepted(sys.NITER) - before_walk;
            continue;
          }
          sys.lim = it.lim;
          const KeptFindings<Box, Sys::P> found = slot.findings(it);
          replayed_boxes += accepted(found.NITER);
          if (holds(sys, found, it.from, sys.ref)) {
            replay(sys, found);
          } else {
            walk(sys, it.box);
          }
        }
        publish_ceiling();
      }
      slot.turn.set(b + ring_size);
    }
  } catch (...) {
    drain();
    throw;
  }
  // Every batch is replayed: the workers have none left to take.
  pool->finish();
}

}  // namespace gridex
