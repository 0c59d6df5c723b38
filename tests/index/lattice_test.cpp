// Distinct lattices: centring from indexed lines, the tolerance from the data, the Bravais
// type and conventional cell of a metric, and the grouping of settings into ranked lattices.
#include "index/lattice.hpp"

#include <gtest/gtest.h>
#include <gemmi/symmetry.hpp>  // for centred_to_primitive
#include <gemmi/unitcell.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace gridex::index {
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;  // columns: new basis in old coordinates

// The cell whose basis vectors are the columns of m, in coordinates of `cell`.
Cell transformed(const Cell& cell, const Matrix& m) {
  const gemmi::UnitCell u(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma);
  gemmi::Vec3 v[3];
  for (int j = 0; j < 3; ++j) v[j] = u.orth.mat.multiply(gemmi::Vec3(m[0][j], m[1][j], m[2][j]));
  gemmi::UnitCell t;
  t.set_from_vectors(v[0], v[1], v[2]);
  return {t.a, t.b, t.c, t.alpha, t.beta, t.gamma};
}

// The primitive cell of a centred one by gemmi's centring matrices.
Cell primitive_of(const Cell& cell, char centring) {
  const gemmi::Mat33 p = gemmi::rot_as_mat33(gemmi::centred_to_primitive(centring));
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = p[i][j];
  return transformed(cell, m);
}

double volume(const Cell& c) {
  return gemmi::UnitCell(c.a, c.b, c.c, c.alpha, c.beta, c.gamma).volume;
}

void expect_cell(const Cell& got, const Cell& want, double rel = 1e-6, double deg = 1e-4) {
  EXPECT_NEAR(got.a, want.a, rel * want.a);
  EXPECT_NEAR(got.b, want.b, rel * want.b);
  EXPECT_NEAR(got.c, want.c, rel * want.c);
  EXPECT_NEAR(got.alpha, want.alpha, deg);
  EXPECT_NEAR(got.beta, want.beta, deg);
  EXPECT_NEAR(got.gamma, want.gamma, deg);
}

// --- Bravais types --------------------------------------------------------------------

struct TypeCase {
  const char* symbol;
  Cell conventional;  // in this program's convention (see bravais_type)
};

// Conventional cells of real structures where there is one (NaCl, pyrope, SrTiO3, rutile,
// anatase, ZnO, KAsF6, CaTiO3, Ni3Sn2 Cmcm, α-sulfur Fddd, the P21/n phosphate, jadeite,
// kapundaite), an invented one for oI.
const TypeCase kTypes[] = {
    {"cP", {3.9053, 3.9053, 3.9053, 90, 90, 90}},
    {"cI", {11.412, 11.412, 11.412, 90, 90, 90}},
    {"cF", {5.6393, 5.6393, 5.6393, 90, 90, 90}},
    {"tP", {4.593, 4.593, 2.959, 90, 90, 90}},
    {"tI", {3.785, 3.785, 9.514, 90, 90, 90}},
    {"hP", {3.253, 3.253, 5.213, 90, 90, 120}},
    {"hR", {7.348, 7.348, 7.274, 90, 90, 120}},
    {"oP", {5.38, 5.44, 7.639, 90, 90, 90}},
    {"oC", {4.152, 12.603, 11.657, 90, 90, 90}},
    {"oI", {4.1, 5.6, 9.9, 90, 90, 90}},
    {"oF", {10.4646, 12.866, 24.486, 90, 90, 90}},
    {"mP", {6.4, 14.181, 7.416, 90, 95.43, 90}},
    {"mC", {9.4242, 8.5657, 5.2242, 90, 107.58, 90}},
    {"aP", {6.317, 7.698, 9.768, 105.53, 99.24, 90.09}},
};

// Unimodular, far from reducing: the primitive cell given to the recogniser is not reduced.
constexpr Matrix kSkew{{{1, 1, 0}, {0, 1, 0}, {1, -1, 1}}};

