// The program driver: the file set, the banner, the order of the stages, the exit status.
//
// The whole input data file is read and checked before any output file is opened, so that a
// run refused on its input leaves the results listing and the summary file of an earlier run
// as they were. The outputs are written to temporaries beside them and moved into place only
// after the last record, so that a run that fails on the way (a write, memory) leaves them as
// well. The console comes last: its banner is flushed, and a failure to write it reported,
// only once the files are in place.
#include "control/driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "control/banner.hpp"
#include "control/files.hpp"
#include "control/input.hpp"
#include "control/memory.hpp"
#include "control/plan.hpp"
#include "records/layout.hpp"
#include "records/reader.hpp"
#include "records/writer.hpp"
#include "refine/affpar.hpp"
#include "search/pool.hpp"

namespace gridex {

namespace {

constexpr int kExitNoInput = 1;   // the stop message: no input data file
constexpr int kExitBadInput = 2;  // the input data file was refused
constexpr int kExitIo = 3;        // another read or write failed

constexpr std::string_view kNoInput = " No INPUT data file !!!!!!!! ";

constexpr std::size_t kNameLength = 40;  // NOMPRO

// An input data file is a few kilobytes (54 records at most, fields in columns 1 to 70); a
// file beyond this bound is refused unread, so that a name that leads to an endless source
// (a link to /dev/zero) cannot hold the run or exhaust memory.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The diagnostics go to the standard error stream: one line each, prefixed with the program.
// A control byte that a file name brings in (NUL, CR, LF, ESC, ...) is shown as \xNN: it would
// cut the line short, break it in two or act on the terminal.
void diagnose(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line = "gridex: ";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 0xF];
    } else {
      line += ch;
    }
  }
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string in_quotes(std::string_view name) {
  std::string out(1, '"');
  out.append(name);
  out += '"';
  return out;
}

std::string reason(int err) {
  return err != 0 ? std::string(": ") + std::strerror(err) : "";
}

// The name handed to the file system: the compressed text without its trailing blanks.
std::string file_name(std::string text) {
  COMPRESS(text);
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// What a file that is not a regular one is, for diagnostics.
const char* kind_of_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "neither a file nor a directory";
}

// A file read whole, up to kMaxFileBytes; without bytes when it cannot be opened or read (or
// is larger: EFBIG, or is no regular file: not_regular), error telling why.
struct ReadFile {
  std::optional<std::string> bytes;
  bool opened = false;  // false: could not be opened; true: opened, the read failed
  int error = 0;
  const char* not_regular = nullptr;  // what the file is when it is neither regular nor a directory

  std::string why() const {
    return not_regular != nullptr ? std::string(": not a regular file (") + not_regular + ")"
                                  : reason(error);
  }
};

ReadFile read_whole(const std::filesystem::path& path) {
  ReadFile out;
  // O_NONBLOCK: a FIFO without a writer (or a device waiting for a carrier) opens at once and
  // is refused below instead of holding the run in open(). Reads of a regular file ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  out.opened = true;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    if (!known) {
      out.error = errno;
    } else if (S_ISDIR(st.st_mode)) {
      out.error = EISDIR;
    } else {
      out.not_regular = kind_of_file(st.st_mode);
    }
    ::close(fd);
    return out;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      out.error = EFBIG;
      ::close(fd);
      return out;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.bytes = std::move(bytes);
  return out;
}

// One output file, written beside its name until the run is complete.
struct Output {
  std::string role;   // "results listing", "summary file"
  std::string shown;  // the name in diagnostics
  bool existed = false;
  PendingFile file;
};

class Run {
 public:
  explicit Run(const DriverOptions& options)
      : dir_(options.directory),
        options_(options),
        threads_(search_threads(options.threads)),
        stack_bytes_(options.thread_stack_bytes),
        console_(stdout, console_is_utf8_from_environment()) {}

