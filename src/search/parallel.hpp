#pragma once
// The level-1 scan of a search on several threads, with the result of the one-thread scan.
//
// A search is sequential in three ways: a solution lowers VOLSOL, which prunes the level-1
// boxes after it; the exclusion test of levels 2 to 7 depends on the last cell found; and
// every record is written in scan order. So the scan runs twice. A producer thread runs it
// ahead and queues, in chunks, every level-1 box that reaches its interval test; worker
// threads speculate each queued box (the test and the walk below it, from the reference the
// call starts from; see dichotomy.hpp). The calling thread runs the scan for real, with the
// true VOLSOL: at each box it reaches the test of, it takes that box's speculation, replays it
// when it holds for the true reference, and otherwise walks the box itself. It alone writes
// records, calls the hand-over and changes the state, in scan order; so what it writes does
// not depend on the threads, nor on how fast they are.
//
// A call starts on the calling thread alone and starts the others only once it has run for a
// few milliseconds: most calls are over sooner. The queue is a ring of fixed size, so memory
// does not grow with the number of boxes. The producer and the workers pass over boxes whose
// smallest volume is above the VOLSOL published last; should the real scan reach one after
// all (VOLSOL can rise), it walks it itself.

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

/// Runs scan(ceiling, visit) once for real on this thread (ceiling null: the scan reads the
/// true VOLSOL) and, with threads > 1 on a long call, once more as the producer of
/// speculations (ceiling: the VOLSOL published last). The scan calls visit(key, box, lim, V1)
/// for each level-1 box that reaches its interval test, in order, with a key that grows in
/// scan order.
template <class Sys, class Scan>
void run_scan(Sys& sys, int threads, Scan&& scan) {
  using Box = typename Sys::Box;
  using Found = Findings<Box, Sys::P>;
  using Clock = std::chrono::steady_clock;
  auto walk_real = [&sys](const Box& box, const IndexLimits& lim) {
    sys.lim = lim;
    if (sys.test(box)) walk(sys, box);
  };
  if (threads <= 1) {
    scan(nullptr, [&](std::uint64_t, const Box& box, const IndexLimits& lim, REAL) {
      walk_real(box, lim);
    });
    return;
  }

  // A chunk of consecutive queued boxes goes through Free -> Filled -> Claimed -> Done and
  // back to Free once the real scan has passed it.
  enum State : int { Free, Filled, Claimed, Done };
  constexpr int kChunk = 64;
  struct Item {
    std::uint64_t key = 0;
    Box box{};
    IndexLimits lim{};
    REAL V1 = 0;
    bool speculated = false;
    Found found;
  };
  struct Chunk {
    std::atomic<int> state{Free};
    int n = 0;
    std::array<Item, kChunk> items;
  };
  const std::size_t ring_size = 8 * static_cast<std::size_t>(threads);
  std::unique_ptr<Chunk[]> ring;
  auto chunk_of = [&](std::uint64_t c) -> Chunk& { return ring[c % ring_size]; };

  std::atomic<std::uint64_t> filled{0};      // chunks queued so far
  std::atomic<std::uint64_t> next_claim{0};  // next chunk a worker takes
  std::atomic<std::uint64_t> signal{0};      // bumped whenever a waiter may go on
  std::atomic<bool> closed{false};           // the producer has queued its last chunk
  std::atomic<bool> cancel{false};           // the real scan is over
  std::atomic<float> ceiling{sys.call.S.VOLSOL};
  const Ref start = sys.ref;
  std::uint64_t first_key = 0;  // the producer queues the boxes after this one
  auto wake = [&] {
    signal.fetch_add(1, std::memory_order_acq_rel);
    signal.notify_all();
  };
  // Waits until chunk c is queued; false when no such chunk will come.
  auto wait_filled = [&](std::uint64_t c) {
    for (;;) {
      const std::uint64_t sig = signal.load(std::memory_order_acquire);
      if (filled.load(std::memory_order_acquire) > c) return true;
      if (closed.load(std::memory_order_acquire) || cancel.load(std::memory_order_acquire)) {
        return filled.load(std::memory_order_acquire) > c;
      }
      signal.wait(sig, std::memory_order_acquire);
    }
  };

  auto produce = [&] {
    std::uint64_t c = 0;
    Chunk* open = nullptr;
    auto publish = [&] {
      open->state.store(Filled, std::memory_order_release);
      filled.store(++c, std::memory_order_release);
      wake();
      open = nullptr;
    };
    scan(&ceiling, [&](std::uint64_t key, const Box& box, const IndexLimits& lim, REAL V1) {
      if (key <= first_key || cancel.load(std::memory_order_acquire)) return;
      if (open == nullptr) {
        Chunk& ch = chunk_of(c);
        for (int st = ch.state.load(std::memory_order_acquire); st != Free;
             st = ch.state.load(std::memory_order_acquire)) {
          if (cancel.load(std::memory_order_acquire)) return;
          ch.state.wait(st, std::memory_order_acquire);
        }
        open = &ch;
        open->n = 0;
      }
      Item& it = open->items[static_cast<std::size_t>(open->n++)];
      it.key = key;
      it.box = box;
      it.lim = lim;
      it.V1 = V1;
      if (open->n == kChunk) publish();
    });
    if (open != nullptr && !cancel.load(std::memory_order_acquire)) publish();
    closed.store(true, std::memory_order_release);
    wake();
  };

  auto work = [&] {
    Sys mine = sys;  // a walker of its own: reference, limits, flags, counts
    for (;;) {
      const std::uint64_t c = next_claim.fetch_add(1, std::memory_order_acq_rel);
      if (!wait_filled(c)) return;
      Chunk& ch = chunk_of(c);
      int expected = Filled;
      if (!ch.state.compare_exchange_strong(expected, Claimed, std::memory_order_acq_rel)) {
        continue;  // taken by the real scan
      }
      for (int j = 0; j < ch.n; ++j) {
        Item& it = ch.items[static_cast<std::size_t>(j)];
        it.speculated = !(it.V1 > ceiling.load(std::memory_order_relaxed)) &&
                        !cancel.load(std::memory_order_relaxed);
        if (!it.speculated) continue;
        mine.lim = it.lim;
        speculate(mine, it.box, start, it.found);
      }
      ch.state.store(Done, std::memory_order_release);
      ch.state.notify_all();
    }
  };

  // The real scan takes a chunk: claims it if no worker has (and then uses nothing of it), or
  // waits for its worker.
  auto settle = [&](Chunk& ch) {
    int st = Filled;
    if (ch.state.compare_exchange_strong(st, Claimed, std::memory_order_acq_rel)) {
      for (int j = 0; j < ch.n; ++j) ch.items[static_cast<std::size_t>(j)].speculated = false;
      return;
    }
    for (st = ch.state.load(std::memory_order_acquire); st == Claimed;
         st = ch.state.load(std::memory_order_acquire)) {
      ch.state.wait(st, std::memory_order_acquire);
    }
  };
  auto release = [&](Chunk& ch) {
    ch.state.store(Free, std::memory_order_release);
    ch.state.notify_all();
  };

  // Alone until the call has run a few milliseconds, then with the other threads.
  constexpr auto kAloneFor = std::chrono::milliseconds(3);
  const Clock::time_point began = Clock::now();
  bool launched = false;
  std::uint64_t visits = 0;
  std::thread producer;
  std::vector<std::thread> workers;
  auto launch = [&](std::uint64_t after) {
    first_key = after;
    ring.reset(new Chunk[ring_size]);
    launched = true;
    producer = std::thread(produce);
    // The producer and this thread are mostly waiting: one worker per remaining CPU.
    for (int t = 1; t < threads; ++t) workers.emplace_back(work);
  };

  std::uint64_t cpos = 0;  // chunk the real scan is in
  int ipos = 0;            // next item of that chunk
  bool settled = false;
  scan(nullptr, [&](std::uint64_t key, const Box& box, const IndexLimits& lim, REAL) {
    if (!launched) {
      walk_real(box, lim);
      if (++visits % 16 == 0 && Clock::now() - began > kAloneFor) launch(key);
      return;
    }
    ceiling.store(sys.call.S.VOLSOL, std::memory_order_relaxed);
    // Pass over the queued boxes the real scan skipped (pruned by VOLSOL) up to this one; a
    // box the producer did not queue (it pruned by an older, lower VOLSOL) is walked here.
    const Item* item = nullptr;
    bool absent = false;
    while (item == nullptr && !absent) {
      if (!wait_filled(cpos)) break;
      Chunk& ch = chunk_of(cpos);
      if (!settled) {
        settle(ch);
        settled = true;
      }
      for (; ipos < ch.n; ++ipos) {
        const Item& it = ch.items[static_cast<std::size_t>(ipos)];
        if (it.key > key) {
          absent = true;
          break;
        }
        if (it.key == key && std::equal(it.box.lo, it.box.lo + Sys::P, box.lo)) {
          item = &it;
          ++ipos;
          break;
        }
      }
      if (ipos == ch.n && item == nullptr && !absent) {
        release(ch);
        ++cpos;
        ipos = 0;
        settled = false;
      }
    }
    if (item != nullptr && item->speculated) {
      if (item->found.accepted) {
        sys.lim = lim;
        if (holds(sys, item->found, start, sys.ref)) {
          replay(sys, item->found);
        } else {
          walk(sys, box);
        }
      }
    } else {
      walk_real(box, lim);
    }
  });
  if (!launched) return;

  // The real scan is over: stop the producer and the workers, freeing every queued chunk.
  cancel.store(true, std::memory_order_release);
  wake();
  auto drain = [&] {
    for (; cpos < filled.load(std::memory_order_acquire); ++cpos) {
      Chunk& ch = chunk_of(cpos);
      if (!settled) settle(ch);
      settled = false;
      release(ch);
    }
  };
  drain();
  producer.join();
  drain();
  next_claim.store(std::numeric_limits<std::uint64_t>::max() / 2, std::memory_order_release);
  wake();
  for (auto& w : workers) w.join();
}

}  // namespace gridex
