#pragma once
// The program driver: file set, banner, input stage, search stage, exit status.

#include <filesystem>
#include <string>

namespace gridex {

struct DriverOptions {
  std::filesystem::path directory = ".";  // where the data files are looked for and written
  int threads = 0;                        // search threads; 0: as many as the CPUs allowed
};

/// Runs one indexing problem. Returns 0 after a complete run, non-zero after any failure
/// (with a one-line diagnostic on the console).
int run_driver(const DriverOptions& options);

}  // namespace gridex
