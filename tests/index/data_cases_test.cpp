// The front end on every indexing problem of tests/data with its default strategy, the
// wavelength its only option: the true lattice ranks first (its reduced cell against the
// niggli_primitive of truth.json, computed from the published structure), with the Bravais
// type of the structure, the impurity lines as the unindexed ones and the refined zero shift
// near the one added; and the imperfect patterns again with the explicit options that match
// what was done to them. The imperfect and real patterns are read from their peak lists
// (peaks.csv, as a peak-search program writes them); the classic files of the others are
// first turned into plain peak lists (2θ and error columns), as users bring them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>
#include <gemmi/symmetry.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "index/lattice.hpp"
#include "index/peaks.hpp"
#include "index/problem.hpp"
#include "index/render_cif.hpp"
#include "index/run.hpp"

namespace gridex::index {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Case {
  std::string name;  // folder under tests/data
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const fs::path root(GRIDEX_DATA_DIR);
  for (const char* set : {"", "imperfect", "real"}) {
    const fs::path dir = root / set;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!fs::exists(e.path() / "truth.json") || !fs::exists(e.path() / "GRIDEX.DAT")) continue;
      // The synchrotron pattern holds three lines of a second phase: beyond the two
      // unindexed lines the strategy allows.
      if (e.path().filename() == "nac-11bm-sync") continue;
      out.push_back({(std::string(set).empty() ? "" : std::string(set) + "/") +
                     e.path().filename().string()});
    }
  }
  std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Cell cell_of(const json& j) {
  return {j.at("a").get<double>(),     j.at("b").get<double>(),    j.at("c").get<double>(),
          j.at("alpha").get<double>(), j.at("beta").get<double>(), j.at("gamma").get<double>()};
}

// The two-letter symbol of a structure: its crystal family and centring.
std::string bravais_of(const json& t) {
  const std::string sys = t.at("crystal_system");
  const std::string c = t.value("lattice_centring", "P");
  if (sys == "trigonal" || sys == "hexagonal") return c == "R" ? "hR" : "hP";
  const char family = sys == "cubic"          ? 'c'
                      : sys == "tetragonal"   ? 't'
                      : sys == "orthorhombic" ? 'o'
                      : sys == "monoclinic"   ? 'm'
                                              : 'a';
  // A, B and C centrings are one type: the conventional setting names the centred face C.
  const char centring = (c == "A" || c == "B") ? 'C' : c[0];
  return std::string{family, centring};
}

// The best lattice's CIF, read back by gemmi: its cell, its suggested space group (a name
// gemmi knows, of the number written) and one row per indexed line, in order, with the hkl.
void expect_cif_reads_back(const RunReport& report, const Setting& s) {
  const gemmi::cif::Document doc = gemmi::cif::read_string(render_cif(report, 0));
  ASSERT_EQ(doc.blocks.size(), 1u);
  gemmi::cif::Block b = doc.blocks[0];
  const auto number = [&](const char* tag) { return gemmi::cif::as_number(*b.find_value(tag)); };
  EXPECT_NEAR(number("_cell_length_a"), s.cell.a, 1e-3 * s.cell.a);
  EXPECT_NEAR(number("_cell_length_b"), s.cell.b, 1e-3 * s.cell.b);
  EXPECT_NEAR(number("_cell_length_c"), s.cell.c, 1e-3 * s.cell.c);
  EXPECT_NEAR(number("_cell_angle_beta"), s.cell.beta, 0.01);
  const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(
      gemmi::cif::as_string(*b.find_value("_space_group_name_H-M_alt")));
  ASSERT_NE(sg, nullptr);
  EXPECT_EQ(sg->number, static_cast<int>(number("_space_group_IT_number")));
  gemmi::cif::Table t =
      b.find("_", {"gridex_line_number", "refln_index_h", "refln_index_k", "refln_index_l"});
  int row = 0;
  for (const IndexedLine& l : s.lines) {
    if (!l.indexed) continue;
    ASSERT_LT(row, static_cast<int>(t.length()));
    EXPECT_EQ(gemmi::cif::as_int(t[row][0]), l.number);
    EXPECT_EQ(gemmi::cif::as_int(t[row][1]), l.h);
    EXPECT_EQ(gemmi::cif::as_int(t[row][2]), l.k);
    EXPECT_EQ(gemmi::cif::as_int(t[row][3]), l.l);
    ++row;
  }
  EXPECT_EQ(row, static_cast<int>(t.length()));
}

