// Fitting the search threads to a limited address space.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "control/memory.hpp"

namespace gridex {
namespace {

// Address space a fit claims: the first thread and first arena are part of the base, so only the
// extra ones add to it. Needs malloc_arenas of at least 1; the 0 of an unlimited fit would wrap
// around.
std::uint64_t reserved(const ThreadFit& f) {
  const auto extra = static_cast<std::uint64_t>(f.threads - 1);
  return kRunBaseBytes + extra * (kThreadHeapBytes + f.stack_bytes) +
         static_cast<std::uint64_t>(f.malloc_arenas - 1) * kArenaBytes;
}

TEST(FitThreads, WithoutALimitEveryThreadAndNoCap) {
  const ThreadFit f = fit_threads(15, std::nullopt);
  EXPECT_EQ(f.threads, 15);
  EXPECT_EQ(f.malloc_arenas, 0);
  // A request for zero threads still yields one.
  EXPECT_EQ(fit_threads(0, std::nullopt).threads, 1);
}

TEST(FitThreads, TheMostThreadsWhoseReservationFits) {
  for (const std::uint64_t mib : {1u, 31u, 32u, 40u, 41u, 58u, 100u, 195u, 600u, 1024u, 4096u}) {
    for (const int wanted : {1, 2, 15, 64}) {
      SCOPED_TRACE(testing::Message() << mib << " MiB, " << wanted << " threads");
      const std::uint64_t limit = mib * kMiB;
      const ThreadFit f = fit_threads(wanted, limit);
      ASSERT_GE(f.threads, 1);
      EXPECT_LE(f.threads, wanted);
      EXPECT_GE(f.malloc_arenas, 1);
      EXPECT_LE(f.malloc_arenas, f.threads);
      // One thread with one arena is the floor, returned even when the limit is below it, so only
      // larger fits must stay within the limit.
      if (f.threads > 1 || f.malloc_arenas > 1) {
        EXPECT_LE(reserved(f), limit);
      }
      ThreadFit more = f;
      if (f.threads < wanted) {
        // The extra thread is tried with a single arena, its cheapest form: threads take
        // precedence over arenas.
        ++more.threads;
        more.malloc_arenas = 1;
        EXPECT_GT(reserved(more), limit) << "one thread more would have fitted";
      } else if (f.malloc_arenas < f.threads) {
        ++more.malloc_arenas;
        EXPECT_GT(reserved(more), limit) << "one arena more would have fitted";
      }
    }
  }
}

TEST(FitThreads, FifteenThreadsFitUnder200MB) {
  // ulimit -v 200000 on 15 CPUs had ended the heavy runs with std::bad_alloc.
  const ThreadFit f = fit_threads(15, std::uint64_t{200000} * 1024);
  EXPECT_EQ(f.threads, 15);
  EXPECT_EQ(f.malloc_arenas, 1);
}

TEST(AddressSpaceLimit, TheSmallerOfTheTwoLimits) {
  // In a child: the limits stay with it.
  const pid_t pid = ::fork();
  // The child reports by exit code: 0 for the expected limit, 1 for another result, 2 if setrlimit
  // refuses. _exit skips the exit handlers and stdio buffers inherited from the parent.
  if (pid == 0) {
    const rlimit as{std::uint64_t{64} << 30, RLIM_INFINITY};
    const rlimit data{std::uint64_t{48} << 30, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &as) != 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(2);
    const std::optional<std::uint64_t> got = address_space_limit();
    ::_exit(got && *got == (std::uint64_t{48} << 30) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace gridex
