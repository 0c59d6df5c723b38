// The run's worker threads: finish() returns only once every worker that entered the job has
// left it, workers that come too late leave the job alone, and workers asleep between jobs
// (past their idle spin) wake for the next one and for the end of the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "search/pool.hpp"

namespace gridex {
namespace {

TEST(WorkerPool, FinishWaitsForEveryWorkerThatEnteredTheJob) {
  for (int workers : {0, 1, 3, 8}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    EXPECT_EQ(pool.size(), workers);
    pool.finish();  // nothing started yet: returns at once
    int entered_some = 0;
    for (int job = 1; job <= 200; ++job) {
      // Some jobs start after the workers have gone to sleep.
      if (job % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::atomic<int> entered{0}, left{0};
      pool.start([&] {
        ++entered;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++left;
      });
      // The owner's share of the job: long enough for the workers to come in.
      std::this_thread::sleep_for(std::chrono::microseconds(job % 3 == 0 ? 2000 : 0));
      pool.finish();
      const int in = entered.load();
      EXPECT_EQ(left.load(), in) << "job " << job;
      EXPECT_LE(in, workers);
      entered_some += in;
    }
    if (workers > 0) {
      EXPECT_GT(entered_some, 0);
    }
  }
}

TEST(WorkerPool, AwakeOnlyJustAfterAJob) {
  WorkerPool pool(2);
  EXPECT_FALSE(pool.awake());  // no job yet: the workers may be asleep
  pool.start([] {});
  const auto finishing = std::chrono::steady_clock::now();
  pool.finish();
  const bool awake = pool.awake();
  // Unless this thread was held up for long (a loaded machine), the workers still spin.
  if (std::chrono::steady_clock::now() - finishing < std::chrono::microseconds(200)) {
    EXPECT_TRUE(awake);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the workers' idle spin
  EXPECT_FALSE(pool.awake());
}

TEST(Gate, AwaitSeesEveryValueSetWhetherItSpinsOrSleeps) {
  Gate ping, pong;
  constexpr std::uint64_t kRounds = 300;
  std::thread other([&] {
    for (std::uint64_t i = 0; i < kRounds; ++i) {
      ping.await(i, std::chrono::microseconds(i % 3 == 0 ? 0 : 50));
      pong.set(i);
    }
  });
  for (std::uint64_t i = 0; i < kRounds; ++i) {
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ping.set(i);
    pong.await(i, std::chrono::microseconds(i % 2 == 0 ? 0 : 50));
  }
  other.join();
  EXPECT_TRUE(pong.is(kRounds - 1));
}

}  // namespace
}  // namespace gridex
