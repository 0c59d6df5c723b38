// gridex-index: the front end. A peak list in, ranked distinct lattices out.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "index/cli.hpp"
#include "search/pool.hpp"

int main(int argc, char** argv) {
  // Ctrl-C (and SIGTERM) end the search: they are taken by a thread of their own, which sets
  // the flag the run polls, so that the run stops where it stands and writes what it found.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // inherited by every thread made after this
  signal(SIGPIPE, SIG_IGN);  // a closed console is an error on write, not the end
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const timespec tick{0, 100'000'000};
    while (!done.load()) {
      if (sigtimedwait(&stops, nullptr, &tick) > 0) stop.store(true);
    }
  });
  gridex::tune_allocator_for_workers();
  const int status = gridex::index::run_cli(argc, argv, stop);
  done.store(true);
  watcher.join();
  return status;
}
