#include "index/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/driver.hpp"
#include "control/files.hpp"
#include "control/memory.hpp"
#include "control/plan.hpp"
#include "index/input_error.hpp"
#include "index/peak_search.hpp"
#include "index/peaks.hpp"
#include "index/problem.hpp"
#include "index/profile.hpp"
#include "index/render_cif.hpp"
#include "index/render_console.hpp"
#include "index/render_html.hpp"
#include "index/render_json.hpp"
#include "index/run.hpp"
#include "index/text.hpp"

#ifndef GRIDEX_VERSION
#define GRIDEX_VERSION "0"
#endif

namespace gridex::index {
namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0, kRefused = 2, kWriteFailed = 3, kInterrupted = 130;

// Far beyond any CPU count; a larger --threads is a slip that would have the run make that
// many spinning workers (a hundred thousand took minutes on a run of a fraction of a second).
constexpr int kMaxThreads = 1024;

// What a run of the front end reserves under a limit on the address space: more than the
// classic program, the more the more its searches speculate (each slot of the parallel scan's
// ring keeps the edges its speculation recorded). The budget is above the least limit at
// which the heaviest shared case completes, for every thread count (bench/FIGURES.md): under a
// limit a run takes fewer threads and completes.
constexpr ThreadBudget kIndexBudget{48 * kMiB, 20 * kMiB};

struct Options {
  std::vector<std::string> files;
  std::string wavelength = "Cu";
  bool wavelength_given = false;
  std::string columns;
  double error = 0.03;
  std::optional<int> lines;
  IndexOptions index;
  std::string beta;
  std::string systems;
  std::string json, html, out_dir, classic_dir, cif, cif_all, peaks_out;
  bool profile = false, peak_list = false;  // --profile, --peaks
  bool peaks_only = false;                  // --peaks-only: the peak search, no indexing
  std::optional<double> ka2_ratio;
  bool quiet = false;
  int threads = 0;
};

std::optional<System> system_named(std::string n) {
  // Blanks around a name, and its case, do not matter (as for anodes and column headers).
  const auto b = n.find_first_not_of(" \t");
  const auto e = n.find_last_not_of(" \t");
  n = b == std::string::npos ? std::string() : n.substr(b, e - b + 1);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, System> kNames[] = {
      {"cubic", System::Cubic},           {"tetragonal", System::Tetragonal},
      {"hexagonal", System::Hexagonal},   {"orthorhombic", System::Orthorhombic},
      {"monoclinic", System::Monoclinic}, {"triclinic", System::Triclinic}};
  for (const auto& [name, s] : kNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// One number of an option's list, the whole text or nothing (std::stod would take "95x" as 95
// and answer "abc" with its own name for a message).
double option_number(const char* option, const std::string& text) {
  double v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  while (b != e && *b == ' ') ++b;
  while (e != b && e[-1] == ' ') --e;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (b == e || r.ptr != e || r.ec != std::errc()) {
    throw InputError(std::string(option) + ": cannot read \"" + shown_text(text) +
                     "\" as a number");
  }
  return v;
}

std::string read_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A loop of links or a folder closed to search is not a missing file: say what it is.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw InputError(path.string() + ": " + ec.message());
  }
  if (ec || !fs::exists(status)) throw InputError(path.string() + ": no such file");
  if (!fs::is_regular_file(status)) throw InputError(path.string() + ": not a regular file");
  if (fs::file_size(path, ec) > kMaxInputBytes) {
    throw InputError(path.string() + ": larger than " + std::to_string(kMaxInputBytes >> 20) +
                     " MiB, not a peak list");
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) throw InputError(path.string() + ": cannot be read");
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Redraws one line on stderr, at most five times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool on) : on_(on) {}
  void show(const RunProgress& p) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    char buf[200];
    std::snprintf(buf, sizeof buf, "\r[%s] %s %.0f-%.0f A^3 %3.0f%%  %d cells  %.1f s\033[K",
                  p.step.c_str(), system_name(p.system), p.vmin, p.vmax, 100 * p.share, p.settings,
                  p.seconds);
    std::fputs(buf, stderr);
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// The problem of one input, `bytes` read from (or shown as) `file`. Throws InputError.
// The radiation of a profile: --wavelength (an anode's name is its doublet, a number a
// monochromatic beam), else the file's, else Cu's doublet; --ka2-ratio over either.
Radiation profile_radiation(const Options& o, const Profile& profile) {
  Radiation r;
  if (o.wavelength_given) {
    if (const auto doublet = anode_doublet(o.wavelength)) {
      r.ka1 = doublet->first;
      r.ka2 = doublet->second;
      r.ratio = 0.5;
    } else {
      r.ka1 = parse_wavelength(o.wavelength);
    }
    r.origin = "given";
  } else if (profile.radiation) {
    r = *profile.radiation;
  } else {
    const auto cu = anode_doublet("Cu");
    r.ka1 = cu->first;
    r.ka2 = cu->second;
    r.ratio = 0.5;
    r.origin = "default: Cu K-alpha1 + K-alpha2";
  }
  if (o.ka2_ratio) {
    if (r.ka2 <= 0) {
      throw InputError("--ka2-ratio: the beam is monochromatic (" +
                       std::string(o.wavelength_given ? "--wavelength is a number or an anode's Ka1"
                                                      : "the file's radiation") +
                       "); give --wavelength Cu (or another anode) for a Ka1 + Ka2 doublet");
    }
    r.ratio = *o.ka2_ratio;
    r.origin += r.origin == "given" ? "" : ", ratio given";
  }
  return r;
}

// The problem of one input, `bytes` read from (or shown as) `file`. Throws InputError.
Problem read_problem(const Options& o, const std::string& file, const std::string& bytes,
                     PeakList& peaks) {
  PeakReadOptions ro;
  if (!o.columns.empty()) ro.columns = split(o.columns, ',');
  ro.wavelength = parse_wavelength(o.wavelength);
  ro.default_error_2theta = o.error;
  ro.lines = o.lines;
  const InputKind kind = o.profile     ? InputKind::Profile
                         : o.peak_list ? InputKind::Peaks
                                       : InputKind::Guess;
  std::optional<PeakSearchReport> search;
  if (const std::optional<Profile> profile = read_profile(file, bytes, kind)) {
    PeakSearchOptions so;
    so.radiation = profile_radiation(o, *profile);
    so.systematic_error = o.error;
    search = search_peaks(*profile, so);
    std::vector<PeakPosition> found;
    for (const FoundPeak& f : search->peaks) {
      if (f.left_out.empty()) found.push_back({f.two_theta, f.error, f.intensity});
    }
    peaks = peak_list_of(file, found, so.radiation.ka1, ro);
    peaks.title = profile->title;
    for (const std::string& n : profile->notes) peaks.notes.insert(peaks.notes.begin(), n);
  } else {
    if (o.ka2_ratio) throw InputError("--ka2-ratio: " + file + " is a peak list, not a profile");
    peaks = read_peaks(file, bytes, ro);
  }
  Problem problem = make_problem(file, peaks.title, peaks.wavelength, peaks.lines, peaks.notes,
                                 peaks.has_intensity, o.index);
  problem.read_lines = peaks.read_lines;
  // Where the wavelength came from, which make_problem cannot tell.
  for (RunSetting& st : problem.settings) {
    if (st.name != "wavelength") continue;
    st.origin = search               ? search->radiation.origin
                : peaks.classic      ? "the input data file's"
                : o.wavelength_given ? "given"
                                     : "default: Cu K-alpha1";
    if (search && search->radiation.ka2 > 0) {
      st.value += " (K-alpha1; K-alpha2 " + fixed(search->radiation.ka2, 5) + " A, ratio " +
                  fixed(search->radiation.ratio, 3) + ", fitted)";
    }
    st.derived = false;
  }
  problem.profile = std::move(search);
  return problem;
}

// The peaks found in a profile as a peak list the front end reads back.
std::string peak_list_text(const Problem& p) {
  std::string out = "# peaks found in " + printable_text(p.input_file) + " (K-alpha1, " +
                    fixed(p.wavelength, 5) + " A); left-out peaks are commented\n";
  out += "two_theta,error,intensity,fwhm\n";
  for (const FoundPeak& f : p.profile->peaks) {
    if (!f.left_out.empty()) out += "# " + f.left_out + ": ";
    out += fixed(f.two_theta, 4) + "," + fixed(f.error, 4) + "," + fixed(f.intensity, 1) + "," +
           fixed(f.fwhm, 4) + "\n";
  }
  return out;
}

// The searches of a run ran out of memory: nothing of the run was shown or written, and it
// can be made again with fewer threads.
struct SearchOutOfMemory {};

// One peak list: read, run, render, write. Returns its exit status.
int index_one(const Options& o, const std::string& file, const std::atomic<bool>& stop, bool many) {
  PeakList peaks;
  Problem problem;
  try {
    const std::string bytes = read_file(file);
    problem = read_problem(o, file, bytes, peaks);
    if (!o.classic_dir.empty()) {
      if (!peaks.classic) throw InputError(file + ": --classic needs a classic input data file");
      const fs::path dir(o.classic_dir);
      std::error_code ec;
      fs::create_directories(dir, ec);
      const fs::path dat = dir / "GRIDEX.DAT";
      if (fs::exists(dat) && read_file(dat) != bytes) {
        throw InputError((dir / "GRIDEX.DAT").string() +
                         ": exists and differs from the input; --classic would overwrite it");
      }
      if (!fs::exists(dat)) {
        if (const std::error_code wec = write_file_atomically(dat, bytes)) {
          std::cerr << "gridex-index: " << dat.string() << ": cannot write: " << wec.message()
                    << '\n';
          return kWriteFailed;
        }
      }
      DriverOptions d;
      d.directory = dir;
      d.threads = o.threads;
      const int rc = run_driver(d);
      if (rc != 0) return rc == 2 ? kRefused : kWriteFailed;
    }
  } catch (const InputError& e) {
    std::cerr << "gridex-index: " << e.what() << '\n';
    return kRefused;
  }
  if (o.peaks_only) {
    if (!problem.profile) {
      std::cerr << "gridex-index: --peaks-only: " << file << " is a peak list, not a profile\n";
      return kRefused;
    }
    RunReport report;
    report.program_version = program_version();
    report.input_file = problem.input_file;
    report.title = problem.title;
    report.wavelength = problem.wavelength;
    report.peaks = problem.peaks;
    report.notes = problem.notes;
    report.profile = problem.profile;
    report.read_lines = problem.read_lines;
    if (many) std::cout << "== " << file << '\n';
    render_peak_search(report, std::cout);
    std::cout.flush();
    int status = std::cout ? kDone : kWriteFailed;
    if (!o.json.empty()) {
      if (const std::error_code ec = write_file_atomically(o.json, render_json(report))) {
        std::cerr << "gridex-index: " << o.json << ": cannot write: " << ec.message() << '\n';
        status = kWriteFailed;
      }
    }
    if (!o.peaks_out.empty()) {
      if (const std::error_code ec = write_file_atomically(o.peaks_out, peak_list_text(problem))) {
        std::cerr << "gridex-index: " << o.peaks_out << ": cannot write: " << ec.message() << '\n';
        status = kWriteFailed;
      }
    }
    return status;
  }
  ProgressLine line(!o.quiet && isatty(STDERR_FILENO) != 0);
  RunControl control;
  control.threads = o.threads;
  control.pin_threads = true;
  control.stop = &stop;
  control.progress = [&](const RunProgress& p) { line.show(p); };
  RunReport report;
  try {
    report = run_index(problem, control);
  } catch (const std::bad_alloc&) {
    throw SearchOutOfMemory{};
  }
  line.clear();
  report.program_version = program_version();
  if (many) std::cout << "== " << file << '\n';
  render_console(report, std::cout);
  std::cout.flush();
  // Without --json the console is the only result: a full disk or a closed output is a
  // failure, as for any other output (the files are still written).
  const bool console_failed = !std::cout;
  if (console_failed) {
    std::cerr << "gridex-index: standard output: cannot write the results\n";
    std::cout.clear();
  }

  std::vector<std::pair<fs::path, std::string>> outputs;
  const std::string stem = fs::path(file).stem().string();
  if (!o.json.empty()) outputs.emplace_back(o.json, render_json(report));
  if (!o.peaks_out.empty()) {
    if (!problem.profile) {
      std::cerr << "gridex-index: " << o.peaks_out << ": not written: " << file
                << " is a peak list, not a profile\n";
    } else {
      outputs.emplace_back(o.peaks_out, peak_list_text(problem));
    }
  }
  if (!o.html.empty()) outputs.emplace_back(o.html, render_html(report));
  if (!o.cif.empty()) {
    if (report.lattices.empty()) {
      std::cerr << "gridex-index: " << o.cif << ": not written: no lattice was found\n";
    } else {
      outputs.emplace_back(o.cif, render_cif(report, 0));
    }
  }
  if (!o.cif_all.empty()) {
    for (std::size_t i = 0; i < report.lattices.size(); ++i) {
      outputs.emplace_back(fs::path(o.cif_all) / (stem + "-lattice-" +
                                                  std::to_string(report.lattices[i].rank) + ".cif"),
                           render_cif(report, i));
    }
  }
  if (!o.out_dir.empty()) {
    outputs.emplace_back(fs::path(o.out_dir) / (stem + ".json"), render_json(report));
    outputs.emplace_back(fs::path(o.out_dir) / (stem + ".html"), render_html(report));
  }
  int status = report.complete ? (console_failed ? kWriteFailed : kDone) : kInterrupted;
  for (auto [path, text] : outputs) {
    std::error_code ec;
    // An interrupted run never replaces a file: an earlier complete result stays, and the
    // incomplete one goes beside it.
    if (!report.complete && fs::exists(path, ec)) {
      const fs::path beside = path.string() + ".incomplete";
      std::cerr << "gridex-index: " << path.string()
                << " exists: the interrupted run's results are written to " << beside.string()
                << '\n';
      path = beside;
    }
    if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
    if (!ec) ec = write_file_atomically(path, text);
    if (ec) {
      std::cerr << "gridex-index: " << path.string() << ": cannot write: " << ec.message() << '\n';
      if (status != kInterrupted) status = kWriteFailed;
    }
  }
  return status;
}

}  // namespace

