#pragma once
// The threads a run lends its searches, and the one way they wait for each other.
//
// Waking a thread that sleeps is a system call that costs far more than a spin (the sleeping
// CPU has to be woken too). So every wait here spins
// for a while before it sleeps, and the side that moves on makes the call only when someone
// sleeps. The workers are created once per run and kept between search calls: creating
// threads for every call costs more than most calls take. At the end of the run they leave on
// their own: nobody waits for them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace gridex {

/// A count that one thread advances and others wait for.
class Gate {
 public:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  /// Sets the value, waking whoever sleeps on it. Both sides order their store and load
  /// sequentially consistently: either this sees the sleeper, or the sleeper sees the value
  /// before it sleeps.
  void set(std::uint64_t v) noexcept {
    value_.store(v, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) value_.notify_all();
  }
  bool is(std::uint64_t v) const noexcept { return value_.load(std::memory_order_acquire) == v; }
  /// Returns once the value is v; spins for about `spin` before it sleeps.
  void await(std::uint64_t v, std::chrono::microseconds spin) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + spin;
    for (unsigned n = 1;; ++n) {
      if (is(v)) return;
      relax();
      if (n % 64 == 0 && Clock::now() > until) break;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    for (std::uint64_t cur = value_.load(std::memory_order_seq_cst); cur != v;
         cur = value_.load(std::memory_order_seq_cst)) {
      value_.wait(cur, std::memory_order_seq_cst);
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

  /// Returns the value once it is no longer `old`; spins for about `spin` before it sleeps.
  std::uint64_t await_change(std::uint64_t old, std::chrono::microseconds spin) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + spin;
    for (unsigned n = 1;; ++n) {
      const std::uint64_t v = value_.load(std::memory_order_acquire);
      if (v != old) return v;
      relax();
      if (n % 64 == 0 && Clock::now() > until) break;
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    std::uint64_t v = value_.load(std::memory_order_seq_cst);
    for (; v == old; v = value_.load(std::memory_order_seq_cst))
      value_.wait(old, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return v;
  }

  /// Adds d to the value, waking whoever sleeps on it.
  void add(std::uint64_t d) noexcept {
    value_.fetch_add(d, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) value_.notify_all();
  }
  std::uint64_t value() const noexcept { return value_.load(std::memory_order_seq_cst); }

  /// Sets the value while nobody waits on it.
  void reset(std::uint64_t v) noexcept { value_.store(v, std::memory_order_relaxed); }

  static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

 private:
  std::atomic<std::uint64_t> value_{kNone};
  std::atomic<int> sleepers_{0};
};

/// A lock held for a few copies, by threads that never sleep holding it.
class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.test_and_set(std::memory_order_acquire)) Gate::relax();
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

/// The CPU-time clock of the calling thread, for the other threads of the process to read:
/// whether a thread that holds work they wait for is running or has lost its CPU to another
/// process. kNoCpuClock when the system gives none.
inline constexpr std::int64_t kNoCpuClock = std::numeric_limits<std::int64_t>::min();
std::int64_t this_thread_cpu_clock() noexcept;
/// The CPU time the clock has counted, in µs; negative when it cannot be read.
double cpu_clock_micros(std::int64_t clock) noexcept;

/// Keeps the heap of a thread once grown and grows it in large steps (glibc): a setting of the
/// process, for its main to make when it runs searches on several threads.
void tune_allocator_for_workers() noexcept;

/// Worker threads that run one job at a time, each worker the same job. A worker that comes
/// to the job only after finish() has begun (threads just made take milliseconds to run)
/// leaves it alone: the caller does not wait for workers that never took part.
class WorkerPool {
 public:
  /// `workers` threads beside the owner; pinned, each on a CPU of its own (when the process
  /// may run on enough CPUs), none on the owner's nor on one of `avoid` (the CPUs of the
  /// pools the owner made before, which the search of this one must not share).
  explicit WorkerPool(int workers, bool pin_threads = false, const std::vector<int>& avoid = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// The workers asked for (the system may refuse some: a job needs none of them to end).
  int size() const noexcept { return size_; }
  /// The CPUs the workers are pinned to; empty when not pinned.
  const std::vector<int>& pinned_cpus() const noexcept { return pinned_; }
  /// Opens job() to the workers; the caller goes on at once. The job must not throw, and the
  /// caller must finish() it before anything the job uses goes (the destructor finishes an
  /// open job, too).
  void start(std::function<void()> job);
  /// Has workers that sleep between jobs spin again, for a job that is about to start (a
  /// sleeping thread takes a while to run). For the owner, between jobs.
  void wake() noexcept;
  /// Closes the job started last and returns once every worker that entered it has left it.
  void finish() noexcept;
  /// Closes the job started last without waiting for the workers in it (one that lost its
  /// CPU may stay a while): the job must not need them, and what it uses must stay until
  /// drain() has returned.
  void close() noexcept;
  /// Returns once no worker is in any job.
  void drain() noexcept;
  /// Whether the pool was made or a job finished so recently that the workers still spin for
  /// the next one: then a job costs them no wake-up. For the owner.
  bool awake() const noexcept;
  /// One T per type, made on first use and kept as long as the pool: memory that the owner's
  /// jobs use again and again. For the owner only, between jobs or within one.
  template <class T>
  T& keep() {
    static const char tag = 0;  // its address names T
    for (auto& [key, object] : crew_->kept) {
      if (key == &tag) return *static_cast<T*>(object.get());
    }
    crew_->kept.emplace_back(&tag, std::make_shared<T>());
    return *static_cast<T*>(crew_->kept.back().second.get());
  }

 private:
  // What the workers share with the owner. Each worker holds it as well, and the pool's end
  // does not wait for them: they leave on their own, and the last one to let go frees it.
  struct Crew {
    // The job started last, replaced by the owner between jobs. A worker takes it only after
    // seeing its generation open, and holds it while it runs it: a job closed without waiting
    // may still be run when the next one starts. Both take it under a lock held for the copy
    // of a pointer, a spin that never sleeps.
    std::shared_ptr<const std::function<void()>> job;
    SpinLock job_lock;
    Gate started;  // the generation of the job started last
    Gate exits;    // counts the workers leaving (or declining) a job
    // Entering and closing a job take no lock: a worker counts itself in, then checks the job
    // is still open; the owner closes it, then waits for the count to fall to zero. Both
    // orders are sequentially consistent, so either the owner sees the worker in, or the
    // worker sees the job closed. (With a lock, spinning workers queue on it and the last
    // enters the job long after its start.)
    alignas(64) std::atomic<std::uint64_t> open{0};  // the generation workers may enter; 0: none
    alignas(64) std::atomic<int> inside{0};          // workers counted in
    std::atomic<bool> stop{false};
    std::vector<std::pair<const void*, std::shared_ptr<void>>> kept;  // owner only
  };
  static void serve(const std::shared_ptr<Crew>& crew) noexcept;
  struct Start {
    std::shared_ptr<Crew> crew;
    std::vector<int> others;
  };
  /// Makes a worker, on `cpu` alone when it is not negative, that first makes one on each CPU
  /// of `others` (-1: any); false when the system refuses.
  static bool spawn(const std::shared_ptr<Crew>& crew, int cpu, std::vector<int> others);

  std::shared_ptr<Crew> crew_;
  int size_ = 0;                  // workers asked for
  std::vector<int> pinned_;       // the workers' CPUs when pinned
  std::uint64_t generation_ = 0;  // jobs started; owner only
  std::chrono::steady_clock::time_point
      idle_since_{};  // made, or the last job finished; owner only
};

}  // namespace gridex
