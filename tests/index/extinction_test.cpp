// Extinction symbols against patterns of known space groups: the lines are every reflection a
// group allows (gemmi's absences, the oracle), or those with some left out as a peak list
// leaves weak lines out; the true group must come first, or among the first three. And the
// CIF of a lattice reads back with gemmi's own parser.
#include "index/extinction.hpp"

#include <gtest/gtest.h>
#include <gemmi/cif.hpp>
#include <gemmi/numb.hpp>
#include <gemmi/symmetry.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "index/cell_math.hpp"
#include "index/describe.hpp"
#include "index/render_cif.hpp"

namespace gridex::index {
namespace {

// Builds peak lists from the reflections a space group allows, has extinction_candidates rank
// symbols against them, and checks rendered CIF text. A Fixture goes through pattern, which makes
// the numbered lines, then setting_of, which describes the fixture's cell against those lines;
// extinction_candidates takes the setting and the same lines. One line list has to serve both
// steps, because contradictions are reported by line number. The CIF tests fill a RunReport by
// hand, so no indexing search runs here.
struct Fixture {
  const char* group;  // as gemmi names it, in the setting of the cell
  System system;
  Cell cell;
};

// Shared by pattern, setting_of and the ranking: angles made with one wavelength and read with
// another would give wrong spacings.
constexpr double kLambda = 1.5406;

// The first `count` lines of the cell's pattern under the group, at most one per 0.08° of
// 2θ (reflections closer than that make one line), each `drop`-th one left out (0: none).
std::vector<PeakLine> pattern(const Fixture& f, int count, int drop) {
  // The group must be a name gemmi knows, since the lookup gives a null pointer for others.
  const gemmi::GroupOps ops = gemmi::find_spacegroup_by_name(f.group)->operations();
  const auto g = reciprocal_metric(f.cell);
  std::vector<double> tth;
  for (int h = -12; h <= 12; ++h) {
    for (int k = -12; k <= 12; ++k) {
      for (int l = -16; l <= 16; ++l) {
        // 0 0 0 has q = 0 and so no spacing; it must go before the division below.
        if ((h == 0 && k == 0 && l == 0) || ops.is_systematically_absent({h, k, l})) continue;
        const double q = q_of(*g, h, k, l);
        const auto t = two_theta_of_d(1 / std::sqrt(q), kLambda);
        if (t && *t < 80) tth.push_back(*t);
      }
    }
  }
  std::sort(tth.begin(), tth.end());
  std::vector<PeakLine> lines;
  int seen = 0;
  for (double t : tth) {
    // Symmetry equivalents share one angle, so this also folds them into a single line.
    if (!lines.empty() && t - lines.back().two_theta < 0.08) continue;
    ++seen;
    if (drop > 0 && seen % drop == 0 && seen > 3) continue;
    PeakLine p;
    p.number = static_cast<int>(lines.size()) + 1;
    p.two_theta = t;
    // θ in radians is t/2 · π/180 = t · π/360; d and q are derived from the angle so that the
    // three agree.
    p.d = kLambda / (2 * std::sin(t * M_PI / 360));
    p.q = 1 / (p.d * p.d);
    p.error_two_theta = 0.02;
    p.searched = p.number <= 20;
    lines.push_back(p);
    // A small, highly symmetric cell ends before `count`: F d -3 m with a = 8.08 Å has only 14
    // lines below 80°.
    if (static_cast<int>(lines.size()) == count) break;
  }
  return lines;
}

Setting setting_of(const Fixture& f, const std::vector<PeakLine>& lines) {
  Setting s;
  s.system = f.system;
  DescribeOptions opt;
  opt.wavelength = kLambda;
  describe(f.system, f.cell, lines, opt, s);
  return s;
}

// The place (0-based) of the first candidate that covers the group's number, or -1.
int place_of(const std::vector<ExtinctionCandidate>& all, int number) {
  // One symbol covers all groups with the same absences, so a candidate carries a list of numbers:
  // C 1 c 1 has to be found for C 1 2/c 1.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& g = all[i].space_groups;
    if (std::find(g.begin(), g.end(), number) != g.end()) return static_cast<int>(i);
  }
  return -1;
}

// Other tests pick these by index: 0 for the forbidden line, 2 for the CIF (oP, number 61), and
// all six for the symbols. Keep the order, or change those tests too.
const Fixture kFixtures[] = {
    {"P 1 21/c 1", System::Monoclinic, {7.13, 9.31, 8.22, 90, 104.6, 90}},
    {"C 1 2/c 1", System::Monoclinic, {9.61, 8.75, 5.27, 90, 107.3, 90}},
    {"P b c a", System::Orthorhombic, {8.12, 9.74, 12.31, 90, 90, 90}},
    {"I 41/a", System::Tetragonal, {5.24, 5.24, 11.43, 90, 90, 90}},
    {"F d -3 m", System::Cubic, {8.08, 8.08, 8.08, 90, 90, 90}},
    {"R -3 c:H", System::Hexagonal, {4.76, 4.76, 12.99, 90, 90, 120}},
};

class Extinctions : public ::testing::TestWithParam<Fixture> {};

TEST_P(Extinctions, TheTrueGroupComesFirstWithEveryLineAndInTheFirstThreeWithoutSome) {
  const Fixture& f = GetParam();
  const int number = gemmi::find_spacegroup_by_name(f.group)->number;
  for (int drop : {0, 4}) {
    const std::vector<PeakLine> lines = pattern(f, 30, drop);
    const Setting s = setting_of(f, lines);
    const auto all = extinction_candidates(s, lines, kLambda);
    ASSERT_FALSE(all.empty()) << f.group;
    const int place = place_of(all, number);
    // A place of -1 would pass the upper bound below, so this check is what catches a missing
    // group; the guard further down keeps -1 from becoming an index.
    EXPECT_GE(place, 0) << f.group;
    EXPECT_LE(place, drop == 0 ? 0 : 2) << f.group << ", every " << drop << "th line left out; "
                                        << "first " << all.front().symbol;
    if (place >= 0) {
      // Each line comes from a reflection the group allows, so none can speak against it.
      EXPECT_TRUE(all[static_cast<std::size_t>(place)].contradicting_lines.empty()) << f.group;
    }
    // Scores are relative to the best candidate: the first is exactly 0, and larger is worse.
    EXPECT_EQ(all.front().score, 0.0);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].score, all[i - 1].score);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "P 1 21/c 1" becomes P121c1.
INSTANTIATE_TEST_SUITE_P(Groups, Extinctions, ::testing::ValuesIn(kFixtures),
                         [](const auto& param_info) {
                           std::string n;
                           for (const char c : std::string(param_info.param.group)) {
                             if (std::isalnum(static_cast<unsigned char>(c)) != 0) n += c;
                           }
                           return n;
                         });

// Only elements that cause absences appear in a symbol: the twofold axis of C 1 2/c 1 causes none,
// giving C 1 c 1, and a dash marks a direction without a condition.
TEST(ExtinctionSymbols, AreWrittenAsTheTablesWriteThem) {
  struct Row {
    Fixture f;
    const char* symbol;
  };
  const Row rows[] = {
      {kFixtures[0], "P 1 21/c 1"}, {kFixtures[1], "C 1 c 1"}, {kFixtures[2], "P b c a"},
      {kFixtures[3], "I 41/a - -"}, {kFixtures[4], "F d - -"}, {kFixtures[5], "R - c"},
  };
  for (const Row& r : rows) {
    const std::vector<PeakLine> lines = pattern(r.f, 30, 0);
    EXPECT_EQ(extinction_candidates(setting_of(r.f, lines), lines, kLambda).front().symbol,
              r.symbol);
  }
}

TEST(ExtinctionSymbols, ALineOnlyAForbiddenReflectionIndexesCountsAgainstTheSymbol) {
  // P 21/c's lines with one more at 0 1 0, which the screw axis forbids: P 1 21/c 1 is then
  // contradicted by that line, and a symbol that allows it ranks above.
  const Fixture& f = kFixtures[0];
  std::vector<PeakLine> lines = pattern(f, 30, 0);
  // The copy supplies the error and the searched flag; position and number are replaced below.
  PeakLine extra = lines.front();
  extra.d = f.cell.b;
  extra.q = 1 / (extra.d * extra.d);
  extra.two_theta = 2 * std::asin(kLambda / (2 * extra.d)) * 180 / M_PI;
  // With b the unique axis, 0 1 0 has d = b = 9.31 Å, at 2θ about 9.49°. The first allowed line, 1
  // 0 0, has d about 6.90 Å, so inserting at the front keeps the angles ascending.
  lines.insert(lines.begin(), extra);
  // Renumbering makes the extra line number 1, the number expected among the contradictions.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].number = static_cast<int>(i) + 1;
  const auto all = extinction_candidates(setting_of(f, lines), lines, kLambda);
  const auto c =
      std::find_if(all.begin(), all.end(), [](const auto& x) { return x.symbol == "P 1 21/c 1"; });
  ASSERT_NE(c, all.end());
  EXPECT_EQ(c->contradicting_lines, std::vector<int>{1});
  EXPECT_GT(c - all.begin(), 0);
  EXPECT_GT(c->score, 0.0);
  EXPECT_TRUE(all.front().contradicting_lines.empty());
}

TEST(Cif, ReadsBackWithGemmiWithItsCellSpaceGroupAndLines) {
  const Fixture& f = kFixtures[2];
  const std::vector<PeakLine> lines = pattern(f, 25, 0);
  RunReport r;
  r.program_version = "test";
  // The block name drops the folder and extension, turns the space into an underscore and appends
  // the rank.
  r.input_file = "dir/some pattern.csv";
  // Both kinds of quote in one title test that neither ends the CIF value early.
  r.title = "it's \"quoted\"";
  r.wavelength = kLambda;
  r.peaks = lines;
  Lattice l;
  l.rank = 1;
  l.bravais.symbol = "oP";
  l.settings.push_back(setting_of(f, lines));
  l.settings[0].sigma = {0.0012, 0.0021, 0.00031, 0, 0, 0};
  l.extinction_candidates = extinction_candidates(l.settings[0], lines, kLambda);
  // The lattice is copied into the report, so its setting and candidates must be complete by now.
  r.lattices.push_back(l);
  const std::string text = render_cif(r, 0);
  const gemmi::cif::Document doc = gemmi::cif::read_string(text);
  ASSERT_EQ(doc.blocks.size(), 1u);
  const gemmi::cif::Block& b = doc.blocks[0];
  EXPECT_EQ(b.name, "some_pattern_lattice_1");
  const auto number = [&](const char* tag) { return gemmi::cif::as_number(*b.find_value(tag)); };
  const Cell& c = l.settings[0].cell;
  // The tolerances leave room for rounding to the uncertainty: 0.00031 on c keeps four decimals,
  // an error of at most 0.00005.
  EXPECT_NEAR(number("_cell_length_a"), c.a, 1e-3);
  EXPECT_NEAR(number("_cell_length_b"), c.b, 1e-3);
  EXPECT_NEAR(number("_cell_length_c"), c.c, 1e-4);
  EXPECT_EQ(gemmi::cif::as_string(*b.find_value("_gridex_title")), r.title);
  const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(
      gemmi::cif::as_string(*b.find_value("_space_group_name_H-M_alt")));
  ASSERT_NE(sg, nullptr);
  EXPECT_EQ(sg->number, static_cast<int>(number("_space_group_IT_number")));
  EXPECT_EQ(sg->number, 61);
  EXPECT_EQ(gemmi::cif::as_string(*b.find_value("_gridex_space_group_status")), "suggestion");
  // gemmi's find is a non-const member, hence the cast; the table refers to the block, so doc must
  // outlive it.
  const gemmi::cif::Table t = const_cast<gemmi::cif::Block&>(b).find(
      "_", {"gridex_line_number", "refln_index_h", "refln_index_k", "refln_index_l"});
  const auto indexed = std::count_if(l.settings[0].lines.begin(), l.settings[0].lines.end(),
                                     [](const IndexedLine& x) { return x.indexed; });
  EXPECT_EQ(static_cast<long>(t.length()), indexed);
}

// The uncertainty keeps two digits up to 19, otherwise one, and the value is rounded to match:
// 0.00256 would be 26, so it becomes 3 in 10.333(3), while 0.00149 becomes 15 in 6.0120(15). An
// angle with zero deviation gets no parentheses.
TEST(Cif, StandardUncertaintiesFollowTheRuleOfNineteen) {
  RunReport r;
  Lattice l;
  l.rank = 1;
  Setting s;
  s.cell = {10.33270, 6.01196, 4.78779, 90, 90, 90};
  s.sigma = {0.00256, 0.00149, 0.00010, 0, 0, 0};
  l.settings.push_back(s);
  r.lattices.push_back(l);
  const std::string text = render_cif(r, 0);
  EXPECT_NE(text.find("_cell_length_a                    10.333(3)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("_cell_length_b                    6.0120(15)\n"), std::string::npos);
  EXPECT_NE(text.find("_cell_length_c                    4.78779(10)\n"), std::string::npos);
  EXPECT_NE(text.find("_cell_angle_beta                  90.000\n"), std::string::npos);
}

// The lengths cover both paddings and none. The last case has bytes above 0x7f, which would go
// wrong if a signed char were sign-extended: ff fe splits into 63, 63, 56, written //4 and one
// pad.
TEST(Cif, Base64IsRfc4648) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace gridex::index
