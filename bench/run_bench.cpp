// Whole indexing runs of the data cases, from the input data file to the listing, with one
// thread and with every CPU the process may use, by the classic program (Run/) and by the
// front end's default run (FrontEnd/); and, as the yardstick of the machine, as many
// one-thread runs at once as there are CPUs (threads of this process, each in a directory of
// its own; IndependentFrontEnd/ for the front end): N × (one-thread time) / (their time) is
// the most that N CPUs give here for work that needs no coordination at all.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/driver.hpp"
#include "control/plan.hpp"
#include "index/peaks.hpp"
#include "index/problem.hpp"
#include "index/run.hpp"
#include "search/pool.hpp"

namespace {

namespace fs = std::filesystem;

// A new scratch directory holding the input data file of the case; empty when none can be made.
fs::path case_dir(const std::string& name) {
  std::string tmpl = (fs::temp_directory_path() / "gridex-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  const fs::path dir = tmpl;
  fs::copy_file(fs::path(GRIDEX_DATA_DIR) / name / "GRIDEX.DAT", dir / "GRIDEX.DAT");
  return dir;
}

void run_case(benchmark::State& st, const std::string& name, int threads) {
  const fs::path dir = case_dir(name);
  if (dir.empty()) {
    st.SkipWithError("mkdtemp failed");
    return;
  }
  gridex::DriverOptions opt;
  opt.directory = dir;
  opt.threads = threads;
  for (auto _ : st) {
    if (gridex::run_driver(opt) != 0) st.SkipWithError("run failed");
  }
  st.counters["threads"] = threads;
  fs::remove_all(dir);
}

// The bytes of a case's file; nullopt when it cannot be read.
std::optional<std::string> case_file(const std::string& name, const char* file) {
  std::FILE* f = std::fopen((fs::path(GRIDEX_DATA_DIR) / name / file).c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// The front end on the case (derived limits, every volume range, the strategy unless
// `options` fix it), its classic file or its peak list read as the front end reads them; no
// output written.
void run_front_end(benchmark::State& st, const std::string& name, int threads,
                   const char* file = "GRIDEX.DAT", gridex::index::IndexOptions options = {}) {
  namespace gi = gridex::index;
  const std::optional<std::string> bytes = case_file(name, file);
  if (!bytes) {
    st.SkipWithError("no input");
    return;
  }
  const gi::PeakList peaks = gi::read_peaks(file, *bytes, {});
  const gi::Problem p = gi::make_problem(name, peaks.title, peaks.wavelength, peaks.lines,
                                         peaks.notes, peaks.has_intensity, options);
  gi::RunControl control;
  control.threads = threads;
  std::size_t lattices = 0;
  for (auto _ : st) lattices = gi::run_index(p, control).lattices.size();
  st.counters["threads"] = threads;
  st.counters["lattices"] = static_cast<double>(lattices);
}

// n one-thread front-end runs of the case at once: the yardstick of the front end's runs.
void run_front_end_independent(benchmark::State& st, const std::string& name, int n) {
  namespace gi = gridex::index;
  const std::optional<std::string> bytes = case_file(name, "GRIDEX.DAT");
  if (!bytes) {
    st.SkipWithError("no input");
    return;
  }
  const gi::PeakList peaks = gi::read_peaks("GRIDEX.DAT", *bytes, {});
  const gi::Problem p = gi::make_problem(name, peaks.title, peaks.wavelength, peaks.lines,
                                         peaks.notes, peaks.has_intensity, {});
  for (auto _ : st) {
    std::vector<std::thread> runs;
    for (int i = 0; i < n; ++i) {
      runs.emplace_back([&p] {
        gi::RunControl control;
        control.threads = 1;
        benchmark::DoNotOptimize(gi::run_index(p, control).lattices.size());
      });
    }
    for (std::thread& t : runs) t.join();
  }
  st.counters["runs"] = n;
}

// n one-thread runs of the case at once.
void run_independent(benchmark::State& st, const std::string& name, int n) {
  std::vector<fs::path> dirs;
  for (int i = 0; i < n; ++i) {
    const fs::path dir = case_dir(name);
    if (dir.empty()) {
      st.SkipWithError("mkdtemp failed");
      for (const fs::path& d : dirs) fs::remove_all(d);
      return;
    }
    dirs.push_back(dir);
  }
  for (auto _ : st) {
    std::atomic<int> failed{0};
    std::vector<std::thread> runs;
    for (const fs::path& d : dirs) {
      runs.emplace_back([&failed, d] {
        gridex::DriverOptions opt;
        opt.directory = d;
        opt.threads = 1;
        if (gridex::run_driver(opt) != 0) ++failed;
      });
    }
    for (std::thread& t : runs) t.join();
    if (failed != 0) st.SkipWithError("run failed");
  }
  st.counters["runs"] = n;
  for (const fs::path& d : dirs) fs::remove_all(d);
}

void register_all() {
  // Runs of a few tens of milliseconds are repeated for a second or two, so that one unlucky
  // run on a shared host does not make the figure; the long ones run once.
  constexpr double kMinTime = 2.0;  // s
  auto add = [](const std::string& title, auto run) {
    benchmark::RegisterBenchmark(title.c_str(), run)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kMinTime)
        ->UseRealTime();
  };
  const int all = gridex::default_search_threads();
  for (const char* name : {"jadeite-wide", "fe2o9p2h4-wide", "catio3-wide", "disilane-p21c",
                           "organic-clo3-pbca", "jadeite", "ni3sn2-cmcm"}) {
    const std::string n = name;
    for (int t : {1, all}) {
      add("Run/" + n + "/threads:" + std::to_string(t),
          [name, t](benchmark::State& st) { run_case(st, name, t); });
    }
    for (int t : {1, all}) {
      add("FrontEnd/" + n + "/threads:" + std::to_string(t),
          [name, t](benchmark::State& st) { run_front_end(st, name, t); });
    }
    if (all > 1) {
      add("Independent/" + n + "/runs:" + std::to_string(all),
          [name, all](benchmark::State& st) { run_independent(st, name, all); });
      add("IndependentFrontEnd/" + n + "/runs:" + std::to_string(all),
          [name, all](benchmark::State& st) { run_front_end_independent(st, name, all); });
    }
  }
}

// Imperfect patterns, default strategy against the options that match what was done to them
// (as many unindexed lines as impurity lines, a zero shift 0.03 deg beyond the one added); and
// what unindexed lines cost: the monoclinic search of jadeite-wide (V 402 A^3) up to 800 A^3
// with K = 0, 1, 2 lines allowed unindexed.
void register_imperfect() {
  namespace gi = gridex::index;
  const int all = gridex::default_search_threads();
  struct Imperfect {
    const char* name;
    std::optional<int> max_unindexed;
    std::optional<double> zero_shift;
  };
  const Imperfect cases[] = {
      {"imperfect/nacl-impurity1", 1, {}},          {"imperfect/lifepo4-impurity2", 2, {}},
      {"imperfect/catio3-impurity-zero", 1, 0.08},  {"imperfect/zno-zero-shift", {}, 0.15},
      {"imperfect/fe2o9p2h4-zero-shift", {}, 0.09}, {"imperfect/rutile-lowstart", 0, {}}};
  for (const Imperfect& c : cases) {
    gi::IndexOptions explicit_options;
    explicit_options.max_unindexed = c.max_unindexed;
    explicit_options.zero_shift = c.zero_shift;
    for (const bool given : {false, true}) {
      const gi::IndexOptions o = given ? explicit_options : gi::IndexOptions{};
      const std::string name = c.name;
      benchmark::RegisterBenchmark(
          ("Imperfect/" + name.substr(name.find('/') + 1) + (given ? "/explicit" : "/default"))
              .c_str(),
          [name, o, all](benchmark::State& st) { run_front_end(st, name, all, "peaks.csv", o); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
    }
  }
  for (int k : {0, 1, 2}) {
    gi::IndexOptions o;
    o.max_unindexed = k;
    o.systems = std::vector<gi::System>{gi::System::Monoclinic};
    o.max_volume = 800;
    benchmark::RegisterBenchmark(
        ("Unindexed/jadeite-wide/monoclinic-to-800/K:" + std::to_string(k)).c_str(),
        [o, all](benchmark::State& st) { run_front_end(st, "jadeite-wide", all, "GRIDEX.DAT", o); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
}

// The process set up as the programs' mains set it up for their workers (its heaps).
const int registered =
    (gridex::tune_allocator_for_workers(), register_all(), register_imperfect(), 0);

}  // namespace