const char* program_version() noexcept {
  return GRIDEX_VERSION;
}

constexpr const char* kAbout =
    "gridex-index: indexes an X-ray powder diffraction pattern from its peak positions by "
    "successive dichotomy. Gives the distinct lattices that index the lines, ranked by M20.";

// The command line's options, with their help texts and defaults: one list for the main and
// for the library's callers.
void add_options(CLI::App& app, Options& o) {
  app.add_option("PEAKS", o.files,
                 "peak lists (2theta, intensity... columns; see --columns) or classic input "
                 "data files; each is indexed in turn")
      ->required();
  app.add_option("--wavelength,-w", o.wavelength,
                 "wavelength in A, or an anode: Cu Co Mo Cr Fe Ag (their K-alpha1)")
      ->capture_default_str();
  app.add_flag("--profile", o.profile,
               "read the input as a measured profile (2theta, counts) and search it for peaks "
               "(default: told by the content)");
  app.add_flag("--peaks", o.peak_list, "read the input as a peak list, one peak a line");
  app.add_option("--ka2-ratio", o.ka2_ratio,
                 "a profile's I(K-alpha2)/I(K-alpha1) (default: the file's, else 0.5)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("--peaks-only", o.peaks_only,
               "search a profile for peaks and list them (and --peaks-out), without indexing");
  app.add_option("--peaks-out", o.peaks_out,
                 "write the peaks found in a profile as a peak list to this file");
  app.add_option("--columns", o.columns,
                 "the columns of a list without a header line, comma separated: two_theta, d, "
                 "q, error, intensity (default: two_theta then intensity)");
  app.add_option("--error", o.error,
                 "2theta error of every line when the list has none; for a profile, the "
                 "instrument's systematic error, with each peak's fitted one (deg)")
      ->capture_default_str();
  app.add_option("--lines", o.lines,
                 "lines indexed: the lowest-angle ones, 5 to 50 (default 20; a classic file's "
                 "own count)");
  app.add_option("--formula-weight", o.index.formula_weight, "g/mol: with --density, Z ranges");
  app.add_option("--density", o.index.density, "g/cm^3");
  app.add_option("--density-error", o.index.density_error, "g/cm^3 (default 10 % of --density)");
  app.add_option("--max-edge", o.index.max_edge, "longest cell edge (A; default derived)");
  app.add_option("--min-edge", o.index.min_edge, "shortest cell edge (A; default derived)");
  app.add_option("--max-volume", o.index.max_volume, "largest cell volume (A^3; default derived)");
  app.add_option("--beta", o.beta, "monoclinic beta range MIN,MAX in degrees (default 90,125)");
  app.add_option("--systems", o.systems,
                 "systems searched, comma separated: cubic, tetragonal, hexagonal, "
                 "orthorhombic, monoclinic, triclinic (default: all but triclinic, then "
                 "triclinic when none convinces)");
  app.add_flag("--first-range", o.index.first_range,
               "stop after the first volume range in which a cell is found");
  app.add_option("--max-unindexed", o.index.max_unindexed,
                 "lines a cell may leave unindexed, 0 to 3 (default: the strategy)");
  app.add_option("--zero-shift", o.index.zero_shift,
                 "largest zero-point shift allowed and refined, degrees 2theta (default: the "
                 "strategy)");
  app.add_option("--json", o.json, "write the results as JSON to this file");
  app.add_option("--html", o.html, "write the report as one HTML page to this file");
  app.add_option("--cif", o.cif,
                 "write the best lattice as a CIF file (cell, suggested space group, lines)");
  app.add_option("--cif-all", o.cif_all,
                 "write every lattice as DIR/<input name>-lattice-<rank>.cif");
  app.add_option("-o,--output-dir", o.out_dir, "write DIR/<input name>.json and .html");
  app.add_option("--classic", o.classic_dir,
                 "for a classic input data file, also write the classic listing and summary "
                 "file into this directory");
  app.add_option(
      "--threads", o.threads,
      "search threads, 0 to " + std::to_string(kMaxThreads) + " (default 0: every CPU allowed)");
  app.add_flag("--quiet,-q", o.quiet, "no progress line");
}

