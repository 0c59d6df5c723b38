// Calls run ahead: each call's result is kept once, whichever thread ran it, in either claim
// order; a declined call is left to the caller, and so are the calls after it that had not
// ended; a call too long for one thread is left to the caller alone.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "search/ahead.hpp"

namespace gridex {
namespace {

using namespace std::chrono_literals;
using Ahead = CallsAhead<std::vector<int>>;

// A call of `segments` segments, each `each` long, that leaves {i, i * i}; call `declined`
// declines (returns false) at its end, call `throws` throws at its start.
struct Calls {
  std::size_t declined = static_cast<std::size_t>(-1);
  std::size_t throws = static_cast<std::size_t>(-1);
  std::size_t slow = static_cast<std::size_t>(-1);  // its segments are 2 ms each
  std::atomic<int> runs{0};
  bool operator()(std::size_t i, ScanObserver& watch, std::vector<int>& out) {
    ++runs;
    if (i == throws) throw 1;
    const int segments = 20;
    for (int s = 0; s < segments; ++s) {
      watch.segment(static_cast<std::uint64_t>(s), segments);
      if (i == slow) std::this_thread::sleep_for(2ms);
    }
    out = {static_cast<int>(i), static_cast<int>(i * i)};
    return i != declined;
  }
};

TEST(CallsAhead, KeepsEachResultOnceWhoeverRanIt) {
  struct Case {
    int workers;
    bool last_first;
  };
  for (const Case c : {Case{0, false}, Case{3, false}, Case{3, true}, Case{8, true}}) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, last first " << c.last_first);
    WorkerPool pool(c.workers);
    Calls calls;
    Ahead ahead(pool, 40,
                [&](std::size_t i, std::size_t, ScanObserver& w, std::vector<int>& r) {
                  return calls(i, w, r);
                },
                {1s, 1s, 1s, c.last_first});
    // Two waves, as a caller takes them.
    ahead.run(0, 25);
    ahead.run(25, 40);
    for (std::size_t i = 0; i < ahead.size(); ++i) {
      const std::vector<int>* r = ahead.result(i);
      ASSERT_NE(r, nullptr) << i;
      EXPECT_EQ(*r, (std::vector<int>{static_cast<int>(i), static_cast<int>(i * i)}));
    }
    EXPECT_GE(calls.runs.load(), 40);
  }
}

TEST(CallsAhead, LeavesDeclinedAndTooLongCallsToTheCaller) {
  struct Case {
    const char* what;
    std::size_t declined, throws, slow;
    bool later_kept;  // the calls after the one left are kept
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  for (const Case c : {Case{"declined", 5, none, none, false}, Case{"throws", none, 5, none, false},
                       Case{"too long", none, none, 5, true}}) {
    SCOPED_TRACE(c.what);
    WorkerPool pool(0);  // one thread: the calls end in order
    Calls calls;
    calls.declined = c.declined;
    calls.throws = c.throws;
    calls.slow = c.slow;
    Ahead ahead(pool, 10,
                [&](std::size_t i, std::size_t, ScanObserver& w, std::vector<int>& r) {
                  return calls(i, w, r);
                },
                {20ms, 20ms, 20ms, false});
    ahead.run(0, 10);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NE(ahead.result(i), nullptr) << i;
    EXPECT_EQ(ahead.result(5), nullptr);
    for (std::size_t i = 6; i < 10; ++i) {
      EXPECT_EQ(ahead.result(i) != nullptr, c.later_kept) << i;
    }
  }
}

// In lanes: at most as many threads claim calls as there are lanes, each on a lane of its
// own, never two calls on one lane at once, and run() returns only once every lane is done.
TEST(CallsAhead, RunsEachLaneOneCallAtATime) {
  constexpr std::size_t kLanes = 3;
  WorkerPool pool(7);
  std::array<std::atomic<int>, kLanes> busy{};
  std::atomic<int> overlaps{0}, bad_lane{0}, running{0};
  Ahead ahead(pool, 30,
              [&](std::size_t i, std::size_t lane, ScanObserver& w, std::vector<int>& r) {
                if (lane >= kLanes) {
                  ++bad_lane;
                  return true;
                }
                ++running;
                if (busy[lane].fetch_add(1) != 0) ++overlaps;
                for (int s = 0; s < 5; ++s) {
                  w.segment(static_cast<std::uint64_t>(s), 5);
                  std::this_thread::sleep_for(100us);
                }
                r = {static_cast<int>(i)};
                busy[lane].fetch_sub(1);
                --running;
                return true;
              },
              {1s, 1s, 1s, true, kLanes});
  ahead.run(0, 30);
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(bad_lane.load(), 0);
  for (std::size_t i = 0; i < 30; ++i) {
    ASSERT_NE(ahead.result(i), nullptr) << i;
    EXPECT_EQ(*ahead.result(i), std::vector<int>{static_cast<int>(i)});
  }
}

}  // namespace
}  // namespace gridex
