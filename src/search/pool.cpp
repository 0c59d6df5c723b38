#include "search/pool.hpp"

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace gridex {
namespace {

// Between two jobs a worker spins this long before it sleeps: search calls often follow each
// other within a millisecond (a few records written in between).
constexpr std::chrono::microseconds kIdleSpin{1000};
// The owner waits for the last workers of a job: they are about to leave.
constexpr std::chrono::microseconds kFinishSpin{10000};

}  // namespace

WorkerPool::WorkerPool(int workers) {
#if defined(__GLIBC__)
  // glibc grows (and trims) the heap of a thread a page at a time, each time with mprotect,
  // which takes the address-space lock for writing and so stalls the page faults of every
  // other thread: with workers running, keep a heap once grown, and grow it in large steps.
  if (workers > 0) {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
  }
#endif
  started_.set(0);
  threads_.reserve(static_cast<std::size_t>(workers > 0 ? workers : 0));
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
  std::uint64_t g;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    g = ++generation_;
  }
  started_.set(g);
  for (auto& t : threads_) t.join();
}

void WorkerPool::start(std::function<void()> job) {
  std::uint64_t g;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    g = ++generation_;
    open_ = g;
    inside_ = 0;
  }
  started_.set(g);
}

void WorkerPool::finish() noexcept {
  std::uint64_t g;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ == 0) return;
    g = open_;
    open_ = 0;
    if (inside_ == 0) return;
  }
  finished_.await(g, kFinishSpin);
}

void WorkerPool::serve() noexcept {
  // `seen`: the value of started_ last seen; `served`: the generation of the job last entered.
  // started_ is set after the generation moves, so the two may differ for a moment.
  std::uint64_t seen = 0, served = 0;
  for (;;) {
    seen = started_.await_change(seen, kIdleSpin);
    std::uint64_t g;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      g = generation_;  // whatever was started last
      if (open_ != g || g == served) continue;
      ++inside_;
      served = g;
    }
    job_();
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --inside_ == 0 && open_ != g;
    }
    if (last) finished_.set(g);
  }
}

}  // namespace gridex
