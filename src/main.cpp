// gridex: indexing of X-ray powder diffraction patterns by successive dichotomy.
#include <csignal>
#include <cstdlib>
#include <exception>  // and, with libstdc++, __gnu_cxx::__verbose_terminate_handler
#include <new>

#include "control/driver.hpp"
#include "control/memory.hpp"
#include "control/plan.hpp"
#include "search/pool.hpp"

namespace {

// A std::bad_alloc that no one catches (one thrown where the search cannot hand it to the
// calling thread, such as a worker being made) ends the run as the driver would end it: one line
// and status 3. The outputs are still temporaries then, unnamed where the file system allows: the
// earlier results stay as they were. Anything else is the fault it is.
[[noreturn]] void on_terminate() noexcept {
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      gridex::report_out_of_memory(0);
      std::_Exit(3);
    } catch (...) {
    }
  }
#if defined(__GLIBCXX__)
  __gnu_cxx::__verbose_terminate_handler();
#endif
  std::abort();
}

}  // namespace

int main() {
  // A stack limit too small for the run (ulimit -s 64 crashed it) is raised where the hard
  // limit allows, else refused.
  if (!gridex::stack_is_enough("gridex")) return 3;
  // A console closed under the run (gridex | true) or a file grown beyond ulimit -f is a failed
  // write that the driver reports, not the end of the process with the files half written.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::set_terminate(on_terminate);
  // As many search threads as the CPUs allowed, or as the address-space limit holds; glibc's
  // malloc arenas capped to what fits beside them (uncapped without a limit), small stacks.
  const gridex::ThreadFit fit =
      gridex::fit_threads(gridex::default_search_threads(), gridex::address_space_limit());
  gridex::limit_malloc_arenas(fit.malloc_arenas);
  // Worker threads pinned each to a CPU of its own, and thread heaps kept once grown (see
  // the worker pool).
  gridex::tune_allocator_for_workers();
  gridex::DriverOptions options;
  options.pin_threads = true;
  options.threads = fit.threads;
  options.thread_stack_bytes = fit.stack_bytes;
  return gridex::run_driver(options);
}
