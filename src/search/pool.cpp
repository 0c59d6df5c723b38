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
  exits_.set(0);
  threads_.reserve(static_cast<std::size_t>(workers > 0 ? workers : 0));
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
  stop_.store(true, std::memory_order_seq_cst);
  started_.set(++generation_);
  for (auto& t : threads_) t.join();
}

void WorkerPool::start(std::function<void()> job) {
  job_ = std::move(job);  // no worker runs the last one: it was finished
  const std::uint64_t g = ++generation_;
  open_.store(g, std::memory_order_seq_cst);
  started_.set(g);
}

void WorkerPool::finish() noexcept {
  if (open_.load(std::memory_order_relaxed) == 0) return;
  open_.store(0, std::memory_order_seq_cst);
  for (;;) {
    const std::uint64_t exits = exits_.value();
    if (inside_.load(std::memory_order_seq_cst) == 0) break;
    exits_.await_change(exits, kFinishSpin);
  }
  finished_at_ = std::chrono::steady_clock::now();
}

bool WorkerPool::awake() const noexcept {
  return finished_at_ != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() - finished_at_ < kIdleSpin / 2;
}

void WorkerPool::serve() noexcept {
  std::uint64_t seen = 0;  // the generation started last, as this worker saw it
  for (;;) {
    seen = started_.await_change(seen, kIdleSpin);
    if (stop_.load(std::memory_order_seq_cst)) return;
    inside_.fetch_add(1, std::memory_order_seq_cst);
    // A job closed or replaced since it was seen is left alone.
    if (open_.load(std::memory_order_seq_cst) == seen) job_();
    inside_.fetch_sub(1, std::memory_order_seq_cst);
    exits_.add(1);
  }
}

}  // namespace gridex