TEST(BravaisType, EachTypeFromAnUnreducedPrimitiveCellAndFromItsCentredCell) {
  const LatticeTolerance tolerance;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.symbol);
    const char centring = c.symbol[1];
    const Cell skewed = transformed(primitive_of(c.conventional, centring), kSkew);
    const Cell from_centred = reduced_primitive_cell(c.conventional, centring);
    const Cell want = c.symbol[0] == 'a' ? from_centred : c.conventional;
    for (const Cell& given : {skewed, from_centred}) {
      const Bravais b = bravais_type(given, tolerance);
      EXPECT_EQ(b.symbol, c.symbol);
      EXPECT_EQ(b.centring, centring);
      expect_cell(b.conventional, want);
      expect_cell(b.reduced, from_centred);
      const int points = centring == 'P' ? 1 : centring == 'F' ? 4 : centring == 'R' ? 3 : 2;
      EXPECT_NEAR(b.primitive_volume * points, volume(c.conventional),
                  1e-6 * volume(c.conventional));
    }
    // as refined from data: off the exact metric by less than the tolerance
    Cell noisy = from_centred;
    noisy.a *= 1 + 2e-4, noisy.b *= 1 - 1.5e-4, noisy.alpha += 0.01, noisy.gamma -= 0.008;
    const Bravais b = bravais_type(noisy, tolerance);
    EXPECT_EQ(b.symbol, c.symbol);
    expect_cell(b.conventional, want, 1e-3, 0.05);
  }
}

// Metric only near a higher symmetry: the tolerance decides.
struct DistortionCase {
  Cell cell;
  double length_tolerance;
  const char* symbol;
};

const DistortionCase kDistortions[] = {
    {{4.0, 4.0, 4.002, 90, 90, 90}, 1e-3, "cP"},  // c/a - 1 = 5e-4
    {{4.0, 4.0, 4.002, 90, 90, 90}, 1e-4, "tP"},
    {{4.0, 4.001, 4.002, 90, 90, 90}, 1e-4, "oP"},
    {{5.0, 6.0, 7.0, 90, 90.05, 90}, 1e-3, "oP"},  // within 0.115°
    {{5.0, 6.0, 7.0, 90, 90.3, 90}, 1e-3, "mP"},
    {{5.0, 5.0, 5.0, 90.05, 90.05, 90.05}, 1e-3, "cP"},
    {{5.0, 5.0, 5.0, 90.5, 90.5, 90.5}, 1e-3, "hR"},  // a rhombohedral distortion of cP
    {{3.0, 3.0, 5.0, 90, 90, 119.95}, 1e-3, "hP"},
    {{3.0, 3.0, 5.0, 90, 90, 119.5}, 1e-3, "oC"},  // a, b the halves of the C face
};

TEST(BravaisType, NearlySymmetricMetricWithinOrBeyondTheTolerance) {
  for (const DistortionCase& c : kDistortions) {
    const LatticeTolerance t{c.length_tolerance, gemmi::deg(2 * c.length_tolerance)};
    SCOPED_TRACE(testing::Message()
                 << c.cell.a << " " << c.cell.b << " " << c.cell.c << " " << c.cell.alpha << " "
                 << c.cell.beta << " " << c.cell.gamma << " tolerance " << c.length_tolerance);
    EXPECT_EQ(bravais_type(c.cell, t).symbol, c.symbol);
  }
}

TEST(BravaisType, ConventionalCellIsExactlySymmetric) {
  const Bravais b = bravais_type({4.0, 4.002, 4.001, 90.03, 89.98, 90.01}, LatticeTolerance{});
  ASSERT_EQ(b.symbol, "cP");
  EXPECT_DOUBLE_EQ(b.conventional.a, b.conventional.b);
  EXPECT_DOUBLE_EQ(b.conventional.a, b.conventional.c);
  EXPECT_NEAR(b.conventional.a, 4.001, 2e-4);
  EXPECT_NEAR(b.conventional.alpha, 90, 1e-9);
  EXPECT_NEAR(b.conventional.gamma, 90, 1e-9);
}

// The true cells of the indexing problems: the type of the truth's reduced cell must be the
// truth's crystal system and centring, its conventional cell the truth's.
std::string expected_symbol(const nlohmann::json& truth) {
  const std::string system = truth.at("crystal_system");
  const std::string centring = truth.at("lattice_centring");
  if (system == "trigonal") return centring == "R" ? "hR" : "hP";
  const char letter = system == "triclinic" ? 'a' : system[0];
  return std::string(1, letter) + centring;
}