  int go() {
    // The workers of the searches, made first: a thread takes 0.2-10 ms to run (on a virtual
    // machine the CPU it goes to may have to be woken), and so they come up while the input is
    // read and checked, the outputs opened and the input stage runs. A run refused on its
    // input lets them go unused.
    if (stack_bytes_ > 0) set_default_thread_stack(stack_bytes_);
    std::unique_ptr<WorkerPool> workers;
    if (threads_ > 1) workers = std::make_unique<WorkerPool>(threads_ - 1, options_.pin_threads);

    // 1.-3. The file set.
    std::string NOMPRO = "gridex";
    NOMPRO.resize(kNameLength, ' ');
    std::string input_name = "GRIDEX.DAT";
    std::string listing_name = "GRIDEX.RES";
    std::string summary_name = "gridex.sum";
    const ResolvedName probe = resolve_name(dir_, "GRANULA.MEM");
    if (probe.kind == ResolvedName::Kind::Ambiguous) return ambiguous(probe, "GRANULA.MEM");
    const bool EXISTE = probe.kind != ResolvedName::Kind::Absent;
    if (EXISTE) {
      if (const int code = read_handover(NOMPRO)) return code;
      std::string FICENT = NOMPRO + ".gri", FICSOM = NOMPRO + ".grr", FICRES = NOMPRO + ".gro";
      input_name = file_name(FICENT);
      summary_name = file_name(FICSOM);
      listing_name = file_name(FICRES);
    }

    // The input data file, read whole and checked before any output is touched.
    // A name that holds a NUL names no file (and would be cut short by the system calls).
    if (input_name.find('\0') != std::string::npos) return no_input();
    const ResolvedName input = resolve_name(dir_, input_name);
    if (input.kind == ResolvedName::Kind::Ambiguous) return ambiguous(input, input_name);
    if (input.kind == ResolvedName::Kind::Absent) return no_input();
    const std::string shown_input = shown_name(input, input_name);
    ReadFile data = read_whole(input.path);
    if (!data.opened) {
      if (data.error == ENOENT || data.error == ENOTDIR) return no_input();
      const int code = no_input();
      diagnose("cannot open input data file " + in_quotes(shown_input) + data.why());
      return code;
    }
    if (!data.bytes) {
      diagnose("cannot read input data file " + in_quotes(shown_input) + data.why() +
               (data.error == EFBIG ? " (more than 64 MiB)" : ""));
      return kExitIo;
    }
    InputOutcome checked = read_input(shown_input, std::move(*data.bytes));
    if (!checked.input) {
      diagnose(checked.diagnostic);
      return kExitBadInput;
    }
    const RunInput& in = *checked.input;

    // The outputs, in the order the file set gives: the summary file first in hand-over mode.
    // Until the end they are temporaries: any return before it leaves the files as they were.
    listing_ = {"results listing", listing_name, false, {}};
    summary_ = {"summary file", summary_name, false, {}};
    Output* order[2] = {&listing_, &summary_};
    if (EXISTE) std::swap(order[0], order[1]);
    for (Output* out : order) {
      const ResolvedName r = resolve_name(dir_, out->shown);
      if (r.kind == ResolvedName::Kind::Ambiguous) return ambiguous(r, out->shown);
      out->shown = shown_name(r, out->shown);
      out->existed = r.kind != ResolvedName::Kind::Absent;
      if (const std::error_code ec = out->file.open(r.path)) {
        diagnose(std::string("cannot ") + (out->existed ? "rewrite " : "create ") + out->role +
                 " " + in_quotes(out->shown) + reason(ec.value()));
        return kExitIo;
      }
    }
    FileSink listing_sink(listing_.file.stream());
    FileSink summary_sink(summary_.file.stream());

    // 5. The banner. A console that cannot take it does not stop the run: the failure is
    // reported once the files are in place.
    VIN(console_, NOMPRO);
    banner_shown_ = true;

    // 6. Input stage with the run header; 7. search stage.
    SearchState S;
    PlanLimits lim;
    prepare_input(in, S, lim, listing_sink, summary_sink);
    if (const int code = check_outputs(listing_sink, summary_sink)) return code;
    ReportOutputs report{listing_sink, summary_sink};
    RefineHandover handover(report);
    SearchOptions search;
    search.threads = threads_;
    search.pin_threads = options_.pin_threads;
    search.force_parallel = options_.force_parallel;
    const bool complete = run_search_plan(in, lim, S, listing_sink, handover, &summary_sink, search,
                                          std::move(workers));
    if (const int code = check_outputs(listing_sink, summary_sink)) return code;
    if (!complete) return fail("the search stage ended early on a failed write");

    // 8. Close the results listing, then the summary file: both written out before either
    // replaces the file of an earlier run.
    const FileSink* sinks[2] = {&listing_sink, &summary_sink};
    Output* outs[2] = {&listing_, &summary_};
    for (int i = 0; i < 2; ++i) {
      if (const std::error_code ec = outs[i]->file.finish()) {
        const int err =
            sinks[i]->failed() && sinks[i]->error() != 0 ? sinks[i]->error() : ec.value();
        return fail("cannot write " + outs[i]->role + " " + in_quotes(outs[i]->shown) +
                    reason(err));
      }
    }
    for (Output* out : outs) {
      if (const std::error_code ec = out->file.commit()) {
        return fail("cannot replace " + out->role + " " + in_quotes(out->shown) +
                    " by the new one" + reason(ec.value()));
      }
    }

    // The console last: the files are complete whatever becomes of it.
    console_.finish();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (console_.failed() || !flushed) {
      const int err = console_.failed() ? console_.error() : errno;
      diagnose("cannot write the banner to the console" + reason(err) + "; the results listing " +
               in_quotes(listing_.shown) + " and the summary file " + in_quotes(summary_.shown) +
               " are complete");
      return kExitIo;
    }
    return 0;
  }

