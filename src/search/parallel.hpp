#pragma once
// The level-1 scan of a search on several threads, with the result of the one-thread scan.
//
// A search is sequential in three ways: a solution lowers VOLSOL, which prunes the level-1
// boxes after it; the exclusion test of levels 2 to 7 depends on the last cell found; and
// every record is written in scan order. The scan is cut into segments, each one run of its
// innermost loop (for instance one (β, a, b) interval of the monoclinic scan, all its c).
// Workers take batches of consecutive segments in order, each batch sized to hold about the
// same work: each lists the segment's level-1 boxes that reach their interval test, with
// everything about them that does not depend on VOLSOL, and speculates them (the test and the
// walk below it, see dichotomy.hpp), keeping the boxes the test accepts. A batch is
// speculated as one walk, from the exclusion reference the replay published last: each box
// from the reference the boxes before it leave, so that once the replay holds the reference
// of a box, that box and the rest of its batch hold as they are, however often cells are
// found. The calling thread replays the batches in scan order: it applies the VOLSOL
// ceiling, replays each speculation that holds for the true reference, walks itself the boxes
// whose speculation does not hold or was not made, and alone writes records, calls the
// hand-over and changes the state. While the batch it needs next is still being filled it
// fills another one itself. What it writes does not depend on the threads, nor on how fast
// they are.
//
// Along the innermost loop the smallest volume V1 of a box only grows, so the loop that the
// search leaves at the first box with V1 above VOLSOL is the loop that skips every box with V1
// above VOLSOL: the replay tests each listed box against the VOLSOL of the moment.
//
// Workers leave unspeculated the boxes whose V1 is above the VOLSOL published last. A cell
// handed over sets VOLSOL to its own volume, which may be above the VOLSOL before it; the
// boxes the rise brings under the ceiling are then speculated late by idle workers (before
// they take a new batch), nearest the replay first, so that the replay walks few of them
// itself.
//
// The CPUs may be shared with other processes: a worker may lose its CPU to another process for a
// whole time slice, milliseconds, while it holds the batch the replay needs next. The replaying
// thread then takes the batch back and walks it itself (it reads the worker's CPU time, which
// stands still while the worker waits for a CPU); the worker's fill, when it runs again, stops and
// hands the slot on. A late speculation held by such a worker is taken back the same way.
//
// A call starts on the calling thread alone and takes the workers only once it has run for a
// moment (300 µs, or 100 µs while the workers still spin after the call before), and what is
// left of it looks worth handing out: most calls are over sooner. Sleeping workers are woken
// as soon as a call looks worth it, so that they spin by the time it is handed out. At most a fixed
// number of batches are in flight, so memory does not grow with the number of boxes.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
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
  // Left unspeculated by its fill, a box may be speculated later by an idle worker (once the
  // ceiling has risen above its V1): pending, taken (by a worker, or by the replaying thread
  // to walk it), done, or taken back by the replaying thread from a worker that lost its CPU.
  // The state is the low byte of the word; a worker's take carries its CPU-time clock above
  // it, so that the replaying thread reads whose CPU time to watch in the same load.
  enum : std::uint64_t { kPending, kTaken, kDone, kBack };
  static constexpr std::uint64_t kStateMask = 0xFF, kHasClock = std::uint64_t{1} << 40;
  static std::uint64_t taken_by(std::int64_t clock) noexcept {
    if (clock == kNoCpuClock || clock != static_cast<std::int32_t>(clock)) return kTaken;
    return kTaken | kHasClock |
           std::uint64_t{static_cast<std::uint32_t>(static_cast<std::int32_t>(clock))} << 8;
  }
  static std::int64_t clock_of(std::uint64_t v) noexcept {
    if ((v & kHasClock) == 0) return kNoCpuClock;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 8));
  }
  // Copied only while the batch fills (the item vector grows), by the filling thread alone.
  struct LateState {
    std::atomic<std::uint64_t> v{kPending};
    LateState() = default;
    LateState(const LateState& o) noexcept : v(o.v.load(std::memory_order_relaxed)) {}
    LateState& operator=(const LateState& o) noexcept {
      v.store(o.v.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  Box box{};
  IndexLimits lim{};
  Ref from{};  // the reference the speculation started from
  REAL V1 = 0;
  bool speculated = false;  // by the fill; or, when late is kDone, by an idle worker
  LateState late;
  bool guards_full = false, guards_overflow = false;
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
  bool guards_full, guards_overflow;
};

/// A reference that other threads read while one writes it. Read half-written it is only a
/// worse guess: whatever starts from a reference keeps it, and the replay checks it.
struct SharedRef {
  std::array<std::atomic<REAL>, 7> v{};
  void store(const Ref& r) noexcept {
    const REAL x[7] = {r.A, r.B, r.C, r.BETSOL, r.D, r.E, r.F};
    for (std::size_t i = 0; i < 7; ++i) v[i].store(x[i], std::memory_order_relaxed);
  }
  Ref load() const noexcept {
    Ref r;
    REAL* x[7] = {&r.A, &r.B, &r.C, &r.BETSOL, &r.D, &r.E, &r.F};
    for (std::size_t i = 0; i < 7; ++i) *x[i] = v[i].load(std::memory_order_relaxed);
    return r;
  }
};

/// A slot of the ring: one batch of consecutive segments at a time. `turn` is the batch that
/// may fill it next (set when the one before has been replayed), `done` the batch it holds
/// filled. Each slot is on cache lines of its own: neighbouring slots are filled by different
/// threads.
template <class Box, int P>
struct alignas(64) ScanSlot {
  Gate turn, done;
  // 2b + 1 once the fill of batch b is over; 2b once the replaying thread has taken batch b
  // back from a worker that lost its CPU: the worker's fill then stops and hands the slot on.
  std::atomic<std::uint64_t> state{Gate::kNone};
  std::uint64_t begin = 0, end = 0;  // the batch's segments, set by its fill
  // The reference its speculation ends with, and whether a cell found in it changed it:
  // where the speculation of the batches after it starts, while the replay has not got there.
  SharedRef end_ref;
  std::atomic<bool> changed{false};
  std::vector<std::size_t> ends;  // items of the batch's segments end here
  std::exception_ptr error;       // the fill threw: the batch is incomplete
  // Capacities kept from one batch to the next.
  std::vector<ScanItem<Box, P>> items;
  std::vector<Box> finals;
  std::vector<std::array<REAL, P>> guards;

  // Late speculation. Idle workers may take pending items of the batch while `open` is the
  // batch; each counts itself in `users` first and checks `open` after (both sequentially
  // consistent). The replaying thread closes the batch once replayed, and the fill that takes
  // the slot next waits for `users` to fall to zero: either it sees the worker in, or the
  // worker sees the batch closed. What workers find goes to the late arrays, under `lock`.
  alignas(64) std::atomic<std::uint64_t> open{Gate::kNone};
  std::atomic<int> users{0};
  std::atomic<int> pending{0};      // pending items not taken yet
  std::atomic<REAL> pending_V1{0};  // the smallest V1 of the pending items, set by the fill
  SpinLock lock;
  std::vector<Box> late_finals;
  std::vector<std::array<REAL, P>> late_guards;

  KeptFindings<Box, P> findings(const ScanItem<Box, P>& it) const noexcept {
    return {it.NITER,
            std::span<const Box>(finals).subspan(it.finals_begin, it.finals_end - it.finals_begin),
            std::span<const std::array<REAL, P>>(guards).subspan(it.guards_begin,
                                                                 it.guards_end - it.guards_begin),
            it.guards_min,
            it.guards_max,
            it.guards_full,
            it.guards_overflow};
  }
};

/// Watches the CPU time of a thread that another one waits on: stalled() says when it has
/// counted under a quarter of the time that passed since the last reading, the thread having
/// lost its CPU to another process. The clock is read at most every kProbe, the first time
/// kProbe after the watch starts: a reading is a system call, which may take the lock of the
/// CPU the watched thread runs on.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kProbe{50};
  /// From now on (after the waiting thread did something else meanwhile).
  void restart() noexcept { probed_ = {}; }
  /// `clock` may be kNoCpuClock (the thread is not known yet): never stalled then.
  bool stalled(std::int64_t clock, Clock::time_point now) noexcept {
    if (probed_ == Clock::time_point{}) probed_ = now;
    if (now - probed_ < kProbe) return false;
    const double c = cpu_clock_micros(clock);
    const double wall = std::chrono::duration<double, std::micro>(now - probed_).count();
    const bool still = cpu_ >= 0 && c >= 0 && c - cpu_ < 0.25 * wall;
    cpu_ = c;
    probed_ = now;
    return still;
  }

 private:
  Clock::time_point probed_{};
  double cpu_ = -1;  // µs at probed_; negative: not read
};

/// Batch b as its taker published it (at index b modulo twice the ring): `next` is the cursor
/// word it left, batch b + 1 and the first segment after b, so that the replaying thread can
/// walk batch b itself when its taker has lost its CPU (`clock`: the taker's CPU time).
struct TakenBatch {
  std::atomic<std::uint64_t> next{Gate::kNone};
  std::atomic<std::int64_t> clock{kNoCpuClock};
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
  // Workers are made at once, while this thread runs the first segments alone: a thread just
  // made takes a while to run, and one that takes a batch before it does holds up the replay.
  if (threads > 1 && NS > 1 && (workers == nullptr || workers->size() != threads - 1)) {
    workers = std::make_unique<WorkerPool>(threads - 1, opt.pin_threads);
  }
  using Slot = ScanSlot<Box, Sys::P>;
  // The ring of slots for a call whose remaining segments start at `from` (see below).
  auto ring_for = [&](std::uint64_t from) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(128 * static_cast<std::uint64_t>(threads), NS - from));
  };
  // A ring that has to grow for this call is made by a worker while this thread goes on alone:
  // memory not touched yet costs a page fault every 4 KiB (microseconds each on a virtual
  // machine), better paid beside the scan than on its way.
  std::vector<Slot> grown;
  std::atomic<bool> growing{false};
  bool grow_job = false;
  // The job is finished before `grown` goes, also when a segment run alone throws.
  struct FinishGrowing {
    std::unique_ptr<WorkerPool>& pool;
    bool& open;
    ~FinishGrowing() {
      if (open) pool->finish();
    }
  } finish_growing{workers, grow_job};
  const Clock::time_point began = Clock::now();
  std::uint64_t seg = 0;
  if (threads == 1 || (opt.force_parallel && NS < 2)) {
    for (; seg < NS; ++seg) alone(seg);
  } else if (!opt.force_parallel) {
    // Past the first moment, on alone while what is left would cost less than kWorth at the
    // pace of the latest segments (segments may grow costly along a scan), for at most
    // kAloneMost: handing it out would cost more than it saves.
    using Micros = std::chrono::duration<double, std::micro>;
    constexpr double kWorth = 1000, kAloneMost = 1000;  // µs
    // Sleeping workers take up to a few hundred µs to run again: woken as soon as the call
    // looks worth handing out, they spin by the time it is handed out.
    constexpr double kWakeAfter = 50;  // µs
    bool prepared = false;
    Clock::time_point last = began;
    double pace = 0;  // µs per segment, of the latest ones
    for (; seg < NS; ++seg) {
      const Clock::time_point now = Clock::now();
      const double spent = Micros(now - began).count();
      pace = seg == 0 ? 0 : 0.875 * pace + 0.125 * Micros(now - last).count();
      last = now;
      const bool worth = pace * static_cast<double>(NS - seg) > kWorth;
      if (!prepared && worth && spent > kWakeAfter) {
        prepared = true;
        const std::size_t want = ring_for(seg);
        if (workers->keep<std::vector<Slot>>().size() < want) {
          workers->start([&grown, &growing, want] {
            if (growing.exchange(true)) return;  // one worker makes it
            try {
              grown = std::vector<Slot>(want);
            } catch (...) {  // out of memory: the calling thread makes it, or fails
            }
          });
          grow_job = true;
        } else if (!ready) {
          workers->wake();
        }
      }
      if (spent > Micros(alone_for).count() && (spent > kAloneMost || worth)) break;
      alone(seg);
    }
  }
  if (grow_job) {
    workers->finish();
    grow_job = false;
    std::vector<Slot>& kept = workers->keep<std::vector<Slot>>();
    if (grown.size() > kept.size()) kept = std::move(grown);
  }
  if (seg >= NS) return;
  WorkerPool* pool = workers.get();

  const std::uint64_t first = seg;
  // Batches are sized to hold about kBatchWork of work each, by the cost of a segment the
  // fills measure (the segments done alone give the first estimate): a batch costs the
  // replaying thread about the same whatever it holds, and segments range from a fraction of
  // a microsecond to milliseconds. The last batches shrink, and the last 64 segments per thread
  // go one per batch, so that the call does not end waiting for a long batch while the other
  // threads have nothing to do.
  constexpr double kBatchWork = 40.0;  // µs
  constexpr std::uint64_t kMaxBatch = 64;
  constexpr std::uint64_t kTailPerThread = 64;  // the last segments, one per batch
  // The next batch to be taken and its first segment, in one word, so that a batch is taken
  // by one compare-and-swap: the batch in the high bits, the segments after `first` in the low
  // kSegBits. Batches of at least kMinBatch segments keep their count within the high bits.
  constexpr int kSegBits = 40;
  constexpr std::uint64_t kSegMask = (std::uint64_t{1} << kSegBits) - 1;
  constexpr std::uint64_t kOneBatch = std::uint64_t{1} << kSegBits;
  const std::uint64_t kMinBatch = (NS - first) / (std::uint64_t{1} << (63 - kSegBits)) + 1;
  alignas(64) std::atomic<std::uint64_t> cursor{0};
  alignas(64) std::atomic<double> seg_cost{
      first > 0 ? std::chrono::duration<double, std::micro>(Clock::now() - began).count() /
                      static_cast<double>(first)
                : kBatchWork};  // µs per segment
  auto batch_size = [&](std::uint64_t begin) {
    const double cost = seg_cost.load(std::memory_order_relaxed);
    std::uint64_t k = cost * static_cast<double>(kMaxBatch) > kBatchWork
                          ? static_cast<std::uint64_t>(kBatchWork / cost)
                          : kMaxBatch;
    const std::uint64_t left = NS - begin;
    k = std::min(k, left / (4 * static_cast<std::uint64_t>(threads)));
    if (left <= kTailPerThread * static_cast<std::uint64_t>(threads)) k = 1;
    return std::min(std::max(k, kMinBatch), left);
  };
  // The ring is kept by the pool from one call to the next, with the buffers of its items:
  // allocating and freeing them for every call costs more than a small call takes. It holds
  // no more slots than the call has segments (there are no more batches), and grows only:
  // memory the process has not touched yet costs a page fault every 4 KiB, microseconds each
  // on a virtual machine (bench/FIGURES.md).
  const std::size_t ring_size = ring_for(first);
  std::vector<Slot>& ring = pool->keep<std::vector<Slot>>();
  if (ring.size() < ring_size) ring = std::vector<Slot>(ring_size);
  for (std::size_t i = 0; i < ring_size; ++i) {
    ring[i].turn.reset(i);
    ring[i].done.reset(Gate::kNone);
    ring[i].state.store(Gate::kNone, std::memory_order_relaxed);
    ring[i].open.store(Gate::kNone, std::memory_order_relaxed);
  }
  // The cursor runs at most ring_size + threads batches ahead of the replay, so an entry is
  // not written again before the replay has passed its batch.
  const std::size_t taken_size = 2 * ring_size;
  std::vector<TakenBatch>& takers = pool->keep<std::vector<TakenBatch>>();
  if (takers.size() < taken_size) takers = std::vector<TakenBatch>(taken_size);
  for (std::size_t i = 0; i < std::min<std::uint64_t>(taken_size, NS - first); ++i) {
    takers[i].next.store(Gate::kNone, std::memory_order_relaxed);
  }
  // Written while the workers run, each on a cache line of its own.
  alignas(64) std::atomic<float> ceiling{call.S.VOLSOL};
  // A cell handed over sets VOLSOL to its volume, which may lie above the VOLSOL before it.
  // The boxes that workers left unspeculated below the new ceiling are then speculated late,
  // by idle workers (see late below); `raised` counts the rises, as only a rise makes such work.
  alignas(64) std::atomic<std::uint64_t> raised{0};
  alignas(64) SharedRef latest;  // the reference of the replay, as last published
  latest.store(sys.ref);
  Ref published = sys.ref;
  auto publish_ceiling = [&] {
    if (!(published == sys.ref)) {
      published = sys.ref;
      latest.store(published);
    }
    const float was = ceiling.load(std::memory_order_relaxed);
    if (was != call.S.VOLSOL) {
      ceiling.store(call.S.VOLSOL, std::memory_order_release);
      if (call.S.VOLSOL > was) raised.fetch_add(1, std::memory_order_release);
    }
  };
  // A worker waits only when the ring is full; the replaying thread waits on the workers.
  constexpr std::chrono::microseconds kWorkerSpin{10000}, kReplaySpin{10000};

  const Sys proto = sys;  // taken before the workers start: this thread goes on changing sys
  // Fills batch b: boxes the test rejects leave no trace; the others are kept with their
  // findings (copied from `scratch` into the slot's arrays).
  using Enum = std::decay_t<Enumerate>;
  // A fill that throws (an allocation) keeps the exception in its slot for the replaying
  // thread, which stops the scan; once one has failed, the others fill nothing, and the
  // batches they leave incomplete carry the first failure (the failed batch itself may be
  // one the replaying thread has taken back and walked).
  std::atomic<bool> aborted{false}, failing{false};
  std::exception_ptr failure;  // written once, before `aborted`
  // What a speculation found, into item `it` and the arrays of its slot.
  auto keep = [](ScanItem<Box, Sys::P>& it, const Found& found, std::vector<Box>& finals,
                 std::vector<std::array<REAL, Sys::P>>& guards) {
    it.guards_full = found.guards_full;
    it.guards_overflow = found.guards_overflow;
    it.NITER = found.NITER;
    it.guards_min = found.guards_min;
    it.guards_max = found.guards_max;
    it.finals_begin = finals.size();
    finals.insert(finals.end(), found.finals.begin(), found.finals.end());
    it.finals_end = finals.size();
    it.guards_begin = guards.size();
    guards.insert(guards.end(), found.guards.begin(), found.guards.end());
    it.guards_end = guards.size();
  };
  // The reference the replay is expected to reach batch b with: the one the last filled batch
  // before it that found a cell ends with (the batches still being filled are taken to find
  // none, as most do); else the replay's latest. Workers run hundreds of batches ahead of the
  // replay, and a batch speculated from the reference before the cells found in the batches
  // just before it holds only where no box lies near those cells. The latest batch filled
  // that found a cell is kept apart: looking back slot by slot over hundreds of batches that
  // found none cost a fill more than its own work.
  alignas(64) std::atomic<std::uint64_t> front{0};  // the batch the replaying thread is at
  alignas(64) std::atomic<std::uint64_t> finder{Gate::kNone};  // the latest that found a cell
  auto ends_with = [&](std::uint64_t k, Ref& e) {
    const Slot& prior = ring[k % ring_size];
    if (!prior.done.is(k) || !prior.changed.load(std::memory_order_relaxed)) return false;
    e = prior.end_ref.load();
    return prior.done.is(k);  // and not filled again meanwhile
  };
  auto expected = [&](std::uint64_t b) {
    constexpr std::uint64_t kLookBack = 16;  // when a later batch found one since
    const std::uint64_t r = front.load(std::memory_order_acquire);
    Ref e;
    if (r != Gate::kNone) {
      const std::uint64_t k = finder.load(std::memory_order_acquire);
      if (k != Gate::kNone && k >= r && k < b) {
        if (ends_with(k, e)) return e;
      } else if (k != Gate::kNone && k >= b) {
        for (std::uint64_t j = b; j > r && j + kLookBack > b;) {
          if (ends_with(--j, e)) return e;
        }
      }
    }
    return latest.load();
  };
  auto fill = [&](Sys& mine, Found& scratch, const Enum& list, std::uint64_t b, std::uint64_t begin,
                  std::uint64_t end) noexcept {
    Slot& slot = ring[b % ring_size];
    const Clock::time_point start = Clock::now();
    // The batch before in this slot is closed; a worker may still be finishing a late
    // speculation of one of its items.
    while (slot.users.load(std::memory_order_seq_cst) != 0) Gate::relax();
    slot.error = nullptr;
    slot.finals.clear();
    slot.guards.clear();
    slot.late_finals.clear();
    slot.late_guards.clear();
    int pending = 0;
    REAL pending_V1 = 0;
    std::size_t n = 0;
    slot.begin = begin;
    slot.end = end;
    // The batch is speculated as one walk: each box from the reference the boxes before it
    // leave, the first from the one the replay is expected to reach the batch with. Once the
    // replay has the reference a box was speculated from (it reached the batch with it, or a
    // level-7 box set it alike in both walks), that speculation and those after it in the
    // batch hold as they are.
    const Ref from = expected(b);
    Ref chain = from;
    const std::uint64_t taken_back = 2 * b;
    try {
      slot.ends.assign(end - begin, 0);
      for (std::uint64_t g = 0; begin + g < end; ++g) {
        if (aborted.load(std::memory_order_acquire)) {
          if (!slot.error) slot.error = failure;
          slot.ends[g] = n;
          continue;
        }
        if (slot.state.load(std::memory_order_relaxed) == taken_back) {
          slot.ends[g] = n;
          continue;
        }
        list(begin + g, [&](const Box& box, const IndexLimits& lim, REAL V1) {
          const bool speculated = !(V1 > ceiling.load(std::memory_order_relaxed));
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
          it.from = chain;  // for a late speculation, the best guess there is
          if (!speculated) {
            it.late.v.store(ScanItem<Box, Sys::P>::kPending, std::memory_order_relaxed);
            if (pending++ == 0 || V1 < pending_V1) pending_V1 = V1;
            return;
          }
          chain = mine.ref;
          keep(it, scratch, slot.finals, slot.guards);
        });
        slot.ends[g] = n;
      }
    } catch (...) {
      slot.error = std::current_exception();
      if (!failing.exchange(true, std::memory_order_relaxed)) {
        failure = slot.error;
        aborted.store(true, std::memory_order_release);
      }
    }
    if (slot.state.exchange(taken_back + 1, std::memory_order_acq_rel) == taken_back) {
      // The replaying thread walked the batch itself: what was found is dropped, and the slot
      // goes to its next batch from here.
      slot.changed.store(false, std::memory_order_relaxed);
      slot.done.set(b);
      slot.turn.set(b + ring_size);
      return;
    }
    const double cost = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                        static_cast<double>(end - begin);
    seg_cost.store(0.75 * seg_cost.load(std::memory_order_relaxed) + 0.25 * cost,
                   std::memory_order_relaxed);
    slot.end_ref.store(chain);
    slot.changed.store(!(chain == from), std::memory_order_relaxed);
    if (!(chain == from)) {
      std::uint64_t k = finder.load(std::memory_order_relaxed);
      while ((k == Gate::kNone || k < b) &&
             !finder.compare_exchange_weak(k, b, std::memory_order_acq_rel)) {
      }
    }
    slot.pending.store(pending, std::memory_order_relaxed);
    slot.pending_V1.store(pending_V1, std::memory_order_relaxed);
    if (!slot.error && pending > 0) {
      slot.open.store(b, std::memory_order_seq_cst);
      // Items listed before a rise that came during the fill: workers that have looked for
      // late work since then have not seen them.
      if (!(pending_V1 > ceiling.load(std::memory_order_acquire))) {
        raised.fetch_add(1, std::memory_order_release);
      }
    }
    slot.done.set(b);
  };
  // Idle workers speculate late the pending items of the batch the replaying thread is at and
  // of the ones after it, nearest first, whose V1 the ceiling now reaches. Only a rise of the
  // ceiling since a worker last found nothing makes it look again.
  auto late = [&](Sys& mine, Found& scratch, std::uint64_t& seen,
                  std::int64_t clock) noexcept -> bool {
    const std::uint64_t rises = raised.load(std::memory_order_acquire);
    if (rises == seen) return false;
    const std::uint64_t r = front.load(std::memory_order_acquire);
    const std::uint64_t filled = cursor.load(std::memory_order_acquire) / kOneBatch;
    const float limit = ceiling.load(std::memory_order_acquire);
    for (std::uint64_t b = r; b < filled; ++b) {
      Slot& slot = ring[b % ring_size];
      if (slot.open.load(std::memory_order_acquire) != b ||
          slot.pending.load(std::memory_order_relaxed) <= 0 ||
          slot.pending_V1.load(std::memory_order_relaxed) > limit) {
        continue;
      }
      slot.users.fetch_add(1, std::memory_order_seq_cst);
      bool did = false;
      if (slot.open.load(std::memory_order_seq_cst) == b) {
        const std::size_t n = slot.ends.back();
        for (std::size_t j = 0; j < n && !did; ++j) {
          ScanItem<Box, Sys::P>& it = slot.items[j];
          if (it.speculated || it.V1 > limit) continue;
          using It = ScanItem<Box, Sys::P>;
          std::uint64_t want = It::kPending;
          const std::uint64_t mark = It::taken_by(clock);
          if (it.late.v.load(std::memory_order_relaxed) != want ||
              !it.late.v.compare_exchange_strong(want, mark, std::memory_order_acq_rel)) {
            continue;
          }
          slot.pending.fetch_sub(1, std::memory_order_relaxed);
          mine.lim = it.lim;
          try {
            speculate(mine, it.box, it.from, scratch);
            const std::lock_guard<SpinLock> hold(slot.lock);
            // Taken back meanwhile: the replaying thread walks the box, and reads none of this.
            if (it.late.v.load(std::memory_order_acquire) == mark) {
              keep(it, scratch, slot.late_finals, slot.late_guards);
              std::uint64_t was = mark;
              it.late.v.compare_exchange_strong(was, It::kDone, std::memory_order_acq_rel);
            }
          } catch (...) {
            // Out of memory: the box is pending again, for the replaying thread to walk.
            std::uint64_t was = mark;
            it.late.v.compare_exchange_strong(was, It::kPending, std::memory_order_acq_rel);
          }
          did = true;
        }
      }
      slot.users.fetch_sub(1, std::memory_order_release);
      if (did) return true;
    }
    seen = rises;
    return false;
  };
  // A worker waits until until(), speculating late meanwhile. Without late work for a while
  // it sleeps: on the gate it waits for, when there is one (its turn), woken when the gate
  // moves; else in naps that grow to a millisecond (late work comes when the ceiling rises,
  // which wakes nobody).
  auto idle = [&](Sys& mine, Found& scratch, std::uint64_t& seen, std::int64_t clock, auto&& until,
                  Gate* gate = nullptr, std::uint64_t value = 0) noexcept {
    Clock::time_point since = Clock::now();
    std::chrono::microseconds nap{50};
    for (unsigned n = 1; !until(); ++n) {
      if (late(mine, scratch, seen, clock)) {
        since = Clock::now();
        nap = std::chrono::microseconds(50);
        continue;
      }
      for (int k = 0; k < 64 && !until(); ++k) Gate::relax();
      if (n % 16 == 0 && Clock::now() - since > kWorkerSpin) {
        if (gate != nullptr) {
          gate->await(value, std::chrono::microseconds(0));
          return;
        }
        std::this_thread::sleep_for(nap);
        nap = std::min(2 * nap, std::chrono::microseconds(1000));
      }
    }
  };
  pool->start([&] {
    Sys mine = proto;  // a walker of its own: reference, limits, flags, counts
    Found scratch;
    const Enum listing = enumerate;    // and its own copy of what the scan reads
    std::uint64_t seen = Gate::kNone;  // the rise after which this worker found no late work
    const std::int64_t clock = this_thread_cpu_clock();
    for (;;) {
      while (late(mine, scratch, seen, clock)) {
      }
      std::uint64_t c = cursor.load(std::memory_order_acquire), k = 0;
      do {
        k = first + (c & kSegMask) < NS ? batch_size(first + (c & kSegMask)) : 0;
      } while (k > 0 &&
               !cursor.compare_exchange_weak(c, c + kOneBatch + k, std::memory_order_acq_rel));
      if (k == 0) {
        idle(mine, scratch, seen, clock,
             [&] { return front.load(std::memory_order_acquire) == Gate::kNone; });
        return;
      }
      const std::uint64_t b = c / kOneBatch, begin = first + (c & kSegMask);
      takers[b % taken_size].clock.store(clock, std::memory_order_relaxed);
      takers[b % taken_size].next.store(c + kOneBatch + k, std::memory_order_release);
      Gate& turn = ring[b % ring_size].turn;  // batch b - ring_size is replayed
      idle(
          mine, scratch, seen, clock, [&] { return turn.is(b); }, &turn, b);
      fill(mine, scratch, listing, b, begin, begin + k);
    }
  });
  // This thread's own share: the next batch, when its slot is free (only this thread frees
  // slots, so it never waits for one).
  Sys helper = proto;
  Found helper_scratch;
  auto help = [&]() -> bool {
    std::uint64_t c = cursor.load(std::memory_order_acquire);
    const std::uint64_t b = c / kOneBatch, begin = first + (c & kSegMask);
    if (begin >= NS || !ring[b % ring_size].turn.is(b)) return false;
    const std::uint64_t k = batch_size(begin);
    if (!cursor.compare_exchange_strong(c, c + kOneBatch + k, std::memory_order_acq_rel)) {
      return true;
    }
    fill(helper, helper_scratch, enumerate, b, begin, begin + k);
    return true;
  };

  // Replayed, a batch takes no more late speculation (one still running is waited for by the
  // fill that takes its slot next).
  auto close = [](Slot& slot) noexcept { slot.open.store(Gate::kNone, std::memory_order_seq_cst); };
  // An item left to late speculation, as the replay reaches it (with V1 within VOLSOL): if
  // nobody has taken it, this thread takes it, to walk it itself; if a worker has, this thread
  // waits for its findings (a worker that could not speculate it leaves it pending again),
  // filling batches meanwhile (a heavy box takes a worker milliseconds), unless the worker has
  // lost its CPU: then it takes the box back, to walk it itself.
  auto late_done = [&](ScanItem<Box, Sys::P>& it) noexcept {
    using It = ScanItem<Box, Sys::P>;
    StallWatch watch;
    for (unsigned n = 1;; ++n) {
      std::uint64_t s = it.late.v.load(std::memory_order_acquire);
      if (s == It::kDone) return true;
      if ((s & It::kStateMask) != It::kTaken) {
        if (it.late.v.compare_exchange_weak(s, It::kTaken, std::memory_order_acq_rel)) return false;
        continue;
      }
      if (help()) {
        watch.restart();
        continue;
      }
      Gate::relax();
      if (n % 32 == 0 && watch.stalled(It::clock_of(s), Clock::now()) &&
          it.late.v.compare_exchange_strong(s, It::kBack, std::memory_order_acq_rel)) {
        return false;
      }
    }
  };

  // The findings of a late item, copied out of the slot's late arrays (workers may still be
  // adding to them) into late_found.
  struct LateCopy {
    std::vector<Box> finals;
    std::vector<std::array<REAL, Sys::P>> guards;
    KeptFindings<Box, Sys::P> view(const ScanItem<Box, Sys::P>& it) const noexcept {
      return {it.NITER,          finals, guards, it.guards_min, it.guards_max, it.guards_full,
              it.guards_overflow};
    }
  } late_found;
  auto late_copy = [&late_found](Slot& slot, const ScanItem<Box, Sys::P>& it) {
    const std::lock_guard<SpinLock> hold(slot.lock);
    late_found.finals.assign(
        slot.late_finals.begin() + static_cast<std::ptrdiff_t>(it.finals_begin),
        slot.late_finals.begin() + static_cast<std::ptrdiff_t>(it.finals_end));
    late_found.guards.assign(
        slot.late_guards.begin() + static_cast<std::ptrdiff_t>(it.guards_begin),
        slot.late_guards.begin() + static_cast<std::ptrdiff_t>(it.guards_end));
  };

  // Waits for batch b, filling others meanwhile. When its taker has lost its CPU (its CPU
  // time stands still while the clock runs: another process has it), this thread takes the
  // batch back and returns where it ends, to walk it itself: a worker preempted by another
  // process held the scan for milliseconds, its whole time slice. Else returns kNone, once filled.
  auto wait_or_take_back = [&](std::uint64_t b, Slot& slot) -> std::uint64_t {
    if (slot.done.is(b)) return Gate::kNone;
    Clock::time_point since = Clock::now();
    StallWatch watch;
    for (unsigned n = 1; !slot.done.is(b); ++n) {
      if (help()) {
        since = Clock::now();
        watch.restart();
        continue;
      }
      Gate::relax();
      if (n % 32 != 0) continue;
      const Clock::time_point now = Clock::now();
      const TakenBatch& t = takers[b % taken_size];
      const std::uint64_t next = t.next.load(std::memory_order_acquire);
      const bool known = next != Gate::kNone && next / kOneBatch == b + 1;
      // Only once the slot has gone to batch b: the fill of the batch before in it may be one
      // taken back too, whose worker still has to hand the slot on.
      if (watch.stalled(known ? t.clock.load(std::memory_order_relaxed) : kNoCpuClock, now) &&
          slot.turn.is(b)) {
        std::uint64_t s = slot.state.load(std::memory_order_acquire);
        if (s != 2 * b + 1 &&
            slot.state.compare_exchange_strong(s, 2 * b, std::memory_order_acq_rel)) {
          return first + (next & kSegMask);
        }
      }
      if (now - since > kReplaySpin) {
        slot.done.await(b, std::chrono::microseconds(0));
        break;
      }
    }
    return Gate::kNone;
  };

  // Unwinding (a hand-over or a record that throws, or a failed fill): no batch is handed out
  // any more, the batches already taken are filled (with nothing) and released in order, so
  // that no worker is left waiting, and the workers leave the job before this frame goes.
  std::uint64_t b = 0;
  auto drain = [&]() noexcept {
    // (A fill that failed first sets `aborted` itself, once its failure is written.)
    if (!failing.exchange(true, std::memory_order_relaxed)) {
      aborted.store(true, std::memory_order_release);
    }
    std::uint64_t c = cursor.load(std::memory_order_acquire);
    while (!cursor.compare_exchange_weak(c, (c & ~kSegMask) | (NS - first),
                                         std::memory_order_acq_rel)) {
    }
    const std::uint64_t taken = c / kOneBatch;
    for (; b < taken; ++b) {
      // Batch b filled, or one after it in the slot: the taker of a batch taken back hands
      // the slot on itself, and the next batch in it may be filled before this thread gets
      // here (the exact value b would then never come).
      Gate& done = ring[b % ring_size].done;
      for (std::uint64_t v = done.value(); v == Gate::kNone || v < b;) {
        v = done.await_change(v, kReplaySpin);
      }
      close(ring[b % ring_size]);
      ring[b % ring_size].turn.set(std::max(b + ring_size, ring[b % ring_size].turn.value()));
    }
    front.store(Gate::kNone, std::memory_order_release);
    pool->finish();
  };
  std::uint64_t next_seg = first;  // the first segment of batch b
  try {
    for (;; ++b) {
      Slot& slot = ring[b % ring_size];
      front.store(b, std::memory_order_release);
      publish_ceiling();
      if (const std::uint64_t end = wait_or_take_back(b, slot); end != Gate::kNone) {
        for (; next_seg < end; ++next_seg) {
          alone(next_seg);
          publish_ceiling();
        }
        if (end >= NS) break;
        continue;  // its taker hands the slot on
      }
      if (slot.error) std::rethrow_exception(slot.error);
      std::size_t j = 0;
      const std::uint64_t begin = slot.begin, end = slot.end;
      for (std::uint64_t g = 0; begin + g < end; ++g) {
        if (observer != nullptr) observer->segment(begin + g, NS);
        before(begin + g);
        for (; j < slot.ends[g]; ++j) {
          ScanItem<Box, Sys::P>& it = slot.items[j];
          if (it.V1 > call.S.VOLSOL) continue;
          if (!it.speculated && !late_done(it)) {
            walk_real(it.box, it.lim, it.V1);
            continue;
          }
          sys.lim = it.lim;
          if (!it.speculated) late_copy(slot, it);
          const KeptFindings<Box, Sys::P> found =
              it.speculated ? slot.findings(it) : late_found.view(it);
          if (holds(sys, found, it.from, sys.ref)) {
            replay(sys, found);
          } else {
            walk(sys, it.box);
          }
        }
        publish_ceiling();
      }
      close(slot);
      slot.turn.set(b + ring_size);
      next_seg = end;
      if (end >= NS) break;
    }
  } catch (...) {
    drain();
    throw;
  }
  // Every batch is replayed: the workers have none left to take.
  front.store(Gate::kNone, std::memory_order_release);
  pool->finish();
}

}  // namespace gridex