Cell cell_of(const nlohmann::json& j) {
  return {j.at("a"), j.at("b"), j.at("c"), j.at("alpha"), j.at("beta"), j.at("gamma")};
}

TEST(BravaisType, TrueCellsOfTheIndexingProblems) {
  namespace fs = std::filesystem;
  const fs::path root = GRIDEX_DATA_DIR;
  int cases = 0;
  for (const fs::path& dir : {root, root / "imperfect", root / "real"})
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const fs::path file = entry.path() / "truth.json";
      if (!fs::exists(file)) continue;
      SCOPED_TRACE(file.string());
      ++cases;
      const nlohmann::json truth = nlohmann::json::parse(std::ifstream(file));
      const Cell reduced = cell_of(truth.at("niggli_primitive"));
      const Cell want = cell_of(truth.at("conventional_cell"));
      const Bravais b = bravais_type(reduced, LatticeTolerance{});
      const std::string symbol = expected_symbol(truth);
      EXPECT_EQ(b.symbol, symbol);
      // the same lattice, the same conventional volume
      const LatticeTolerance match{3e-3, 0.3};
      EXPECT_TRUE(same_lattice(reduced_primitive_cell(b.conventional, b.centring), reduced, match));
      EXPECT_NEAR(volume(b.conventional), volume(want), 3e-3 * volume(want));
      // and the same edges where the convention fixes them up to order
      std::array<double, 3> got{b.conventional.a, b.conventional.b, b.conventional.c};
      std::array<double, 3> edges{want.a, want.b, want.c};
      if (symbol[0] == 'm') {  // b unique; a and c may be exchanged
        EXPECT_NEAR(b.conventional.b, want.b, 3e-3 * want.b);
        EXPECT_NEAR(b.conventional.beta, want.beta, 0.3);
      }
      if (symbol[0] != 'a') {
        std::sort(got.begin(), got.end());
        std::sort(edges.begin(), edges.end());
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], edges[i], 3e-3 * edges[i]);
      }
    }
  EXPECT_GE(cases, 25);
}

// --- centring ---------------------------------------------------------------------------

using Condition = bool (*)(int, int, int);

// The first `count` reflections obeying a condition, in order of h² + k² + l² as a pattern
// would list them, each an unambiguously indexed line.
std::vector<IndexedLine> lines_obeying(Condition obeys, int count) {
  std::vector<std::array<int, 3>> hkl;
  for (int h = -3; h <= 3; ++h)
    for (int k = 0; k <= 3; ++k)
      for (int l = 0; l <= 3; ++l)
        if ((h != 0 || k != 0 || l != 0) && obeys(h, k, l)) hkl.push_back({h, k, l});
  std::stable_sort(hkl.begin(), hkl.end(), [](const auto& x, const auto& y) {
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] < y[0] * y[0] + y[1] * y[1] + y[2] * y[2];
  });
  std::vector<IndexedLine> lines;
  for (const auto& r : hkl) {
    if (static_cast<int>(lines.size()) == count) break;
    IndexedLine line;
    line.number = static_cast<int>(lines.size()) + 1;
    line.indexed = true;
    line.h = r[0], line.k = r[1], line.l = r[2];
    lines.push_back(line);
  }
  return lines;
}

struct CentringCase {
  const char* name;
  Condition obeys;
  System system;
  int count;
  char expected;
};

