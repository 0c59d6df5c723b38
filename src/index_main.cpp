// gridex-index: the front end. A peak list in, ranked distinct lattices out.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "control/memory.hpp"
#include "index/cli.hpp"
#include "search/pool.hpp"

int main(int argc, char** argv) {
  // A stack limit too small for the run (ulimit -s 64 crashed it) is raised where the hard
  // limit allows, else refused.
  if (!gridex::stack_is_enough("gridex-index")) return 3;
  // The signals that ask a run to end (Ctrl-C, SIGTERM, a hang-up, a scheduler's soft CPU
  // limit, SIGUSR1, an alarm) are taken by a thread of their own, which sets the flag the run
  // polls: the run stops where it stands, writes what it found marked incomplete, and the
  // process exits with 128 + the signal's number.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGUSR1, SIGALRM}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // inherited by every thread made after this
  signal(SIGPIPE, SIG_IGN);  // a closed console is an error on write, not the end
  signal(SIGXFSZ, SIG_IGN);  // a file past ulimit -f is a write that fails: status 3
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread watcher;
  try {
    watcher = std::thread([&] {
      const timespec tick{0, 100'000'000};
      while (!done.load()) {
        const int s = sigtimedwait(&stops, nullptr, &tick);
        if (s > 0) {
          int none = 0;
          taken.compare_exchange_strong(none, s);
          stop.store(true);
        }
      }
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "gridex-index: cannot start a thread (%s): the process's limits\n",
                 e.what());
    return 3;
  }
  gridex::tune_allocator_for_workers();
  int status = gridex::index::run_cli(argc, argv, stop);
  done.store(true);
  watcher.join();
  if (status == 130 && taken.load() != 0) status = 128 + taken.load();
  return status;
}
