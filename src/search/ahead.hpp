#pragma once
// Search calls run ahead: calls that a caller makes one after the other, each from a state
// it knows before the calls before it have ended, run all at once, each alone on one thread
// (a worker of the pool or the calling thread), while the caller takes their results in
// order. Most such calls are small (microseconds to a few milliseconds): handed out to the
// workers one at a time, each would cost more in waking and waiting than it saves.
//
// A call's course: claimed by one thread, run by it (and perhaps by the calling thread as
// well, when that has nothing else left to claim), then settled once, by whichever run ends
// first. A call is declined, and the caller makes it itself, when its run says so (or
// throws): then the calls after it are not worth running, and those not yet ended stop. A
// call too long for one thread is declined alone: the caller makes it with every thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "search/context.hpp"
#include "search/pool.hpp"

namespace gridex {

template <class Result>
class CallsAhead {
 public:
  using Clock = std::chrono::steady_clock;
  /// Too long for one thread: a call that has run `alone_most`, or that has run `first_look`
  /// and whose length in all, at the pace of its segments so far, is above `long_pace`
  /// (segments differ in cost along a scan: the pace only tells a call much too long).
  /// Calls are claimed in order, or from the last one back (`last_first`): where the later
  /// calls are the longer ones, they then start first and do not end the wave alone. With
  /// `lanes`, at most that many threads claim calls (the calling thread among them), each a
  /// lane of its own, and run() returns only once every one has left: a call may then use
  /// what belongs to its lane (workers of its own) without another call beside it.
  struct Limits {
    Clock::duration alone_most, first_look, long_pace;
    bool last_first = false;
    std::size_t lanes = 0;  // 0: every thread of the pool, and run() does not wait for them
  };
  /// Runs call i on lane `lane` (alone, unless its lane has workers), `watch` as its
  /// observer, into `result`, a fresh Result of this run. True when the result stands; false,
  /// or a throw, when the caller must make the call itself and the calls after it are not
  /// worth running ahead. Called on any thread, for several calls at once (and, without
  /// lanes, for one call twice at once): it must read only what stays unchanged until this
  /// object goes.
  using Run =
      std::function<bool(std::size_t i, std::size_t lane, ScanObserver& watch, Result& result)>;

  CallsAhead(WorkerPool& pool, std::size_t count, Run run, Limits limits)
      : pool_(pool), run_(std::move(run)), limits_(limits), calls_(count) {}
  /// A worker may still be in a call (see run()): the calls go only once none is.
  ~CallsAhead() { pool_.drain(); }
  CallsAhead(const CallsAhead&) = delete;
  CallsAhead& operator=(const CallsAhead&) = delete;

  std::size_t size() const noexcept { return calls_.size(); }

  /// Runs calls [from, to) ahead and returns once each is settled, not waiting for workers
  /// still in one (a worker that lost its CPU stops at its next segment). The owner's, between
  /// its own jobs on the pool.
  void run(std::size_t from, std::size_t to) {
    to = std::min(to, calls_.size());
    from_.store(from, std::memory_order_relaxed);
    ahead_.store(to, std::memory_order_relaxed);
    next_.store(from, std::memory_order_relaxed);
    first_declined_.store(kNone, std::memory_order_relaxed);
    lane_.store(1, std::memory_order_relaxed);
    pool_.start([this] {
      const std::size_t lane = lane_.fetch_add(1, std::memory_order_relaxed);
      if (limits_.lanes == 0 || lane < limits_.lanes) claim_calls(lane);
    });
    claim_calls(0);
    if (limits_.lanes != 0) {
      pool_.finish();
      return;
    }
    // Calls still running on workers (that came late, or lost their CPU): this thread runs
    // them too, in order; the first run to end settles the call.
    for (std::size_t i = from; i < to; ++i) {
      if (calls_[i].state.load(std::memory_order_acquire) == kRunning) run_call(i, 0);
    }
    pool_.close();
  }

  /// How long call i, left to the caller as too long for one thread, would have taken alone
  /// at the pace of its segments when it was left (more than it takes where the first
  /// segments are the costliest); none for any other call, or when its pace was not known.
  std::optional<Clock::duration> too_long(std::size_t i) const noexcept {
    const Call& c = calls_[i];
    if (c.state.load(std::memory_order_acquire) != kTooLong) return std::nullopt;
    const Clock::rep p = c.projected.load(std::memory_order_relaxed);
    if (p <= 0) return std::nullopt;
    return Clock::duration(p);
  }