const CentringCase kCentrings[] = {
    {"I", [](int h, int k, int l) { return (h + k + l) % 2 == 0; }, System::Tetragonal, 12, 'I'},
    {"F", [](int h, int k, int l) { return (h - k) % 2 == 0 && (k - l) % 2 == 0; }, System::Cubic,
     12, 'F'},
    {"C", [](int h, int k, int) { return (h + k) % 2 == 0; }, System::Orthorhombic, 12, 'C'},
    {"A", [](int, int k, int l) { return (k + l) % 2 == 0; }, System::Monoclinic, 12, 'A'},
    {"B", [](int h, int, int l) { return (h + l) % 2 == 0; }, System::Monoclinic, 12, 'B'},
    {"R obverse", [](int h, int k, int l) { return (-h + k + l) % 3 == 0; }, System::Hexagonal, 12,
     'R'},
    {"R reverse", [](int h, int k, int l) { return (h - k + l) % 3 == 0; }, System::Hexagonal, 12,
     'R'},
    {"R obverse, h and k of some lines exchanged",  // as a listing of hexagonal indices may
     [](int h, int k, int l) { return (-h + k + l) % 3 == 0 || (h < k && (h - k + l) % 3 == 0); },
     System::Hexagonal, 12, 'R'},
    {"R condition, not hexagonal", [](int h, int k, int l) { return (-h + k + l) % 3 == 0; },
     System::Orthorhombic, 12, 'P'},
    {"I on hexagonal axes", [](int h, int k, int l) { return (h + k + l) % 2 == 0; },
     System::Hexagonal, 12, 'P'},
    {"C on a cubic cell: not a condition its indices can show",
     [](int h, int k, int) { return (h + k) % 2 == 0; }, System::Cubic, 12, 'P'},
    {"I, too few lines", [](int h, int k, int l) { return (h + k + l) % 2 == 0; },
     System::Tetragonal, kMinCentringLines - 1, 'P'},
    {"none", [](int, int, int) { return true; }, System::Cubic, 12, 'P'},
};

TEST(Centring, FromGeneratedReflections) {
  for (const CentringCase& c : kCentrings) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centring_from_lines(lines_obeying(c.obeys, c.count), c.system), c.expected);
  }
}

// The indices of the true lines of the indexing problems, in their conventional cells: the
// lines of a centred lattice obey its centring, those of a primitive one none.
TEST(Centring, TrueLinesOfTheIndexingProblems) {
  namespace fs = std::filesystem;
  const fs::path root = GRIDEX_DATA_DIR;
  for (const fs::path& dir : {root, root / "imperfect", root / "real"})
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const fs::path file = entry.path() / "truth.json";
      if (!fs::exists(file)) continue;
      SCOPED_TRACE(file.string());
      const nlohmann::json truth = nlohmann::json::parse(std::ifstream(file));
      std::vector<IndexedLine> lines;
      for (const nlohmann::json& l : truth.at("lines")) {
        IndexedLine line;
        line.indexed = !l.at("hkl").is_null();  // impurity lines have none
        if (line.indexed) line.h = l["hkl"][0], line.k = l["hkl"][1], line.l = l["hkl"][2];
        lines.push_back(line);
      }
      const std::string name = truth.at("crystal_system");
      System s = System::Hexagonal;  // trigonal structures on hexagonal axes
      for (System t : {System::Cubic, System::Tetragonal, System::Orthorhombic, System::Monoclinic,
                       System::Triclinic})
        if (name == system_name(t)) s = t;
      EXPECT_EQ(std::string(1, centring_from_lines(lines, s)),
                truth.at("lattice_centring").get<std::string>());
    }
}

TEST(Centring, AmbiguousAndUnindexedLinesDoNotContradict) {
  std::vector<IndexedLine> lines =
      lines_obeying([](int h, int k, int l) { return (h + k + l) % 2 == 0; }, 8);
  IndexedLine odd;
  odd.h = 1, odd.k = 0, odd.l = 0;
  odd.indexed = true;
  odd.multiplicity = 2;  // 100 is only the nearest of two candidates
  lines.push_back(odd);
  odd.indexed = false;
  odd.multiplicity = 1;
  lines.push_back(odd);
  EXPECT_EQ(centring_from_lines(lines, System::Tetragonal), 'I');
  lines.back().indexed = true;  // now an unambiguous line breaks the condition
  EXPECT_EQ(centring_from_lines(lines, System::Tetragonal), 'P');
}

// --- tolerance --------------------------------------------------------------------------

PeakLine peak(double two_theta, double error, bool searched = true) {
  PeakLine p;
  p.two_theta = two_theta;
  p.error_two_theta = error;
  p.searched = searched;
  return p;
}