// An output that cannot be written, found before the search: status 3, as for a write that
// fails after it.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The nearest folder of `p` that exists (p's own folder, or the one its folders would be
// made in).
fs::path existing_folder(const fs::path& p) {
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::error_code ec;
  while (!fs::exists(dir, ec)) {
    if (!dir.has_parent_path() || dir == dir.parent_path()) return fs::path(".");
    dir = dir.parent_path();
  }
  return dir;
}

// Whether a and b name one file (both may not exist yet).
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Refuses, before any search, outputs that would destroy data or could not be written: an
// empty name, an input of the run, two outputs of one name, a folder where a file goes, a
// file where a folder goes, a folder that cannot be written.
void check_outputs(const Options& o) {
  struct Out {
    const char* option;
    const std::string* path;
    bool folder;
  };
  const Out outs[] = {{"--json", &o.json, false},
                      {"--html", &o.html, false},
                      {"--cif", &o.cif, false},
                      {"--cif-all", &o.cif_all, true},
                      {"--peaks-out", &o.peaks_out, false},
                      {"-o", &o.out_dir, true},
                      {"--classic", &o.classic_dir, true}};
  std::vector<std::pair<const char*, fs::path>> files;
  for (const Out& x : outs) {
    if (x.path->empty()) continue;
    const fs::path p(*x.path);
    std::error_code ec;
    const bool exists = fs::exists(p, ec);
    if (!x.folder && (x.path->back() == '/' || (exists && fs::is_directory(p, ec)))) {
      throw InputError(std::string(x.option) + ": " + shown_text(*x.path) +
                       " is a folder; a file name is expected");
    }
    if (x.folder && exists && !fs::is_directory(p, ec)) {
      throw InputError(std::string(x.option) + ": " + shown_text(*x.path) +
                       " is a file; a folder is expected");
    }
    const fs::path dir = x.folder && exists ? p : existing_folder(p);
    if (!fs::is_directory(dir, ec)) {
      throw InputError(std::string(x.option) + ": " + shown_text(dir.string()) +
                       " is a file, not a folder");
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
      throw OutputError(std::string(x.option) + ": " + shown_text(*x.path) + ": cannot write in " +
                        shown_text(dir.string()) + ": " + std::strerror(errno));
    }
    if (!x.folder) files.emplace_back(x.option, p);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const std::string& in : o.files) {
      if (same_file(files[i].second, in)) {
        throw InputError(std::string(files[i].first) + ": " + shown_text(in) +
                         " is an input of this run; it would be overwritten");
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (same_file(files[i].second, files[j].second)) {
        throw InputError(std::string(files[j].first) + " and " + files[i].first +
                         " would both write " + shown_text(files[i].second.string()));
      }
    }
  }
}

