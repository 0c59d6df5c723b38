// gridex: indexing of X-ray powder diffraction patterns by successive dichotomy.
#include "control/driver.hpp"
#include "search/pool.hpp"

int main() {
  // The settings of the process are the main's to make: worker threads pinned each to a CPU
  // of its own, and thread heaps kept once grown (see the worker pool).
  gridex::tune_allocator_for_workers();
  gridex::DriverOptions options;
  options.pin_threads = true;
  return gridex::run_driver(options);
}
