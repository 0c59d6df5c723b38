// The program driver: the file set, the banner, the order of the stages, the exit status.
//
// The whole input data file is read and checked before any output file is opened, so that a
// run refused on its input leaves the results listing and the summary file of an earlier run
// as they were. The outputs are opened without truncation first and truncated only once both
// are open, so that a failure to open the second one does not empty the first.
#include "control/driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "control/banner.hpp"
#include "control/files.hpp"
#include "control/input.hpp"
#include "control/plan.hpp"
#include "records/layout.hpp"
#include "records/reader.hpp"
#include "records/writer.hpp"
#include "refine/affpar.hpp"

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

// A file read whole, up to kMaxFileBytes; without bytes when it cannot be opened or read (or
// is larger: EFBIG), error telling why.
struct ReadFile {
  std::optional<std::string> bytes;
  bool opened = false;  // false: could not be opened; true: opened, the read failed
  int error = 0;
};

ReadFile read_whole(const std::filesystem::path& path) {
  ReadFile out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  out.opened = true;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    out.error = EISDIR;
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

// One output file: opened without truncation, truncated when all outputs are open.
struct Output {
  std::string role;   // "results listing", "summary file"
  std::string shown;  // the name in diagnostics
  std::filesystem::path path;
  bool existed = false;
  int fd = -1;
  std::FILE* file = nullptr;
};

class Run {
 public:
  explicit Run(const DriverOptions& options)
      : dir_(options.directory), options_(options) {}

  int go() {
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
      const std::optional<std::string> name = handover_name();
      if (!name) return no_input();
      NOMPRO = *name;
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
      diagnose("cannot open input data file " + in_quotes(shown_input) + reason(data.error));
      return code;
    }
    if (!data.bytes) {
      diagnose("cannot read input data file " + in_quotes(shown_input) + reason(data.error) +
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
    Output listing{"results listing", listing_name, {}, false, -1, nullptr};
    Output summary{"summary file", summary_name, {}, false, -1, nullptr};
    Output* order[2] = {&listing, &summary};
    if (EXISTE) std::swap(order[0], order[1]);
    for (Output* out : order) {
      const ResolvedName r = resolve_name(dir_, out->shown);
      if (r.kind == ResolvedName::Kind::Ambiguous) {
        close_all(listing, summary, true);
        return ambiguous(r, out->shown);
      }
      out->path = r.path;
      out->shown = shown_name(r, out->shown);
      out->existed = r.kind != ResolvedName::Kind::Absent;
      if (!open_output(*out)) {
        const int err = errno;
        close_all(listing, summary, true);
        diagnose(std::string("cannot ") + (out->existed ? "rewrite " : "create ") + out->role +
                 " " + in_quotes(out->shown) + reason(err));
        return kExitIo;
      }
    }
    for (Output* out : order) {
      if (!start_output(*out)) {
        const int err = errno;
        close_all(listing, summary, false);
        diagnose("cannot rewrite " + out->role + " " + in_quotes(out->shown) + reason(err));
        return kExitIo;
      }
    }
    FileSink listing_sink(listing.file);
    FileSink summary_sink(summary.file);

    // 5. The banner.
    ConsoleSink console(stdout, console_is_utf8_from_environment());
    VIN(console, NOMPRO);
    if (console.failed()) {
      close_all(listing, summary, false);
      diagnose("cannot write the banner to the console" + reason(errno));
      return kExitIo;
    }

    // 6. Input stage with the run header; 7. search stage.
    SearchState S;
    PlanLimits lim;
    prepare_input(in, S, lim, listing_sink, summary_sink);
    if (const int code = check_outputs(console, listing, listing_sink, summary, summary_sink))
      return code;
    ReportOutputs report{listing_sink, summary_sink};
    RefineHandover handover(report);
    SearchOptions search;
    search.threads = options_.threads > 0 ? options_.threads : default_search_threads();
    search.pin_threads = options_.pin_threads;
    search.force_parallel = options_.force_parallel;
    const bool complete =
        run_search_plan(in, lim, S, listing_sink, handover, &summary_sink, search);
    if (const int code = check_outputs(console, listing, listing_sink, summary, summary_sink))
      return code;
    if (!complete) {
      console.finish();
      close_all(listing, summary, false);
      diagnose("the search stage ended early on a failed write");
      return kExitIo;
    }

    // 8. Close the results listing, then the summary file.
    console.finish();
    for (Output* out : {&listing, &summary}) {
      const int rc = std::fclose(out->file);
      out->file = nullptr;
      if (rc != 0) {
        const int err = errno;
        close_all(listing, summary, false);
        diagnose("cannot write " + out->role + " " + in_quotes(out->shown) + reason(err));
        return kExitIo;
      }
    }
    std::fflush(stdout);
    return 0;
  }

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

  // The problem name: record 1, columns 1 to 40, of the hand-over file; nullopt when it cannot
  // be read, which stops the run as for a missing input data file.
  std::optional<std::string> handover_name() {
    const ResolvedName r = resolve_name(dir_, "granula.mem");
    if (r.kind != ResolvedName::Kind::Exact && r.kind != ResolvedName::Kind::Folded) {
      return std::nullopt;
    }
    ReadFile f = read_whole(r.path);
    if (!f.bytes) return std::nullopt;
    static const Layout kName("A40");
    std::string name;
    RecordReader reader(std::move(*f.bytes));
    if (reader.read(kName, {&name}).status != ReadStatus::Done) return std::nullopt;
    name.resize(kNameLength, ' ');
    return name;
  }

  // Opens the output for writing without truncating it; errno tells why when it fails.
  static bool open_output(Output& out) {
    out.fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out.fd < 0) return false;
    struct stat st {};
    if (::fstat(out.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(out.fd);
      out.fd = -1;
      errno = EISDIR;
      return false;
    }
    return true;
  }

  // Empties a regular file (a device or a pipe is written as it is) and attaches a stream.
  static bool start_output(Output& out) {
    struct stat st {};
    if (::fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(out.fd, 0) != 0) {
      return false;
    }
    out.file = ::fdopen(out.fd, "wb");
    if (out.file == nullptr) return false;
    out.fd = -1;
    return true;
  }

  // Closes whatever is open; with remove_created, removes the outputs this run created.
  static void close_all(Output& a, Output& b, bool remove_created) {
    for (Output* out : {&a, &b}) {
      const bool was_open = out->fd >= 0 || out->file != nullptr;
      if (out->file != nullptr) std::fclose(out->file);
      if (out->fd >= 0) ::close(out->fd);
      out->file = nullptr;
      out->fd = -1;
      if (remove_created && was_open && !out->existed) ::unlink(out->path.c_str());
    }
  }

  // After a stage: a failed sink ends the run with a diagnostic naming the file.
  int check_outputs(ConsoleSink& console, Output& listing, const FileSink& listing_sink,
                    Output& summary, const FileSink& summary_sink) {
    const Output* bad = nullptr;
    if (listing_sink.failed() || std::ferror(listing.file))
      bad = &listing;
    else if (summary_sink.failed() || std::ferror(summary.file))
      bad = &summary;
    if (bad == nullptr) return 0;
    const int err = errno;
    console.finish();
    const std::string text =
        "cannot write " + bad->role + " " + in_quotes(bad->shown) + reason(err);
    close_all(listing, summary, false);
    diagnose(text);
    return kExitIo;
  }

  std::filesystem::path dir_;
  DriverOptions options_;
};

}  // namespace

int run_driver(const DriverOptions& options) {
  try {
    return Run(options).go();
  } catch (const std::exception& e) {
    diagnose(std::string("internal error: ") + e.what());
    return kExitIo;
  }
}

}  // namespace gridex