  // A std::bad_alloc that left go(): one line, and the temporaries go with this Run.
  int out_of_memory() noexcept {
    if (banner_shown_) console_.finish();
    report_out_of_memory(threads_);
    return kExitIo;
  }

  int internal_error(const char* what) { return fail(std::string("internal error: ") + what); }

 private:
  int no_input() {
    std::fflush(stdout);
    std::fwrite(kNoInput.data(), 1, kNoInput.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return kExitNoInput;
  }

  int ambiguous(const ResolvedName& r, std::string_view written) {
    std::string list;
    for (const std::string& m : r.matches) list += (list.empty() ? "" : ", ") + in_quotes(m);
    diagnose("several files match " + in_quotes(written) + " without regard to case (" + list +
             "); remove or rename all but one");
    return kExitIo;
  }

  // A failure after the outputs were opened: the banner's last line ended, one diagnostic;
  // the temporaries are removed with this Run.
  int fail(const std::string& text) {
    if (banner_shown_) console_.finish();
    diagnose(text);
    return kExitIo;
  }

  // NOMPRO from record 1, columns 1 to 40, of the hand-over file, up to a CR (a file whose
  // records end with CR alone is one record, and a CR is never part of a name). Returns 0, or
  // the exit status after the stop message (the record cannot be read) or a diagnostic.
  int read_handover(std::string& NOMPRO) {
    const ResolvedName r = resolve_name(dir_, "granula.mem");
    if (r.kind == ResolvedName::Kind::Ambiguous) return ambiguous(r, "granula.mem");
    if (r.kind == ResolvedName::Kind::Absent) return no_input();
    ReadFile f = read_whole(r.path);
    if (!f.bytes) {
      const int code = no_input();
      diagnose(std::string(f.opened ? "cannot read" : "cannot open") + " hand-over file " +
               in_quotes(shown_name(r, "granula.mem")) + f.why());
      return code;
    }
    static const Layout kName("A40");
    std::string name;
    RecordReader reader(std::move(*f.bytes));
    if (reader.read(kName, {&name}).status != ReadStatus::Done) return no_input();
    if (const std::size_t cr = name.find('\r'); cr != std::string::npos) name.erase(cr);
    name.resize(kNameLength, ' ');
    NOMPRO = name;
    return 0;
  }

  // After a stage: a failed sink ends the run with a diagnostic naming the file.
  int check_outputs(const FileSink& listing_sink, const FileSink& summary_sink) {
    const Output* bad = nullptr;
    const FileSink* sink = nullptr;
    if (listing_sink.failed() || std::ferror(listing_.file.stream())) {
      bad = &listing_;
      sink = &listing_sink;
    } else if (summary_sink.failed() || std::ferror(summary_.file.stream())) {
      bad = &summary_;
      sink = &summary_sink;
    }
    if (bad == nullptr) return 0;
    return fail("cannot write " + bad->role + " " + in_quotes(bad->shown) + reason(sink->error()));
  }

  std::filesystem::path dir_;
  DriverOptions options_;
  int threads_;              // search threads
  std::size_t stack_bytes_;  // their stack; 0: the system's default
  ConsoleSink console_;
  bool banner_shown_ = false;  // the console has been written to
  Output listing_, summary_;
};

}  // namespace

int run_driver(const DriverOptions& options) {
  try {
    Run run(options);
    try {
      return run.go();
    } catch (const std::bad_alloc&) {
      return run.out_of_memory();
    } catch (const std::exception& e) {
      return run.internal_error(e.what());
    }
  } catch (const std::bad_alloc&) {
    report_out_of_memory(std::max(options.threads, 1));
    return kExitIo;
  } catch (const std::exception& e) {
    diagnose(std::string("internal error: ") + e.what());
    return kExitIo;
  }
}

void report_out_of_memory(int threads) noexcept {
  // Formed and written without the heap: there may be none left.
  char limit_text[64] = "";
  if (const std::optional<std::uint64_t> limit = address_space_limit()) {
    std::snprintf(limit_text, sizeof limit_text, "address space limited to %llu MiB",
                  static_cast<unsigned long long>(*limit / kMiB));
  }
  char threads_text[48] = "";
  if (threads > 0) {
    std::snprintf(threads_text, sizeof threads_text, "%d search thread%s", threads,
                  threads == 1 ? "" : "s");
  }
  const bool any = limit_text[0] != 0 || threads_text[0] != 0;
  const bool both = limit_text[0] != 0 && threads_text[0] != 0;
  char line[320];
  const int n =
      std::snprintf(line, sizeof line,
                    "gridex: not enough memory for the run%s%s%s%s%s; the results "
                    "listing and the summary file are left as they were\n",
                    any ? " (" : "", limit_text, both ? ", " : "", threads_text, any ? ")" : "");
  std::fflush(stdout);
  if (n > 0) std::fwrite(line, 1, std::min(static_cast<std::size_t>(n), sizeof line - 1), stderr);
  std::fflush(stderr);
}

}  // namespace gridex
