// The run's worker threads: every worker runs every job once, finish() returns only after the
// last of them, and workers asleep between jobs (past their idle spin) wake for the next one
// and for the end of the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "search/pool.hpp"

namespace gridex {
namespace {

TEST(WorkerPool, EveryWorkerRunsEveryJobAndFinishWaitsForAll) {
  for (int workers : {0, 1, 3, 8}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    EXPECT_EQ(pool.size(), workers);
    pool.finish();  // nothing started yet: returns at once
    std::atomic<int> runs{0};
    for (int job = 1; job <= 200; ++job) {
      // Some jobs start after the workers have gone to sleep.
      if (job % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::atomic<int> in_job{0};
      pool.start([&] {
        ++in_job;
        ++runs;
      });
      pool.finish();
      EXPECT_EQ(in_job.load(), workers) << "job " << job;
    }
    EXPECT_EQ(runs.load(), 200 * workers);
  }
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
