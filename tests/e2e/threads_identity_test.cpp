// The searches write the same bytes whatever the number of threads: every data case and
// every example, run in-process with one thread and with several, compared file by file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control/driver.hpp"
#include "e2e_support.hpp"

namespace gridex {
namespace {

namespace fs = std::filesystem;
using e2e::slurp;

struct Problem {
  std::string name;
  fs::path dir;  // holds the input data file (and granula.mem if any)
  std::vector<int> thread_counts;
};

std::vector<Problem> problems() {
  std::vector<Problem> out;
  // The heavy cases once with all CPUs; the others also with odd counts that leave the
  // ring of chunks partly filled.
  const std::vector<std::string> heavy = {"disilane-p21c", "organic-clo3-pbca"};
  for (const auto& e : fs::directory_iterator(GRIDEX_DATA_DIR)) {
    if (!fs::exists(e.path() / "GRIDEX.DAT")) continue;
    const std::string n = e.path().filename().string();
    const bool big = std::find(heavy.begin(), heavy.end(), n) != heavy.end();
    out.push_back({"data_" + n, e.path(), big ? std::vector<int>{0} : std::vector<int>{2, 5, 16}});
  }
  for (const auto& e : fs::directory_iterator(fs::path(GRIDEX_SOURCE_DIR) / "examples")) {
    // The classic examples (examples/peaks holds the front end's peak lists).
    const bool classic =
        fs::exists(e.path() / "GRIDEX.DAT") || fs::exists(e.path() / "granula.mem");
    if (e.is_directory() && classic) {
      out.push_back({"example_" + e.path().filename().string(), e.path(), {3}});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Problem& a, const Problem& b) { return a.name < b.name; });
  return out;
}

// The files a run leaves in its directory, other than its inputs, by name.
std::vector<std::pair<std::string, std::string>> run_in_copy(const Problem& p, int threads,
                                                             const fs::path& where) {
  fs::create_directories(where);
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(p.dir)) {
    if (e.path().filename() == "truth.json") continue;
    fs::copy_file(e.path(), where / e.path().filename());
    inputs.push_back(e.path().filename().string());
  }
  DriverOptions opt;
  opt.directory = where;
  opt.threads = threads;
  EXPECT_EQ(run_driver(opt), 0);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::directory_iterator(where)) {
    const std::string n = e.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), n) == inputs.end())
      files.emplace_back(n, slurp(e.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ThreadsIdentity : public ::testing::TestWithParam<Problem> {};

TEST_P(ThreadsIdentity, SameBytesWithOneThreadAndWithMany) {
  const Problem& p = GetParam();
  e2e::Sandbox box;
  const auto one = run_in_copy(p, 1, box.work() / "t1");
  ASSERT_GE(one.size(), 2u);
  for (int t : p.thread_counts) {
    SCOPED_TRACE(t);
    std::string sub = "threads-";
    sub += std::to_string(t);
    const auto many = run_in_copy(p, t, box.work() / sub);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(many[i].first, one[i].first);
      EXPECT_TRUE(many[i].second == one[i].second) << one[i].first << " differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ThreadsIdentity, ::testing::ValuesIn(problems()), [](const auto& p) {
  std::string n = p.param.name;
  for (auto& ch : n) {
    if (ch == '-') ch = '_';
  }
  return n;
});

}  // namespace
}  // namespace gridex
