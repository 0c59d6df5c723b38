// The run's worker threads: finish() returns only once every worker that entered the job has
// left it, workers that come too late leave the job alone, and workers asleep between jobs
// (past their idle spin) wake for the next one and for the end of the pool.
#include <gtest/gtest.h>

#include <algorithm>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

// A job closed without waiting goes on in the workers still in it while the next job is
// started and finished; drain() returns once they have all left it.
TEST(WorkerPool, AJobClosedWithoutWaitingEndsInItsWorkersOwnTime) {
  WorkerPool pool(2);
  std::atomic<int> entered{0}, left{0}, next{0};
  pool.start([&] {
    ++entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++left;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (entered.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_GT(entered.load(), 0) << "no worker came to the job in 5 s";
  pool.close();
  pool.start([&] { ++next; });
  EXPECT_LT(left.load(), entered.load());  // the closed job is still running
  pool.finish();
  pool.drain();
  EXPECT_EQ(left.load(), entered.load());
}

TEST(WorkerPool, AwakeOnlyJustAfterBeingMadeOrAfterAJob) {
  for (bool job : {false, true}) {
    SCOPED_TRACE(job);
    const auto made = std::chrono::steady_clock::now();
    WorkerPool pool(2);
    if (job) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the workers' idle spin
      EXPECT_FALSE(pool.awake());
      pool.start([] {});
    }
    const auto finishing = std::chrono::steady_clock::now();
    pool.finish();
    const bool awake = pool.awake();
    // Unless this thread was held up for long (a loaded machine), the workers still spin.
    if (std::chrono::steady_clock::now() - (job ? finishing : made) <
        std::chrono::microseconds(200)) {
      EXPECT_TRUE(awake);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(pool.awake());
  }
}

// The CPUs the workers that enter a job may run on: one set per worker.
std::vector<cpu_set_t> worker_masks(WorkerPool& pool) {
  std::mutex m;
  std::vector<cpu_set_t> masks;
  for (int tries = 0; tries < 200 && static_cast<int>(masks.size()) < pool.size(); ++tries) {
    masks.clear();
    std::atomic<int> in{0};
    pool.start([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      sched_getaffinity(0, sizeof set, &set);
      {
        std::lock_guard<std::mutex> lock(m);
        masks.push_back(set);
      }
      ++in;
      // Stay until every worker is in, so that each one reports once.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (in.load() < pool.size() && std::chrono::steady_clock::now() < until) {
      }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (in.load() < pool.size() && std::chrono::steady_clock::now() < until) {
    }
    pool.finish();
  }
  return masks;
}

TEST(WorkerPool, EachWorkerOnACpuOfItsOwnWhenThereAreEnough) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int cpus = CPU_COUNT(&all);
  if (cpus < 3) GTEST_SKIP() << "needs 3 CPUs";
  {
    WorkerPool pool(cpus - 1, true);  // one CPU left for the owner
    const std::vector<cpu_set_t> masks = worker_masks(pool);
    ASSERT_EQ(static_cast<int>(masks.size()), cpus - 1);
    cpu_set_t seen;
    CPU_ZERO(&seen);
    for (const cpu_set_t& set : masks) {
      ASSERT_EQ(CPU_COUNT(&set), 1);
      cpu_set_t inside;
      CPU_AND(&inside, &set, &all);
      EXPECT_EQ(CPU_COUNT(&inside), 1) << "a CPU outside the owner's mask";
      cpu_set_t both;
      CPU_AND(&both, &set, &seen);
      EXPECT_EQ(CPU_COUNT(&both), 0) << "two workers on one CPU";
      CPU_OR(&seen, &seen, &set);
    }
  }
  {
    WorkerPool pool(cpus, true);  // more workers than CPUs beside the owner's: none is pinned
    for (const cpu_set_t& set : worker_masks(pool)) EXPECT_TRUE(CPU_EQUAL(&set, &all));
  }
}

// Lanes: several small pools made by one thread. Pinned from the CPU after the owner's, they
// all took the same few CPUs; each made away from the CPUs of those before it, they share none.
TEST(WorkerPool, PoolsMadeByOneThreadAwayFromEachOtherShareNoCpu) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 5) GTEST_SKIP() << "needs 5 CPUs";
  const WorkerPool first(2, true);
  WorkerPool second(2, true, first.pinned_cpus());
  ASSERT_EQ(first.pinned_cpus().size(), 2u);
  ASSERT_EQ(second.pinned_cpus().size(), 2u);
  for (const int cpu : second.pinned_cpus()) {
    EXPECT_EQ(std::count(first.pinned_cpus().begin(), first.pinned_cpus().end(), cpu), 0) << cpu;
  }
  for (const cpu_set_t& set : worker_masks(second)) {
    ASSERT_EQ(CPU_COUNT(&set), 1);
    for (const int cpu : first.pinned_cpus()) EXPECT_FALSE(CPU_ISSET(cpu, &set));
  }
  // Without room left beside the CPUs to avoid, the pool is not pinned.
  std::vector<int> every;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) every.push_back(c);
  EXPECT_TRUE(WorkerPool(2, true, every).pinned_cpus().empty());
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
