// Whole indexing runs of the data cases, from the input data file to the listing, with one
// thread and with every CPU the process may use.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "control/driver.hpp"
#include "control/plan.hpp"

namespace {

namespace fs = std::filesystem;

void run_case(benchmark::State& st, const std::string& name, int threads) {
  std::string tmpl = (fs::temp_directory_path() / "gridex-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    st.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = tmpl;
  fs::copy_file(fs::path(GRIDEX_DATA_DIR) / name / "GRIDEX.DAT", dir / "GRIDEX.DAT");
  gridex::DriverOptions opt;
  opt.directory = dir;
  opt.threads = threads;
  for (auto _ : st) {
    if (gridex::run_driver(opt) != 0) st.SkipWithError("run failed");
  }
  st.counters["threads"] = threads;
  fs::remove_all(dir);
}

void register_all() {
  const int all = gridex::default_search_threads();
  for (const char* name : {"jadeite-wide", "fe2o9p2h4-wide", "disilane-p21c",
                           "organic-clo3-pbca", "jadeite", "ni3sn2-cmcm"}) {
    for (int t : {1, all}) {
      benchmark::RegisterBenchmark((std::string("Run/") + name + "/threads:" + std::to_string(t)).c_str(),
                                   [name, t](benchmark::State& st) { run_case(st, name, t); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(t == 1 ? 1 : 3)
          ->UseRealTime();
    }
  }
}

const int registered = (register_all(), 0);

}  // namespace
