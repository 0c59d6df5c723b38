#pragma once
// The front end's command line: options, the files of each peak list in turn, the console,
// the outputs. The main owns the process (signals); this owns nothing global.

#include <atomic>
#include <string>
#include <vector>

#include "index/problem.hpp"

namespace gridex::index {

/// Exit statuses: 0 every file done, 2 an input or an option refused, 3 an output that could
/// not be written, 130 interrupted (the main makes it 128 + the signal's number). With several
/// files, the worst of them (130 over 3 over 2).
int run_cli(int argc, char** argv, const std::atomic<bool>& stop);

/// One input set up as the command line sets it up, for the library's other callers (the Python
/// module): the same options, checks, reader and messages.
struct PreparedRun {
  Problem problem;
  int threads = 0;  // --threads (0: every CPU allowed)
};

/// `options` are the command line's words without the program name and the input
/// ("--max-unindexed", "1", ...); the outputs (--json, --html, -o, --classic) are refused: the
/// caller renders the report. `input` is a path, read as the command line reads it, or, with
/// `text`, the name under which that text is read and shown. Throws InputError with the
/// command line's message.
PreparedRun prepare_run(const std::vector<std::string>& options, const std::string& input,
                        const std::string* text = nullptr);

/// One option of the command line, for a caller's own help: its long name without dashes, its
/// help text and its default ("" when derived or none).
struct OptionHelp {
  std::string name, text, default_value;
  bool flag = false;
};
/// The options prepare_run takes, in the command line's order.
std::vector<OptionHelp> option_help();

/// The program version.
const char* program_version() noexcept;

}  // namespace gridex::index
