// Fitting the search threads to a limited address space.
#include "control/memory.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace gridex {

// Works out how many threads fit an address-space limit and applies the process settings they rely
// on. The smaller soft limit found here is meant as input to fit_threads, which only calculates:
// its arena cap and stack size take effect once passed to limit_malloc_arenas and
// set_default_thread_stack. Those settings are process-wide and must be made before the threads
// they should govern start. ensure_stack handles the separate stack limit.
std::optional<std::uint64_t> address_space_limit() noexcept {
  std::optional<std::uint64_t> out;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit rl{};
    if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) continue;
    const auto cur = static_cast<std::uint64_t>(rl.rlim_cur);
    out = out ? std::min(*out, cur) : cur;
  }
  return out;
}

ThreadFit fit_threads(int wanted, std::optional<std::uint64_t> limit,
                      const ThreadBudget& budget) noexcept {
  ThreadFit fit;
  fit.threads = std::max(wanted, 1);
  fit.limit = limit;
  // malloc_arenas stays 0 here, which limit_malloc_arenas ignores.
  if (!limit) return fit;
  const std::uint64_t per_thread = budget.thread_bytes + fit.stack_bytes;
  // The comparison keeps the unsigned subtraction from wrapping when the limit is below run_bytes;
  // one thread is still granted then. With the classic budget and 200 MiB: 1 + 168 / 10.25 gives
  // 17, so 15 wanted threads all fit.
  const std::uint64_t fitting =
      *limit > budget.run_bytes ? 1 + (*limit - budget.run_bytes) / per_thread : 1;
  fit.threads =
      static_cast<int>(std::min<std::uint64_t>(fitting, static_cast<unsigned>(fit.threads)));
  const std::uint64_t used =
      budget.run_bytes + static_cast<std::uint64_t>(fit.threads - 1) * per_thread;
  // Continuing that case, 15 threads use 175.5 MiB; the 24.5 MiB left hold no 128 MiB arena, so
  // the cap is 1.
  const std::uint64_t spare_arenas = *limit > used ? (*limit - used) / kArenaBytes : 0;
  fit.malloc_arenas = 1 + static_cast<int>(std::min<std::uint64_t>(
                              spare_arenas, static_cast<unsigned>(fit.threads - 1)));
  return fit;
}

void set_default_thread_stack(std::size_t bytes) noexcept {
  // Starts from the current defaults so that only the stack size changes; any failure leaves them
  // as they were.
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, bytes) == 0) pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

bool ensure_stack(std::uint64_t& limit_bytes) noexcept {
  rlimit r{};
  // An unreadable limit does not refuse the run.
  if (getrlimit(RLIMIT_STACK, &r) != 0) return true;
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < kMainStackBytes) {
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < kMainStackBytes) {
      limit_bytes = r.rlim_max;
      return false;
    }
    r.rlim_cur = kMainStackBytes;  // the main thread's stack grows up to the limit in force
    if (setrlimit(RLIMIT_STACK, &r) != 0) {
      limit_bytes = r.rlim_cur;
      return false;
    }
  }
  // glibc takes the default stack of threads from the limit at the start of the process.
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    // Only ever raises the default; a larger one is kept.
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size < kSearchThreadStackBytes) {
      set_default_thread_stack(kSearchThreadStackBytes);
    }
    pthread_attr_destroy(&attr);
  }
  return true;
}

bool stack_is_enough(const char* program) noexcept {
  std::uint64_t limit = 0;
  if (ensure_stack(limit)) return true;
  std::fprintf(stderr,
               "%s: the stack limit (ulimit -s) of %llu KiB is below the %llu KiB a run needs\n",
               program, static_cast<unsigned long long>(limit / 1024),
               static_cast<unsigned long long>(kMainStackBytes / 1024));
  return false;
}

void limit_malloc_arenas(int arenas) noexcept {
#if defined(__GLIBC__)
  if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
#else
  static_cast<void>(arenas);
#endif
}

}  // namespace gridex
