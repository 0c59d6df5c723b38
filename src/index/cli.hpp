#pragma once
// The front end's command line: options, the files of each peak list in turn, the console,
// the outputs. The main owns the process (signals); this owns nothing global.

#include <atomic>

namespace gridex::index {

/// Exit statuses: 0 every file done, 2 an input or an option refused, 3 an output that could
/// not be written, 130 interrupted. With several files, the worst of them (130 over 3 over 2).
int run_cli(int argc, char** argv, const std::atomic<bool>& stop);

/// The program version.
const char* program_version() noexcept;

}  // namespace gridex::index
