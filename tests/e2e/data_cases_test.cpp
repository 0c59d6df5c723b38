// Every indexing problem of the data set, run through the built program in a scratch
// directory: the true cell must be among the reported cells, refined and accepted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cells.hpp"
#include "e2e_support.hpp"

namespace gridex {
namespace {

namespace fs = std::filesystem;
using namespace gridex::testing;
using gridex::e2e::crlf_records;
using gridex::e2e::Sandbox;
using gridex::e2e::slurp;

// A non-null expected_failure does not shorten the run: the case is searched in full, is skipped
// while its cell stays unfound, and fails once the cell is found and accepted.
struct DataCase {
  const char* name;
  const char* expected_failure;  // why the method cannot find it as specified, or nullptr
};

const DataCase kCases[] = {
    {"anatase", nullptr},      {"catio3", nullptr},         {"disilane-p21c", nullptr},
    {"fe2o9p2h4", nullptr},    {"fe2o9p2h4-wide", nullptr}, {"jadeite", nullptr},
    {"jadeite-wide", nullptr}, {"kasf6", nullptr},          {"lifepo4", nullptr},
    {"nacl", nullptr},         {"ni3sn2-cmcm", nullptr},    {"organic-clo3-pbca", nullptr},
    {"pyrope", nullptr},       {"rutile", nullptr},         {"srtio3", nullptr},
    {"zno", nullptr},
};

class DataCaseTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataCaseTest, TrueCellIsReportedAndAccepted) {
  const DataCase& c = GetParam();
  const fs::path src = fs::path(GRIDEX_DATA_DIR) / c.name;
  Sandbox box;
  const std::string input = slurp(src / "GRIDEX.DAT");
  gridex::e2e::spit(box / "GRIDEX.DAT", input);
  const auto run = box.run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const std::string truth = slurp(src / "truth.json");
  const auto conventional = json_cell(truth, "conventional_cell");
  const auto primitive = json_cell(truth, "niggli_primitive");
  // Both optionals are dereferenced in the loop below, so a key missing from the truth file has to
  // end the test here.
  ASSERT_TRUE(conventional && primitive);

  const auto summary = crlf_records(slurp(box / "gridex.sum"));
  const auto listing = crlf_records(slurp(box / "GRIDEX.RES"));
  // The run header: the title in its box and at the top of the summary file.
  const std::string title = input.substr(0, input.find_first_of("\r\n"));
  ASSERT_GE(listing.size(), 10u);
  // 29 is the 27 blanks plus the backslash and the blank after it. What follows the title in the
  // record is not compared.
  EXPECT_EQ(listing[2].substr(0, 29 + title.size()), std::string(27, ' ') + "\\ " + title);
  ASSERT_GE(summary.size(), 6u);
  EXPECT_EQ(summary[0].substr(0, 1 + title.size()), " " + title);
  const auto accepted = accepted_reports(listing);
  std::vector<SummaryRecord> cells;
  for (std::size_t i = 6; i < summary.size(); ++i) {
    if (auto r = parse_summary_record(summary[i])) cells.push_back(*r);
  }
  // accepted[i] is read with the index of cells[i] below, so the lists must be equally long before
  // they are paired by position.
  ASSERT_EQ(cells.size(), accepted.size()) << "one summary record per report";
  bool found = false;
  std::string seen;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Lattice& x = cells[i].cell;
    // Either truth cell counts, because the reduction takes a cell as primitive and a centred cell
    // therefore differs from its own primitive cell: a cube of edge 5.6393 does not match the 60
    // degree cell of edge 3.98759.
    const bool same = same_lattice(x, *conventional) || same_lattice(x, *primitive);
    found = found || (same && accepted[i]);
    seen += "\n  " + summary[i + 6] + (accepted[i] ? "  accepted" : "");
  }
  if (c.expected_failure) {
    EXPECT_FALSE(found) << "now solved: " << c.name;
    GTEST_SKIP() << "expected failure: " << c.expected_failure;
  }
  EXPECT_TRUE(found) << "reported cells:" << seen;
}

INSTANTIATE_TEST_SUITE_P(Data, DataCaseTest, ::testing::ValuesIn(kCases), [](const auto& p) {
  // GoogleTest accepts only letters, digits and underscores in a parameter name, so jadeite-wide
  // becomes jadeite_wide. Names must stay distinct after this change.
  std::string n = p.param.name;
  for (auto& ch : n) {
    if (ch == '-') ch = '_';
  }
  return n;
});

}  // namespace
}  // namespace gridex
