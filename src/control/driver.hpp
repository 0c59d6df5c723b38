#pragma once
// The program driver: file set, banner, input stage, search stage, exit status.

#include <cstddef>
#include <filesystem>
#include <string>

namespace gridex {

struct DriverOptions {
  std::filesystem::path directory = ".";  // where the data files are looked for and written
  int threads = 0;                        // search threads; 0: as many as the CPUs allowed
  bool pin_threads = false;               // worker threads each on a CPU of its own
  bool force_parallel = false;            // every search call takes the workers at once
  /// The stack of each search thread, in bytes; 0 leaves the system's default (that of
  /// ulimit -s, 8 MiB as a rule). The worker pool asks for no stack size of its own, so this
  /// is set as the default of every thread the process makes from then on
  /// (pthread_setattr_default_np): a setting of the whole process, for a main to ask for.
  std::size_t thread_stack_bytes = 0;
};

/// Runs one indexing problem in options.directory (paths are built from it; the working
/// directory of the process is never changed). Returns 0 after a complete run, non-zero after
/// any failure: 1 no input data file (the stop message on standard output), 2 input data file
/// refused, 3 any other read or write failure, memory exhausted included; each failure but the
/// stop message has a one-line diagnostic on standard error naming the file and the operation.
///
/// The results listing and the summary file are written beside their names and put in place
/// only when the run is complete: a run that fails or is refused leaves the results of an
/// earlier run byte for byte as they were. They are complete before the console is written
/// to the end: a console that cannot be written (a closed pipe) does not stop the run; it is
/// reported once the files are in place, and the status is then 3. A std::bad_alloc is
/// reported as "not enough memory" (status 3). Signal dispositions are left to the caller: a
/// write to a closed pipe or beyond ulimit -f reports a failed write only when SIGPIPE and
/// SIGXFSZ are ignored, as the program's main does.
int run_driver(const DriverOptions& options);

/// Writes the diagnostic of exhausted memory, one line on standard error, formed without the
/// heap (also for a handler of std::terminate): "gridex: not enough memory for the run
/// (address space limited to N MiB, T search threads); ...". threads <= 0 leaves T out.
void report_out_of_memory(int threads) noexcept;

}  // namespace gridex
