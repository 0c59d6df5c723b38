#pragma once
// The program driver: file set, banner, input stage, search stage, exit status.

#include <filesystem>
#include <string>

namespace gridex {

struct DriverOptions {
  std::filesystem::path directory = ".";  // where the data files are looked for and written
  int threads = 0;                        // search threads; 0: as many as the CPUs allowed
  bool pin_threads = false;               // worker threads each on a CPU of its own
  bool force_parallel = false;            // every search call takes the workers at once
};

/// Runs one indexing problem in options.directory (paths are built from it; the working
/// directory of the process is never changed). Returns 0 after a complete run, non-zero after
/// any failure: 1 no input data file (the stop message on standard output), 2 input data file
/// refused, 3 any other read or write failure; each failure but the stop message has a
/// one-line diagnostic on standard error naming the file and the operation.
int run_driver(const DriverOptions& options);

}  // namespace gridex
