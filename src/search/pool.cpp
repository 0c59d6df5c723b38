#include "search/pool.hpp"

#include <algorithm>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <cstdlib>
#include <cstring>
#include <mutex>  // std::lock_guard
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

// A thread's first allocations make its malloc arena (mmap and mprotect, which stall the page
// faults of every other thread) and fault in its first pages: a worker does that as it starts,
// beside the first small searches, and not in the first search the workers share, where 14
// workers doing it at once took milliseconds. Pieces under the mmap threshold, so that they
// stay in the thread's heap once freed (kept as long as the trim threshold allows).
void warm_heap() noexcept {
  constexpr std::size_t kPiece = std::size_t{64} << 10, kPieces = 16;
  void* pieces[kPieces];
  for (void*& p : pieces) {
    p = std::malloc(kPiece);
    if (p != nullptr) std::memset(p, 0, kPiece);
    asm volatile("" : : "r"(p) : "memory");  // the stores stay: the pages are faulted in
  }
  for (void* p : pieces) std::free(p);
}

}  // namespace

std::int64_t this_thread_cpu_clock() noexcept {
  clockid_t id;
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) return kNoCpuClock;
  return static_cast<std::int64_t>(id);
}

double cpu_clock_micros(std::int64_t clock) noexcept {
  timespec t{};
  if (clock == kNoCpuClock || clock_gettime(static_cast<clockid_t>(clock), &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

void tune_allocator_for_workers() noexcept {
#if defined(__GLIBC__)
  // glibc grows (and trims) the heap of a thread a page at a time, each time with mprotect,
  // which takes the address-space lock for writing and so stalls the page faults of every
  // other thread: with workers running, keep a heap once grown, and grow it in large steps.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
#endif
}

WorkerPool::WorkerPool(int workers, bool pin_threads, const std::vector<int>& avoid) {
  size_ = workers > 0 ? workers : 0;
  crew_ = std::make_shared<Crew>();
  crew_->started.set(0);
  crew_->exits.set(0);
  // Pinned: each worker on a CPU of its own, none on the owner's, when there are enough of
  // them (a thread placed by the system on a busy CPU waits there before it moves, and two
  // threads of the scan sharing a CPU hold up the replay). The CPUs are taken from the one after
  // the owner's on, so that runs side by side with fewer workers than CPUs (as in the tests) do not
  // all crowd the first ones.
  std::vector<int> cpus;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (pin_threads && sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int owner = sched_getcpu();
    const int from = owner >= 0 && owner < CPU_SETSIZE ? owner + 1 : 0;
    for (int n = 0; n < CPU_SETSIZE; ++n) {
      const int cpu = (from + n) % CPU_SETSIZE;
      if (CPU_ISSET(cpu, &mask) && cpu != owner &&
          std::find(avoid.begin(), avoid.end(), cpu) == avoid.end()) {
        cpus.push_back(cpu);
      }
    }
  }
  const bool pin = pin_threads && workers <= static_cast<int>(cpus.size());
  auto cpu_of = [&](int i) { return pin ? cpus[static_cast<std::size_t>(i)] : -1; };
  for (int i = 0; pin && i < workers; ++i) pinned_.push_back(cpu_of(i));
  // The owner makes one worker, which makes the others before it serves: making them all was
  // on the way of the search that needed them. Fresh workers spin for the first job as after
  // one.
  if (workers > 0) {
    std::vector<int> others;
    for (int i = 1; i < workers; ++i) others.push_back(cpu_of(i));
    spawn(crew_, cpu_of(0), std::move(others));  // refused: the scan needs no worker
  }
  idle_since_ = std::chrono::steady_clock::now();
}

bool WorkerPool::spawn(const std::shared_ptr<Crew>& crew, int cpu, std::vector<int> others) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ready = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  if (ready && cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ready = pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0;
  }
  auto* start = new Start{crew, std::move(others)};
  pthread_t thread;
  const bool made = ready && pthread_create(
                                 &thread, &attr,
                                 [](void* arg) -> void* {
                                   const std::unique_ptr<Start> mine(static_cast<Start*>(arg));
                                   for (const int other : mine->others) {
                                     if (!spawn(mine->crew, other, {})) break;
                                   }
                                   warm_heap();
                                   serve(mine->crew);
                                   return nullptr;
                                 },
                                 start) == 0;
  if (!made) delete start;
  pthread_attr_destroy(&attr);
  return made;
}

WorkerPool::~WorkerPool() {
  // A job still open is closed first: its workers may use what its owner is about to free.
  finish();
  // No join (waiting for every thread to end took milliseconds at the end of a run): the
  // workers see the stop, leave, and let go of the crew.
  crew_->stop.store(true, std::memory_order_seq_cst);
  crew_->started.set(++generation_);
}

void WorkerPool::start(std::function<void()> job) {
  Crew& c = *crew_;
  auto fresh = std::make_shared<const std::function<void()>>(std::move(job));
  {
    const std::lock_guard<SpinLock> hold(c.job_lock);
    c.job.swap(fresh);  // the job before goes with `fresh`, unless a worker still holds it
  }
  const std::uint64_t g = ++generation_;
  c.open.store(g, std::memory_order_seq_cst);
  c.started.set(g);
}

void WorkerPool::finish() noexcept {
  Crew& c = *crew_;
  if (c.open.load(std::memory_order_relaxed) == 0) return;
  c.open.store(0, std::memory_order_seq_cst);
  drain();
  idle_since_ = std::chrono::steady_clock::now();
}

void WorkerPool::close() noexcept {
  crew_->open.store(0, std::memory_order_seq_cst);
  idle_since_ = std::chrono::steady_clock::now();
}

void WorkerPool::drain() noexcept {
  Crew& c = *crew_;
  for (;;) {
    const std::uint64_t exits = c.exits.value();
    if (c.inside.load(std::memory_order_seq_cst) == 0) break;
    c.exits.await_change(exits, kFinishSpin);
  }
}

void WorkerPool::wake() noexcept {
  // A generation that is never opened: the workers see it, leave it, and spin for the next.
  crew_->started.set(++generation_);
  idle_since_ = std::chrono::steady_clock::now();
}

bool WorkerPool::awake() const noexcept {
  return std::chrono::steady_clock::now() - idle_since_ < kIdleSpin / 2;
}

void WorkerPool::serve(const std::shared_ptr<Crew>& crew) noexcept {
  Crew& c = *crew;
  std::uint64_t seen = 0;  // the generation started last, as this worker saw it
  for (;;) {
    seen = c.started.await_change(seen, kIdleSpin);
    if (c.stop.load(std::memory_order_seq_cst)) return;
    c.inside.fetch_add(1, std::memory_order_seq_cst);
    // A job closed or replaced since it was seen is left alone.
    if (c.open.load(std::memory_order_seq_cst) == seen) {
      // Usually the job of that generation; or the next one, already started, which this
      // worker then serves as one counted in.
      std::shared_ptr<const std::function<void()>> job;
      {
        const std::lock_guard<SpinLock> hold(c.job_lock);
        job = c.job;
      }
      if (job) (*job)();
    }
    c.inside.fetch_sub(1, std::memory_order_seq_cst);
    c.exits.add(1);
  }
}

}  // namespace gridex