  /// The result of call i when it stands, otherwise null (the caller makes the call). Once
  /// run() over a range holding i has returned.
  Result* result(std::size_t i) noexcept {
    Call& c = calls_[i];
    return c.state.load(std::memory_order_acquire) == kKept ? &c.result : nullptr;
  }

 private:
  enum State : int { kWaiting, kRunning, kSettling, kKept, kDeclined, kTooLong };
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  struct Call {
    std::atomic<int> state{kWaiting};
    std::atomic<Clock::rep> claimed{0};    // when the call was claimed
    std::atomic<Clock::rep> projected{0};  // too long: its length alone, at its pace then
    Result result{};                       // written once, by the run that settles the call
  };

  // A call run ahead stops at its next segment when it is settled elsewhere, when a call
  // before it is declined, or when it looks too long for one thread.
  struct Stop {};
  class Watch final : public ScanObserver {
   public:
    Watch(CallsAhead& a, std::size_t i) : a_(a), i_(i) {}
    void segment(std::uint64_t seg, std::uint64_t count) override {
      Call& c = a_.calls_[i_];
      if (c.state.load(std::memory_order_relaxed) != kRunning) throw Stop{};
      if (a_.first_declined_.load(std::memory_order_relaxed) < i_) throw Stop{};
      const Clock::duration spent =
          Clock::now() -
          Clock::time_point(Clock::duration(c.claimed.load(std::memory_order_relaxed)));
      const Limits& l = a_.limits_;
      const double pace = seg > 0 ? static_cast<double>(count) / static_cast<double>(seg) : 0.0;
      const bool too_long =
          spent > l.alone_most || (spent > l.first_look && seg > 0 && spent * pace > l.long_pace);
      if (too_long) {
        if (seg > 0) {
          c.projected.store(std::chrono::duration_cast<Clock::duration>(spent * pace).count(),
                            std::memory_order_relaxed);
        }
        a_.settle(i_, kTooLong);
        throw Stop{};
      }
    }

   private:
    CallsAhead& a_;
    const std::size_t i_;
  };

  // A worker of an earlier wave (closed without waiting for it) may claim here too, as one of
  // this wave: each call is claimed once, by whoever finds it waiting.
  void claim_calls(std::size_t lane) noexcept {
    for (;;) {
      const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
      const std::size_t from = from_.load(std::memory_order_relaxed);
      const std::size_t to = ahead_.load(std::memory_order_relaxed);
      if (k >= to || k < from) return;
      const std::size_t i = limits_.last_first ? to - 1 - (k - from) : k;
      Call& c = calls_[i];
      if (c.state.load(std::memory_order_relaxed) != kWaiting) continue;
      c.claimed.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      int waiting = kWaiting;
      if (!c.state.compare_exchange_strong(waiting, kRunning, std::memory_order_acq_rel)) continue;
      run_call(i, lane);
    }
  }

  // Ends call i with `outcome` unless another run has ended it; true when this one did.
  bool settle(std::size_t i, int outcome) noexcept {
    int running = kRunning;
    if (!calls_[i].state.compare_exchange_strong(running, outcome, std::memory_order_acq_rel))
      return false;
    if (outcome == kDeclined) {
      std::size_t was = first_declined_.load(std::memory_order_relaxed);
      while (i < was && !first_declined_.compare_exchange_weak(was, i, std::memory_order_relaxed)) {
      }
    }
    return true;
  }

  void run_call(std::size_t i, std::size_t lane) noexcept {
    Call& c = calls_[i];
    if (first_declined_.load(std::memory_order_relaxed) < i) return;
    try {
      Result result{};
      Watch watch(*this, i);
      if (!run_(i, lane, watch, result)) {
        settle(i, kDeclined);
        return;
      }
      int running = kRunning;
      if (c.state.compare_exchange_strong(running, kSettling, std::memory_order_acq_rel)) {
        c.result = std::move(result);
        c.state.store(kKept, std::memory_order_release);
      }
    } catch (const Stop&) {
    } catch (...) {
      // A failure (out of memory, a stop request), which the caller meets again, or not,
      // when it makes the call.
      settle(i, kDeclined);
    }
  }

  WorkerPool& pool_;
  const Run run_;
  const Limits limits_;
  std::vector<Call> calls_;
  std::atomic<std::size_t> from_{0};  // calls [from_, ahead_) may be claimed
  std::atomic<std::size_t> ahead_{0};
  std::atomic<std::size_t> next_{0};  // claims so far, counted from from_
  std::atomic<std::size_t> lane_{1};  // the lane of the next thread that joins
  std::atomic<std::size_t> first_declined_{kNone};
};

}  // namespace gridex