TEST(Tolerance, FromTheLastSearchedLine) {
  const double cot15 = 1 / std::tan(gemmi::rad(15.0));
  struct Case {
    const char* name;
    std::vector<PeakLine> lines;
    double length;
  } cases[] = {
      {"small errors: the floor", {peak(20, 0.02), peak(50, 0.02)}, kLengthToleranceFloor},
      {"from the data", {peak(10, 0.02), peak(30, 0.1)}, 2 * cot15 * gemmi::rad(0.05)},
      {"unsearched lines left out",
       {peak(30, 0.1), peak(80, 0.01, false)},
       2 * cot15 * gemmi::rad(0.05)},
      {"large errors: the cap", {peak(10, 0.2), peak(20, 0.5)}, kLengthToleranceCap},
      {"no errors", {peak(20, 0), peak(30, 0)}, kLengthToleranceFloor},
      {"no lines", {}, kLengthToleranceFloor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LatticeTolerance t = tolerance_from_lines(c.lines);
    EXPECT_NEAR(t.length, c.length, 1e-12);
    EXPECT_NEAR(t.angle, gemmi::deg(2 * t.length), 1e-12);
  }
}

// --- comparison and grouping --------------------------------------------------------------

TEST(SameLattice, EquivalentReducedCellsAcrossTheNiggliBoundary) {
  const LatticeTolerance t;
  // a Niggli cell with γ at 90°: noise puts it on either side, all-acute or all-obtuse
  EXPECT_TRUE(same_lattice({5, 6, 7, 80, 70, 89.99}, {5, 6, 7, 100, 110, 90.01}, t));
  EXPECT_TRUE(same_lattice({5, 6, 7, 80, 70, 90}, transformed({5, 6, 7, 80, 70, 90}, kSkew), t));
  EXPECT_FALSE(same_lattice({5, 6, 7, 80, 70, 90}, {5, 6, 7, 80, 70, 90.5}, t));
  EXPECT_FALSE(same_lattice({5, 6, 7, 90, 90, 90}, {5, 6, 7.05, 90, 90, 90}, t));
}

TEST(SupercellIndex, SupercellsAndSubcells) {
  const LatticeTolerance t;
  const Cell cubic{3.9053, 3.9053, 3.9053, 90, 90, 90};
  EXPECT_EQ(supercell_index({3.9053, 3.9053, 7.8106, 90, 90, 90}, cubic, t), 2);
  EXPECT_EQ(supercell_index({7.8106, 7.8106, 7.8106, 90, 90, 90}, cubic, t), 8);
  EXPECT_EQ(supercell_index(cubic, {3.9053, 3.9053, 7.8106, 90, 90, 90}, t), 0);
  // volume twice the cubic one, but not a supercell of it
  EXPECT_EQ(supercell_index({3.9053, 3.9053 * std::sqrt(2.0), 3.9053, 90, 90, 90}, cubic, t), 0);
  // the conventional F cell is a supercell of index 4 of its primitive cell
  EXPECT_EQ(supercell_index({5.6393, 5.6393, 5.6393, 90, 90, 90},
                            reduced_primitive_cell({5.6393, 5.6393, 5.6393, 90, 90, 90}, 'F'), t),
            4);
}

Setting setting(System system, const Cell& cell, double M20, int unindexed = 0) {
  Setting s;
  s.system = system;
  s.cell = cell;
  s.refined = true;
  s.sigma = {1e-4, 1e-4, 1e-4, 0.005, 0.005, 0.005};
  s.M20 = M20;
  s.M20_rank = M20;
  s.evidence_sum = M20;  // the lattices' evidence in the same order (no terms to pay)
  s.unindexed = unindexed;
  s.volume = volume(cell);
  return s;
}

TEST(GroupLattices, OneLatticeFoundAsSeveralSettings) {
  const LatticeTolerance t;
  std::vector<Setting> settings = {
      setting(System::Monoclinic, {6.4, 14.181, 7.416, 90, 95.43, 90}, 30),
      setting(System::Monoclinic, {7.4162, 14.1808, 6.4001, 90, 95.43, 90}, 28),  // a, c exchanged
      setting(System::Monoclinic, {6.4, 14.181, 7.416, 90, 84.57, 90}, 29),       // 180° - β
      setting(System::Cubic, {3.9053, 3.9053, 3.9053, 90, 90, 90}, 25),
      setting(System::Tetragonal, {3.9054, 3.9054, 3.9051, 90, 90, 90}, 26),
      setting(System::Orthorhombic, {3.9055, 3.9053, 3.9051, 90, 90, 90}, 27),
  };
  const std::vector<Lattice> lattices = group_lattices(settings, t);
  ASSERT_EQ(lattices.size(), 2u);
  EXPECT_EQ(lattices[0].rank, 1);
  EXPECT_EQ(lattices[0].bravais.symbol, "mP");
  EXPECT_EQ(lattices[0].settings.size(), 3u);
  EXPECT_DOUBLE_EQ(lattices[0].settings[0].M20, 30);
  EXPECT_NEAR(lattices[0].bravais.conventional.beta, 95.43, 1e-3);
  // the cubic setting indexes as well (M20 25 ≥ 0.7 · 27) and is shown, though not best
  EXPECT_EQ(lattices[1].bravais.symbol, "cP");
  ASSERT_EQ(lattices[1].settings.size(), 3u);
  EXPECT_EQ(lattices[1].settings[0].system, System::Cubic);
  EXPECT_EQ(lattices[1].settings[1].system, System::Orthorhombic);
  EXPECT_EQ(lattices[1].settings[2].system, System::Tetragonal);
  EXPECT_FALSE(lattices[1].related_to.has_value());
  EXPECT_TRUE(lattices[1].bravais.note.empty());
}

// A centred lattice found as a primitive-looking supercell whose lines obey the centring,
// and as its primitive cell: one lattice.
TEST(GroupLattices, CentredCellFoundAsSupercellJoinsItsPrimitiveCell) {
  Setting conventional = setting(System::Cubic, {5.6393, 5.6393, 5.6393, 90, 90, 90}, 40);
  conventional.lines =
      lines_obeying([](int h, int k, int l) { return (h - k) % 2 == 0 && (k - l) % 2 == 0; }, 10);
  conventional.centring = centring_from_lines(conventional.lines, System::Cubic);
  Setting primitive = setting(System::Triclinic, {3.9876, 3.9876, 3.9876, 60, 60, 60}, 35);
  const std::vector<Lattice> lattices =
      group_lattices({primitive, conventional}, LatticeTolerance{});
  ASSERT_EQ(lattices.size(), 1u);
  EXPECT_EQ(lattices[0].bravais.symbol, "cF");
  expect_cell(lattices[0].bravais.conventional, {5.6393, 5.6393, 5.6393, 90, 90, 90}, 1e-4, 1e-3);
  EXPECT_EQ(lattices[0].settings[0].system, System::Cubic);
  EXPECT_EQ(lattices[0].settings[0].centring, 'F');
  EXPECT_EQ(lattices[0].settings[1].centring, 'P');
}

// Jadeite as the monoclinic search refined it in two settings, I and C (the cells the
// classic program reports for its pattern): one mC lattice, the conventional cell the
// published one within the refinement's precision.
TEST(GroupLattices, MonoclinicIAndCSettingsOfOneLattice) {
  Setting i_cell = setting(System::Monoclinic, {9.29192, 8.56537, 5.22525, 90, 104.807, 90}, 40.7);
  i_cell.lines = lines_obeying([](int h, int k, int l) { return (h + k + l) % 2 == 0; }, 20);
  i_cell.centring = centring_from_lines(i_cell.lines, System::Monoclinic);
  Setting c_cell = setting(System::Monoclinic, {9.42813, 8.56541, 5.22304, 90, 107.555, 90}, 18.9);
  c_cell.lines = lines_obeying([](int h, int k, int) { return (h + k) % 2 == 0; }, 20);
  c_cell.centring = centring_from_lines(c_cell.lines, System::Monoclinic);
  const std::vector<Lattice> lattices = group_lattices({c_cell, i_cell}, LatticeTolerance{});
  ASSERT_EQ(lattices.size(), 1u);
  EXPECT_EQ(lattices[0].bravais.symbol, "mC");
  EXPECT_EQ(lattices[0].settings[0].centring, 'I');
  EXPECT_EQ(lattices[0].settings[1].centring, 'C');
  expect_cell(lattices[0].bravais.conventional, {9.4242, 8.5657, 5.2242, 90, 107.578, 90}, 1e-3,
              0.05);
}

TEST(GroupLattices, SupercellAndSubcellRelatedToTheBetterLattice) {
  const LatticeTolerance t;
  const Cell cubic{3.9053, 3.9053, 3.9053, 90, 90, 90};
  const Cell doubled{3.9053, 3.9053, 7.8106, 90, 90, 90};
  {
    const std::vector<Lattice> lattices = group_lattices(
        {setting(System::Tetragonal, doubled, 12), setting(System::Cubic, cubic, 40)}, t);
    ASSERT_EQ(lattices.size(), 2u);
    EXPECT_EQ(lattices[0].bravais.symbol, "cP");
    EXPECT_EQ(lattices[1].bravais.symbol, "tP");
    EXPECT_EQ(lattices[1].related_to, 1);
    EXPECT_EQ(lattices[1].relation, "superlattice");
    EXPECT_EQ(lattices[1].relation_index, 2);
  }
  {
    const std::vector<Lattice> lattices = group_lattices(
        {setting(System::Tetragonal, doubled, 40), setting(System::Cubic, cubic, 12)}, t);
    ASSERT_EQ(lattices.size(), 2u);
    EXPECT_EQ(lattices[1].bravais.symbol, "cP");
    EXPECT_EQ(lattices[1].related_to, 1);
    EXPECT_EQ(lattices[1].relation, "sublattice");
  }
}

TEST(GroupLattices, RankedByEvidenceThenUnindexedThenSymmetry) {
  const std::vector<Lattice> lattices =
      group_lattices({setting(System::Orthorhombic, {5, 6, 7, 90, 90, 90}, 20),
                      setting(System::Cubic, {4.5, 4.5, 4.5, 90, 90, 90}, 20),
                      setting(System::Tetragonal, {4, 4, 9, 90, 90, 90}, 20, 1),
                      setting(System::Monoclinic, {5, 8, 9, 90, 100, 90}, 35)},
                     LatticeTolerance{});
  ASSERT_EQ(lattices.size(), 4u);
  const char* order[] = {"mP", "cP", "oP", "tP"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lattices[static_cast<std::size_t>(i)].bravais.symbol, order[i]);
    EXPECT_EQ(lattices[static_cast<std::size_t>(i)].rank, i + 1);
  }
}

