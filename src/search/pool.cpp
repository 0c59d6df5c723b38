#include "search/pool.hpp"

#include <utility>

namespace gridex {
namespace {

// Between two jobs a worker spins this long before it sleeps: search calls often follow each
// other within a millisecond (a few records written in between).
constexpr std::chrono::microseconds kIdleSpin{1000};
// The owner waits for the last workers of a job: they are about to end.
constexpr std::chrono::microseconds kFinishSpin{10000};

}  // namespace

WorkerPool::WorkerPool(int workers) {
  threads_.reserve(static_cast<std::size_t>(workers > 0 ? workers : 0));
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
  stop_ = true;
  started_.set(++generation_);
  for (auto& t : threads_) t.join();
}

void WorkerPool::start(std::function<void()> job) {
  job_ = std::move(job);
  running_.store(size(), std::memory_order_relaxed);
  started_.set(++generation_);
}

void WorkerPool::finish() noexcept {
  if (size() > 0 && generation_ > 0) finished_.await(generation_, kFinishSpin);
}

void WorkerPool::serve() noexcept {
  for (std::uint64_t seen = 1;; ++seen) {
    started_.await(seen, kIdleSpin);
    if (stop_) return;
    job_();
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) finished_.set(seen);
  }
}

}  // namespace gridex