// Runs the front end on the case with `options` (the wavelength the case's own) and checks
// the first lattice against truth.json.
void expect_true_lattice_first(const std::string& name, IndexOptions options) {
  const fs::path dir = fs::path(GRIDEX_DATA_DIR) / name;
  const json truth = json::parse(std::ifstream(dir / "truth.json"));
  // The classic file as a plain peak list: 2θ and error per line.
  const PeakList classic = read_peaks("GRIDEX.DAT", slurp(dir / "GRIDEX.DAT"), {});
  std::ostringstream csv;
  csv.precision(10);
  csv << "# " << name << "\ntwo_theta,error\n";
  for (const PeakLine& l : classic.lines) csv << l.two_theta << ',' << l.error_two_theta << '\n';
  PeakReadOptions ro;
  ro.wavelength = classic.wavelength;
  const bool listed = fs::exists(dir / "peaks.csv");
  const PeakList peaks = read_peaks("peaks.csv", listed ? slurp(dir / "peaks.csv") : csv.str(), ro);
  ASSERT_EQ(peaks.lines.size(), classic.lines.size());
  const Problem problem = make_problem("peaks.csv", peaks.title, peaks.wavelength, peaks.lines,
                                       peaks.notes, peaks.has_intensity, options);
  RunControl control;
  const RunReport report = run_index(problem, control);
  ASSERT_FALSE(report.lattices.empty());
  const Lattice& first = report.lattices.front();
  const Cell truth_reduced = cell_of(truth.at("niggli_primitive"));
  EXPECT_TRUE(same_lattice(first.bravais.reduced, truth_reduced, LatticeTolerance{3e-3, 0.3}))
      << "first: " << first.bravais.symbol << " reduced " << first.bravais.reduced.a << " "
      << first.bravais.reduced.b << " " << first.bravais.reduced.c << " "
      << first.bravais.reduced.alpha << " " << first.bravais.reduced.beta << " "
      << first.bravais.reduced.gamma;
  EXPECT_EQ(first.bravais.symbol, bravais_of(truth));

  const Setting& s = first.settings.front();
  expect_cif_reads_back(report, s);
  // Impurity lines, by 2θ: exactly the unindexed ones among the searched lines.
  std::vector<double> impurity, unindexed;
  for (const auto& l : truth.at("lines")) {
    if (l.contains("impurity")) impurity.push_back(l.at("tth_obs").get<double>());
  }
  for (const IndexedLine& l : s.lines) {
    const PeakLine& p = peaks.lines[static_cast<std::size_t>(l.number - 1)];
    if (p.searched && !l.indexed) unindexed.push_back(p.two_theta);
  }
  ASSERT_EQ(unindexed.size(), impurity.size());
  std::sort(impurity.begin(), impurity.end());
  for (std::size_t i = 0; i < impurity.size(); ++i) EXPECT_NEAR(unindexed[i], impurity[i], 0.005);
  const double zero = truth.value("zero_shift_2theta", 0.0);
  if (zero != 0.0) {
    EXPECT_NEAR(s.zero_shift, zero, 0.02);
  }
}

class DefaultRun : public ::testing::TestWithParam<Case> {};

TEST_P(DefaultRun, RanksTheTrueLatticeFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "whole indexing runs: the release build's test";
#endif
  expect_true_lattice_first(GetParam().name, IndexOptions{});
}

// The imperfect patterns with the options a user who knows what is wrong with them gives:
// as many unindexed lines as impurity lines, a zero shift allowed 0.03° beyond the one added.
class ExplicitOptions : public ::testing::TestWithParam<Case> {};

TEST_P(ExplicitOptions, RankTheTrueLatticeFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "whole indexing runs: the release build's test";
#endif
  const json truth =
      json::parse(std::ifstream(fs::path(GRIDEX_DATA_DIR) / GetParam().name / "truth.json"));
  IndexOptions o;
  int impurities = 0;
  for (const auto& l : truth.at("lines")) impurities += l.contains("impurity") ? 1 : 0;
  const double zero = std::fabs(truth.value("zero_shift_2theta", 0.0));
  if (impurities > 0) o.max_unindexed = impurities;
  if (zero > 0) o.zero_shift = std::ceil((zero + 0.03) * 100 - 1e-6) / 100;
  if (!o.max_unindexed && !o.zero_shift) o.max_unindexed = 0;  // the strict level alone
  expect_true_lattice_first(GetParam().name, o);
}

std::vector<Case> imperfect_cases() {
  std::vector<Case> out;
  for (const Case& c : cases()) {
    if (c.name.rfind("imperfect/", 0) != 0) continue;
    const json t = json::parse(std::ifstream(fs::path(GRIDEX_DATA_DIR) / c.name / "truth.json"));
    if (t.at("crystal_system") != "triclinic") out.push_back(c);
  }
  return out;
}

std::string test_name(const ::testing::TestParamInfo<Case>& p) {
  std::string n = p.param.name;
  for (auto& ch : n) {
    if (ch == '-' || ch == '/') ch = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Imperfect, ExplicitOptions, ::testing::ValuesIn(imperfect_cases()),
                         test_name);

INSTANTIATE_TEST_SUITE_P(Data, DefaultRun, ::testing::ValuesIn(cases()), test_name);

}  // namespace
}  // namespace gridex::index