// Orthorhombic within the tolerance of tetragonal, not within its errors.
TEST(GroupLattices, NearlyOfHigherSymmetry) {
  const LatticeTolerance t;
  const Cell nearly{5.0, 5.002, 7.0, 90, 90, 90};
  {
    const std::vector<Lattice> lattices =
        group_lattices({setting(System::Orthorhombic, nearly, 30)}, t);
    ASSERT_EQ(lattices.size(), 1u);
    const Bravais& b = lattices[0].bravais;
    EXPECT_EQ(b.symbol, "oP");
    EXPECT_EQ(b.near_symbol, "tP");
    ASSERT_TRUE(b.near_conventional.has_value());
    EXPECT_NEAR(b.near_conventional->a, 5.001, 1e-3);
    EXPECT_NE(b.note.find("support oP: no tetragonal setting"), std::string::npos) << b.note;
  }
  {
    const std::vector<Lattice> lattices =
        group_lattices({setting(System::Orthorhombic, nearly, 30),
                        setting(System::Tetragonal, {5.001, 5.001, 7.0, 90, 90, 90}, 15)},
                       t);
    ASSERT_EQ(lattices.size(), 1u);
    EXPECT_EQ(lattices[0].settings[0].system, System::Orthorhombic);
    EXPECT_NE(
        lattices[0].bravais.note.find("support oP: the best tetragonal setting indexes worse"),
        std::string::npos)
        << lattices[0].bravais.note;
  }
  {
    // with errors large enough, the tetragonal metric holds within them: no near type
    Setting loose = setting(System::Orthorhombic, nearly, 30);
    loose.sigma = {0.002, 0.002, 0.002, 0, 0, 0};
    const std::vector<Lattice> lattices = group_lattices({loose}, t);
    EXPECT_EQ(lattices[0].bravais.symbol, "tP");
    EXPECT_FALSE(lattices[0].bravais.near_symbol.has_value());
  }
}

}  // namespace
}  // namespace gridex::index