// An option given an empty value (--json '', --threads ''), which CLI11 takes as not given
// or as 0. Throws InputError.
void check_given_values(const CLI::App& app) {
  for (const char* name :
       {"--json", "--html", "--cif", "--cif-all", "--output-dir", "--classic", "--peaks-out",
        "--threads", "--wavelength", "--columns", "--beta", "--systems"}) {
    const CLI::Option* opt = app.get_option_no_throw(name);
    if (opt && opt->count() > 0 && opt->as<std::string>().empty()) {
      throw InputError(std::string(name) + ": an empty value; expected " +
                       (std::string_view(name) == "--threads" ? "a number" : "a name or a value"));
    }
  }
}

// Checks and converts what CLI11 took as text. Throws InputError (or CLI11's errors).
void check_options(Options& o) {
  if (!o.beta.empty()) {
    const auto parts = split(o.beta, ',');
    if (parts.size() != 2) throw InputError("--beta: expected MIN,MAX in degrees");
    o.index.beta_min = option_number("--beta", parts[0]);
    o.index.beta_max = option_number("--beta", parts[1]);
  }
  if (!o.systems.empty()) {
    std::vector<System> list;
    for (const std::string& n : split(o.systems, ',')) {
      const auto s = system_named(n);
      if (!s) throw InputError("--systems: no system \"" + shown_text(n) + "\"");
      list.push_back(*s);
    }
    o.index.systems = list;
  }
  if (o.lines && (*o.lines < 5 || *o.lines > 50)) {
    throw InputError("--lines: expected 5 to 50");
  }
  if (o.threads < 0 || o.threads > kMaxThreads) {
    throw InputError("--threads: expected 0 (every CPU allowed) to " + std::to_string(kMaxThreads) +
                     ", not " + std::to_string(o.threads));
  }
  if ((o.files.size() > 1) &&
      (!o.json.empty() || !o.html.empty() || !o.cif.empty() || !o.peaks_out.empty())) {
    throw InputError(
        "--json, --html, --cif and --peaks-out take one input; with several, use -o DIR");
  }
  if (o.profile && o.peak_list) throw InputError("--profile and --peaks: give one of them");
  if (!o.out_dir.empty()) {
    std::map<std::string, std::string> seen;
    for (const std::string& f : o.files) {
      const std::string stem = fs::path(f).stem().string();
      if (!seen.emplace(stem, f).second) {
        throw InputError("-o: " + seen[stem] + " and " + f + " would both write " + stem + ".json");
      }
    }
  }
}

