// Whole runs frozen byte for byte. Each folder of tests/golden/ holds the input files of one
// run and the results listing and summary file that the run must write, CR LF included. They
// guard the output while the search changes inside (speed, threads): a faster or parallel
// search must write the same bytes.
//
// An intended change of the output is taken in by running this test with
// GRIDEX_UPDATE_GOLDEN=1 in its environment, which rewrites the expected files from this
// build, and by reviewing the diff of tests/golden/ like any change of code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace gridex::e2e {
namespace {

const fs::path kGolden = fs::path(GRIDEX_SOURCE_DIR) / "tests" / "golden";

// The files a run writes, in either file set; every other file of a case is an input.
bool is_output(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  return name == "GRIDEX.RES" || name == "gridex.sum" || ext == ".gro" || ext == ".grr";
}

bool updating() {
  const char* v = std::getenv("GRIDEX_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

std::vector<std::string> cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kGolden)) {
    if (e.is_directory()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Control characters shown, so that a lost CR or a stray blank can be seen.
std::string visible(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out;
}

// The record (up to and including its LF) that holds byte `at`.
std::string record_at(const std::string& text, std::size_t at) {
  if (at >= text.size()) return "(end of file)";
  std::size_t from = 0;
  if (at > 0) {
    const std::size_t lf = text.rfind('\n', at - 1);
    if (lf != std::string::npos) from = lf + 1;
  }
  const std::size_t end = text.find('\n', at);
  std::string out(1, '"');
  out += visible(text.substr(from, end == std::string::npos ? end : end + 1 - from));
  out += '"';
  return out;
}

// Where two files first differ, by record (LF-ended line), with both records.
std::string first_difference(const std::string& expected, const std::string& actual) {
  const auto e =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first;
  const std::size_t at = static_cast<std::size_t>(e - expected.begin());
  const auto record = std::count(expected.begin(), e, '\n') + 1;
  return "first difference in record " + std::to_string(record) + ", byte " + std::to_string(at) +
         " (sizes " + std::to_string(expected.size()) + " expected, " +
         std::to_string(actual.size()) + " written)\n  expected: " + record_at(expected, at) +
         "\n  written:  " + record_at(actual, at);
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, ListingAndSummaryByteForByte) {
  const fs::path dir = kGolden / GetParam();
  Sandbox box;
  std::vector<std::string> expected;
  for (const std::string& name : listing_of(dir)) {
    if (is_output(name)) {
      expected.push_back(name);
    } else {
      fs::copy_file(dir / name, box / name);
    }
  }
  const RunResult run = box.run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::string> written;
  for (const std::string& name : listing_of(box.work())) {
    if (is_output(name)) written.push_back(name);
  }
  if (updating()) {
    for (const std::string& name : expected) fs::remove(dir / name);
    for (const std::string& name : written) spit(dir / name, slurp(box / name));
    GTEST_SKIP() << "GRIDEX_UPDATE_GOLDEN=1: expected files of " << GetParam()
                 << " rewritten from this build; review the diff of tests/golden/";
  }
  ASSERT_FALSE(expected.empty()) << "no expected listing in " << dir.string();
  EXPECT_EQ(written, expected) << "the run writes other files than the case expects";
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    const std::string want = slurp(dir / name), got = slurp(box / name);
    EXPECT_TRUE(want == got) << first_difference(want, got);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(cases()), [](const auto& param) {
  std::string n = param.param;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

}  // namespace
}  // namespace gridex::e2e