namespace {
bool output_option(const std::string& name) {
  return name == "json" || name == "html" || name == "output-dir" || name == "classic" ||
         name == "cif" || name == "cif-all" || name == "peaks-out" || name == "peaks-only" ||
         name == "quiet" || name == "help" || name == "version";
}
}  // namespace

PreparedRun prepare_run(const std::vector<std::string>& options, const std::string& input,
                        const std::string* text) {
  CLI::App app{kAbout, "gridex-index"};
  Options o;
  add_options(app, o);
  std::vector<std::string> words{"gridex-index"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back("--");
  words.push_back(input);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    throw InputError(e.what());
  }
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->count() > 0 && !opt->get_lnames().empty() &&
        output_option(opt->get_lnames().front())) {
      throw InputError("--" + opt->get_lnames().front() +
                       ": not taken here (the caller renders the report)");
    }
  }
  o.wavelength_given = app.count("--wavelength") > 0;
  check_given_values(app);
  check_options(o);
  PreparedRun run;
  PeakList peaks;
  run.problem = read_problem(o, input, text ? *text : read_file(input), peaks);
  run.threads = o.threads;
  return run;
}

std::vector<OptionHelp> option_help() {
  CLI::App app{kAbout, "gridex-index"};
  Options o;
  add_options(app, o);
  std::vector<OptionHelp> out;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_lnames().empty() || output_option(opt->get_lnames().front())) continue;
    out.push_back({opt->get_lnames().front(), opt->get_description(), opt->get_default_str(),
                   opt->get_expected_max() == 0});
  }
  return out;
}

int run_cli(int argc, char** argv, const std::atomic<bool>& stop) {
  CLI::App app{kAbout, "gridex-index"};
  Options o;
  add_options(app, o);
  app.set_version_flag("--version,-V", std::string("gridex-index ") + GRIDEX_VERSION);
  try {
    app.parse(argc, argv);
    o.wavelength_given = app.count("--wavelength") > 0;
  } catch (const CLI::ParseError& e) {
    // --help and --version print what they were asked for; a refusal is one line, as every
    // other refusal of the program, rather than CLI11's two.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kDone : kRefused;
    std::string what = e.what();
    // CLI11's words for an option given twice.
    const auto twice = what.find(": At Most 1 required but received");
    if (twice != std::string::npos) what = what.substr(0, twice) + ": given more than once";
    std::cerr << "gridex-index: " << what << " (see --help)\n";
    return kRefused;
  }
  try {
    check_given_values(app);
    check_options(o);
    check_outputs(o);
  } catch (const OutputError& e) {
    std::cerr << "gridex-index: " << e.what() << '\n';
    return kWriteFailed;
  } catch (const std::exception& e) {
    std::cerr << "gridex-index: " << e.what() << '\n';
    return kRefused;
  }
  // Under a limit on the address space (ulimit -v, or a data limit), as many threads as fit,
  // with the process set up for them as the classic program's main sets it up: fifteen threads
  // with the system's stacks and malloc arenas reserved about 1 GB, and a thread the system
  // then refused ended the run with status 134.
  const std::optional<std::uint64_t> limit = address_space_limit();
  const int threads = search_threads(o.threads);
  if (limit) {
    const ThreadFit fit = fit_threads(threads, limit, kIndexBudget);
    limit_malloc_arenas(fit.malloc_arenas);
    set_default_thread_stack(fit.stack_bytes);
    o.threads = fit.threads;
  }
  const int fitted = o.threads > 0 ? o.threads : threads;
  if (limit && fitted < threads) {
    std::cerr << "gridex-index: " << fitted << " search thread" << (fitted == 1 ? "" : "s")
              << " of " << threads << " fit in the address space limit of " << *limit / kMiB
              << " MiB\n";
  }
  const auto out_of_memory = [&](const std::string& f, int used, const char* what) {
    std::cerr << "gridex-index: " << shown_text(f) << ": not enough memory for the run (" << used
              << " search thread" << (used == 1 ? "" : "s")
              << (limit ? ", address space limited to " + std::to_string(*limit / kMiB) + " MiB"
                        : std::string())
              << "); " << what << '\n';
  };
  int status = kDone;
  for (const std::string& f : o.files) {
    int rc = kDone;
    Options run = o;
    run.threads = fitted;
    for (;;) {
      try {
        rc = index_one(run, f, stop, o.files.size() > 1);
      } catch (const SearchOutOfMemory&) {
        // The searches keep more the more threads speculate: the run is made again with half
        // as many, down to one, before it is given up.
        if (run.threads > 1) {
          const int fewer = run.threads / 2;
          std::cerr << "gridex-index: " << shown_text(f) << ": not enough memory with "
                    << run.threads << " search threads; searching again with " << fewer << '\n';
          run.threads = fewer;
          continue;
        }
        out_of_memory(f, 1, "nothing written for it");
        rc = kWriteFailed;
      } catch (const std::bad_alloc&) {
        // Its outputs are written whole or not at all: those of an earlier run stay as they were.
        // The console may have been written already (the failure came in rendering a file).
        out_of_memory(f, run.threads, "no file written for it");
        rc = kWriteFailed;
      }
      break;
    }
    if (rc == kInterrupted) return kInterrupted;
    status = std::max(status, rc);
  }
  return status;
}

}  // namespace gridex::index
