// The solution report: exact records for a cubic and a monoclinic solution, the rejection and
// the unrefined report, the standard-deviation record of each system, figures without a
// finite value, and what AFFPAR leaves in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "refine/affpar.hpp"
#include "refine_fixture.hpp"

namespace gridex {
namespace {

using testing::Cell;
using testing::Hkl;
using testing::LineSpec;
using testing::make_state;
using testing::singles;
using testing::system_cases;
using testing::SystemCase;

using Records = std::vector<std::string>;

struct Written {
  Records listing, summary;
};

Written run_affpar(SearchState& S, INTEGER ISYST, INTEGER NPARAM, INTEGER NCALC) {
  StringSink listing, summary;
  RefineHandover handover(ReportOutputs{listing, summary});
  const HandoverReply reply =
      handover.on_cell(CellCandidate{static_cast<CrystalSystem>(ISYST), NPARAM, NCALC, S});
  if (reply.VOLSOL) S.VOLSOL = *reply.VOLSOL;
  return {listing.records, summary.records};
}

long count_of(const Records& r, const std::string& text) {
  return std::count_if(r.begin(), r.end(),
                       [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

void expect_state_kept(const SearchState& S, const SearchState& before) {
  EXPECT_EQ(S.A, before.A);
  EXPECT_EQ(S.B, before.B);
  EXPECT_EQ(S.C, before.C);
  EXPECT_EQ(S.BETA, before.BETA);
  EXPECT_EQ(S.QC.v, before.QC.v);
  EXPECT_EQ(S.H.v, before.H.v);
  EXPECT_EQ(S.K.v, before.K.v);
  EXPECT_EQ(S.L.v, before.L.v);
}

// Q and 2θ exactly as the report recalculates them for the unrefined cubic cell a, in single
// precision: used to build lines that it fits perfectly.
struct Exact {
  float q, tth;
};
Exact exact_line(const SearchState& S, float a, int s) {
  const float ra2 = static_cast<float>(1.0 / (static_cast<double>(a) * a * 1.0));
  const float q = static_cast<float>(s * static_cast<double>(ra2));
  const float root = std::sqrt(q);
  const float sine = static_cast<float>(static_cast<double>(root) * S.ALAMB2);
  const float tth = static_cast<float>(2.0 * S.RADDEG * static_cast<double>(std::asin(sine)));
  return {q, tth};
}

// The expected records below were not taken from this program. They were computed by an
// independent double-precision least-squares fit of the same lines (analytic derivatives,
// plain Gauss-Jordan inverse) and written by a Fortran compiler with the layouts of the
// report verbatim. The fitted lines are moved off the true cell by residuals orthogonal to the
// derivatives, so the refined cell is the true one; the line with three candidates is far
// from all of them, so that the mean deviations are large enough to print to four digits.
// Every printed value lies clear of a rounding boundary of its field, by more than the
// difference between single and double arithmetic.

// Cubic, a = 5.4562 Å, handed over exactly; the third line has three candidates, of which the
// second (2 2 1) fits best and ties with the third (3 0 0): the earlier one counts.
SearchState cubic_case() {
  const Cell t{5.4562, 5.4562, 5.4562, 90};
  const std::vector<LineSpec> lines = {
      {{{1, 1, 1}}, 0.00016591, 0.01},
      {{{2, 2, 0}}, -0.00094443, 0.01},
      {{{3, 1, 0}, {2, 2, 1}, {3, 0, 0}}, 0.0003122, 0.01, 1},
      {{{3, 1, 1}}, -0.0022615, 0.01},
      {{{4, 0, 0}}, 0.0044886, 0.01},
      {{{3, 3, 1}}, -0.0005381, 0.01},
  };
  return make_state(t, t, false, lines);
}

const Records kCubicListing = {
    "",
    "",
    "                    S Y S T E M E   C U B I Q U E",
    "",
    "      PARAMETRE DIRECT                  A=  5.45620          VOLUME=  162.432",
    "          ECARTS-TYPES                      0.00478",
    "",
    "      H    K    L           DOBS      DCAL   DOBS-DCAL  EPSILON        QOBS      QCAL      "
    "2TH.OBS  2TH.CAL   DIF.2TH",
    "",
    "      1.   1.   1.        3.14755   3.15014  -0.00259   0.01000      0.10094   0.10077      "
    "28.332   28.308    0.024",
    "      2.   2.   0.        1.93246   1.92906   0.00340   0.01000      0.26778   0.26873      "
    "46.983   47.071   -0.088",
    "      3.   1.   0.        1.81779   1.72540   0.09239   0.01000      0.30263   0.33591      "
    "50.144   53.032   -2.888",
    "      2.   2.   1.                  1.81873  -0.00094                          0.30232      "
    "         50.116    0.028",
    "      3.   0.   0.                  1.81873  -0.00094                          0.30232      "
    "         50.116    0.028",
    "      3.   1.   1.        1.65016   1.64511   0.00506   0.01000      0.36724   0.36950      "
    "55.654   55.840   -0.186",
    "      4.   0.   0.        1.35839   1.36405  -0.00566   0.01000      0.54194   0.53745      "
    "69.092   68.765    0.327",
    "      3.   3.   1.        1.25227   1.25174   0.00053   0.01000      0.63769   0.63822      "
    "75.922   75.960   -0.038",
    "",
    "",
    "          * NOMBRE DE RAIES",
    "               .- INTRODUITES =  6",
    "               .- CALCULEES =   15",
    "",
    "",
    "          * ECARTS MOYENS",
    "                         <Q> =0.1452E-02",
    "                   <2-THETA> =0.1150E+00",
    "          ERREUR MAX. TOLERE =0.3843E+00",
    "",
    "",
    "          * FIGURES DE MERITE",
    "                 1.- M(  6) =   14.6                         (REF. 4)",
    "                 2.- F(  6) =    3.5(0.1150,  15)            (REF. 5)",
    "                 3.- CREDIT =   88.8 POUR CENT",
    "",
};
const char* const kCubicSummary =
    "    5.4562   5.4562   5.4562  90.0000  90.0000  90.0000    162.43  14.6     6";

TEST(Report, CubicRecordsExactly) {
  SearchState S = cubic_case();
  const SearchState before = S;
  const Written w = run_affpar(S, 1, 1, 15);
  EXPECT_EQ(w.listing, kCubicListing);
  EXPECT_EQ(w.summary, Records{kCubicSummary});
  EXPECT_NEAR(S.VOLSOL, 162.432, 1e-3);  // accepted: M 14.6 >= 0.068, F 3.5 >= 1.04
  expect_state_kept(S, before);
}

// Monoclinic (b unique), a = 9.1464, b = 8.7741, c = 5.0849 Å, β = 104.00°, handed over
// exactly; eight fitted lines (DLIB = 4) and one line with three candidates whose second
// (-3 0 1) fits best.
SearchState monoclinic_case() {
  const Cell t{9.1464, 8.7741, 5.0849, 104.0};
  const double e = 0.06;
  const std::vector<LineSpec> lines = {
      {{{0, 2, 1}}, -6.4831e-05, e},
      {{{-1, 2, 1}}, -2.5846e-05, e},
      {{{2, 2, 0}}, 6.8742e-05, e},
      {{{2, 0, 1}}, -8.3151e-05, e},
      {{{1, 2, 1}}, 7.5105e-05, e},
      {{{2, 1, 1}}, 4.242e-05, e},
      {{{3, 0, 0}, {-3, 0, 1}, {-2, 2, 1}}, 0.01023, e, 1},
      {{{-3, 1, 1}}, -4.2924e-05, e},
      {{{-1, 0, 2}}, 0.00010903, e},
  };
  return make_state(t, t, false, lines);
}

const Records kMonoclinicListing = {
    "",
    "",
    "                    S Y S T E M E   M O N O C L I N I Q U E",
    "",
    "      PARAMETRES DIRECTS                A=  9.14640     B=  8.77410     C=  5.08490     "
    "BETA=104.000          VOLUME=  395.949",
    "          ECARTS-TYPES                      0.00415         0.00394         0.00211       "
    "     0.030",
    "",
    "",
    "      H    K    L           DOBS      DCAL   DOBS-DCAL  EPSILON        QOBS      QCAL      "
    "2TH.OBS  2TH.CAL   DIF.2TH",
    "",
    "      0.   2.   1.        3.27960   3.27846   0.00114   0.06000      0.09297   0.09304      "
    "27.169   27.178   -0.010",
    "     -1.   2.   1.        3.25027   3.24983   0.00044   0.06000      0.09466   0.09468      "
    "27.419   27.422   -0.004",
    "      2.   2.   0.        3.11870   3.11975  -0.00104   0.06000      0.10281   0.10275      "
    "28.599   28.590    0.010",
    "      2.   0.   1.        2.96326   2.96218   0.00108   0.06000      0.11388   0.11397      "
    "30.134   30.145   -0.011",
    "      1.   2.   1.        2.92528   2.92622  -0.00094   0.06000      0.11686   0.11678      "
    "30.535   30.525    0.010",
    "      2.   1.   1.        2.80608   2.80655  -0.00047   0.06000      0.12700   0.12696      "
    "31.866   31.860    0.005",
    "      3.   0.   0.        2.74794   2.95824  -0.21030   0.06000      0.13243   0.11427      "
    "32.559   30.187    2.372",
    "     -3.   0.   1.                  2.86065  -0.11271                          0.12220      "
    "         31.242    1.316",
    "     -2.   2.   1.                  2.86623  -0.11829                          0.12172      "
    "         31.180    1.379",
    "     -3.   1.   1.        2.72018   2.71975   0.00043   0.06000      0.13515   0.13519      "
    "32.900   32.906   -0.005",
    "     -1.   0.   2.        2.53980   2.54070  -0.00089   0.06000      0.15502   0.15492      "
    "35.311   35.298    0.013",
    "",
    "",
    "          * NOMBRE DE RAIES",
    "               .- INTRODUITES =  9",
    "               .- CALCULEES =   29",
    "",
    "",
    "          * ECARTS MOYENS",
    "                         <Q> =0.1194E-02",
    "                   <2-THETA> =0.1538E+00",
    "          ERREUR MAX. TOLERE =0.6543E+00",
    "",
    "",
    "          * FIGURES DE MERITE",
    "                 1.- M(  9) =    2.2                         (REF. 4)",
    "                 2.- F(  9) =    2.0(0.1538,  29)            (REF. 5)",
    "                 3.- CREDIT =   91.1 POUR CENT",
    "",
};
const char* const kMonoclinicSummary =
    "    9.1464   8.7741   5.0849  90.0000 104.0000  90.0000    395.95   2.2     9";

TEST(Report, MonoclinicRecordsExactly) {
  SearchState S = monoclinic_case();
  const SearchState before = S;
  const Written w = run_affpar(S, 5, 4, 29);
  EXPECT_EQ(w.listing, kMonoclinicListing);
  EXPECT_EQ(w.summary, Records{kMonoclinicSummary});
  EXPECT_NEAR(S.VOLSOL, 395.949, 1e-3);
  expect_state_kept(S, before);
}

// The heading of the cubic unrefined report for a handed-over cell a.
std::string cubic_heading(const char* a, const char* v) {
  return std::string("      PARAMETRE DIRECT                  A=") + a + "          VOLUME=" + v;
}

TEST(Report, NoFittedLineGivesOnlyTheUnrefinedReport) {
  // Every line has two candidates: nothing to fit.
  const Cell t{5.4562, 5.4562, 5.4562, 90};
  std::vector<LineSpec> lines;
  for (const Hkl& m : std::vector<Hkl>{{1, 1, 1}, {2, 2, 0}, {3, 1, 1}, {4, 0, 0}}) {
    lines.push_back({{m, m}});
  }
  SearchState S = make_state(t, {5.4592, 5.4592, 5.4592, 90}, false, lines);
  const SearchState before = S;
  const Written w = run_affpar(S, 1, 1, 15);
  ASSERT_GE(w.listing.size(), 7u);
  EXPECT_EQ(w.listing[0], "          SOLUTION NON AFFINE");
  EXPECT_EQ(w.listing[1], "");
  EXPECT_EQ(w.listing[4], "                    S Y S T E M E   C U B I Q U E");
  EXPECT_EQ(w.listing[6], cubic_heading("  5.45920", "  162.700"));  // 5.4592³
  EXPECT_EQ(count_of(w.listing, "ECARTS-TYPES"), 0);
  EXPECT_EQ(count_of(w.listing, "SOLUTION NON AFFINE"), 1);
  EXPECT_EQ(count_of(w.listing, "S Y S T E M E"), 1);
  // Eight table rows, two per line, recalculated with the handed-over cell.
  EXPECT_EQ(count_of(w.listing, "      1.   1.   1.        3.15014   3.15187"), 1);
  EXPECT_EQ(count_of(w.listing, "      1.   1.   1.                  3.15187"), 1);
  ASSERT_EQ(w.summary.size(), 1u);
  EXPECT_EQ(w.summary[0].substr(0, 55), "    5.4592   5.4592   5.4592  90.0000  90.0000  90.0000");
  EXPECT_FLOAT_EQ(S.VOLSOL, 5.4592f * 5.4592f * 5.4592f);
  expect_state_kept(S, before);
}

TEST(Report, RejectedSolutionIsFollowedByTheUnrefinedReport) {
  // The cubic case with line errors ten times smaller: its mean 2θ deviation (0.115°) exceeds
  // the mean error, so F < FREF. The handed-over cell is off the refined one, to tell the
  // two reports apart.
  const Cell t{5.4562, 5.4562, 5.4562, 90};
  std::vector<LineSpec> lines = {
      {{{1, 1, 1}}, 0.00016591, 0.001},
      {{{2, 2, 0}}, -0.00094443, 0.001},
      {{{3, 1, 0}, {2, 2, 1}, {3, 0, 0}}, 0.0003122, 0.001, 1},
      {{{3, 1, 1}}, -0.0022615, 0.001},
      {{{4, 0, 0}}, 0.0044886, 0.001},
      {{{3, 3, 1}}, -0.0005381, 0.001},
  };
  SearchState S = make_state(t, {5.4592, 5.4592, 5.4592, 90}, false, lines);
  const SearchState before = S;
  const Written w = run_affpar(S, 1, 1, 15);

  const auto at = [&](const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < w.listing.size(); ++i) {
      if (w.listing[i].find(text) != std::string::npos) return i;
    }
    return w.listing.size();
  };
  const std::size_t h1 = at("S Y S T E M E"), sd = at("ECARTS-TYPES"), f1 = at("CREDIT ="),
                    rej = at("SOLUTION NON AFFINE"), h2 = at("S Y S T E M E", h1 + 1),
                    f2 = at("CREDIT =", f1 + 1);
  ASSERT_LT(f2, w.listing.size());  // two reports
  EXPECT_LT(h1, sd);
  EXPECT_LT(sd, f1);
  EXPECT_EQ(rej, f1 + 2);  // after the empty record that closes the figures of merit
  EXPECT_EQ(w.listing[rej + 1], "");
  EXPECT_EQ(h2, rej + 4);
  EXPECT_LT(h2, f2);
  EXPECT_EQ(count_of(w.listing, "ECARTS-TYPES"), 1);
  EXPECT_EQ(w.listing[h1 + 2], cubic_heading("  5.45620", "  162.432"));
  EXPECT_EQ(w.listing[h2 + 2], cubic_heading("  5.45920", "  162.700"));
  // A CREDIT below 0.1 per cent is shown as 0.0.
  EXPECT_EQ(w.listing[f1], "                 3.- CREDIT =    0.0 POUR CENT");
  EXPECT_EQ(w.listing.back(), "");  // the unrefined report ends like the refined one
  ASSERT_EQ(w.summary.size(), 2u);
  EXPECT_EQ(w.summary[0].substr(0, 28), "    5.4562   5.4562   5.4562");
  EXPECT_EQ(w.summary[1].substr(0, 28), "    5.4592   5.4592   5.4592");
  EXPECT_FLOAT_EQ(S.VOLSOL, 5.4592f * 5.4592f * 5.4592f);
  expect_state_kept(S, before);
}

TEST(Report, MAloneCanReject) {
  // Observed 2θ set to the calculated ones, so F passes whatever the error, while the mean
  // deviation in Q of the cubic case (1.45e-3) exceeds QOBS(N)·ERR2TH/tan θN = 8.2e-4.
  SearchState S = cubic_case();
  const int s[] = {3, 8, 9, 11, 16, 19};  // the best candidate of each line
  for (int i = 1; i <= S.NRAIES; ++i) S.TH2OBS(i) = exact_line(S, S.A, s[i - 1]).tth;
  S.ERR2TH = 0.001f;
  const Written w = run_affpar(S, 1, 1, 15);
  EXPECT_EQ(count_of(w.listing, "                 1.- M(  6) =   14.6"), 2);
  EXPECT_EQ(count_of(w.listing, "SOLUTION NON AFFINE"), 1);
  EXPECT_EQ(w.summary.size(), 2u);
}

TEST(Report, FailedInversionWritesNothing) {
  const Cell t{9.4242, 8.5657, 5.2242, 107.58};
  SearchState S = make_state(
      t, t, false, singles({{1, 0, 0}, {2, 0, 0}, {-1, 0, 1}, {1, 0, 1}, {0, 0, 2}, {-2, 0, 2}}));
  const Written w = run_affpar(S, 5, 4, 40);
  EXPECT_TRUE(w.listing.empty());
  EXPECT_TRUE(w.summary.empty());
  EXPECT_EQ(S.VOLSOL, 5000.0f);
}

// Column (0-based) of the decimal point of the number after `label` in a record.
std::size_t point_after(const std::string& record, const std::string& label) {
  const std::size_t at = record.find(label);
  return at == std::string::npos ? at : record.find('.', at);
}

TEST(Report, StandardDeviationsStandUnderTheirParameters) {
  struct Shape {
    std::size_t values;              // numbers in the ECARTS-TYPES record
    std::size_t length;              // its length: it ends after its last value
    std::vector<const char*> under;  // the heading label above each value
  };
  const Shape shapes[] = {
      {1, 51, {"A="}},
      {2, 67, {"A=", "C="}},
      {2, 67, {"A=", "C="}},
      {3, 83, {"A=", "B=", "C="}},
      {4, 100, {"A=", "B=", "C=", "BETA="}},
  };
  for (std::size_t n = 0; n < 5; ++n) {
    const SystemCase& c = system_cases()[n];
    SCOPED_TRACE(c.name);
    SearchState S = make_state(c.truth, c.truth, c.ISYST == 3, singles(c.indices));
    S.ERR2TH = 1.0f;  // a wide 2θ error: accepted, the report is written once
    const Written w = run_affpar(S, c.ISYST, c.NPARAM, 40);
    std::size_t sd = 0;
    while (sd < w.listing.size() && w.listing[sd].find("ECARTS-TYPES") == std::string::npos) ++sd;
    ASSERT_LT(sd, w.listing.size());
    const std::string& rec = w.listing[sd];
    const std::string& heading = w.listing[c.ISYST == 3 ? sd - 2 : sd - 1];
    EXPECT_EQ(rec.size(), shapes[n].length);
    EXPECT_EQ(static_cast<std::size_t>(std::count(rec.begin(), rec.end(), '.')), shapes[n].values);
    std::size_t from = 0;
    for (const char* label : shapes[n].under) {
      const std::size_t p = rec.find('.', from);
      EXPECT_EQ(p, point_after(heading, label)) << label;
      from = p + 1;
    }
    // Only the four-value record is followed by the empty record of its closing slash; the
    // column heading begins with one of its own.
    const std::size_t empties = n == 4 ? 2 : 1;
    for (std::size_t k = 1; k <= empties; ++k) EXPECT_EQ(w.listing[sd + k], "") << k;
    EXPECT_EQ(w.listing[sd + empties + 1].substr(0, 7), "      H");
    if (c.ISYST == 3) {
      EXPECT_EQ(w.listing[sd - 1], "");  // the hexagonal heading's extra record
    }
  }
}

TEST(Report, HexagonalReportsInTheUsualAxes) {
  const SystemCase& c = system_cases()[2];
  SearchState S = make_state(c.truth, c.start, true, singles(c.indices));
  S.ERR2TH = 1.0f;
  const SearchState before = S;
  const Written w = run_affpar(S, 3, 2, 30);
  ASSERT_EQ(w.summary.size(), 1u);
  // a = b, c, alpha = beta = 90, gamma = 120
  EXPECT_EQ(w.summary[0].substr(0, 55), "    3.2498   3.2498   5.2066  90.0000  90.0000 120.0000");
  const double v = 3.2498 * 3.2498 * 5.2066 * std::sqrt(3.0) / 2.0;
  EXPECT_NEAR(S.VOLSOL, v, 2e-3);
  EXPECT_EQ(count_of(w.listing, "A=  3.24980     C=  5.20660"), 1);
  expect_state_kept(S, before);
}

TEST(Report, HexagonalUnrefinedCellKeepsItsAngle) {
  // Two fitted lines are fewer than the hexagonal system code: the handed-over cell is
  // reported, with volume a²c·sin 120° and the hexagonal metric in the table.
  const double a = 3.2538, cc = 5.2036;
  SearchState S = make_state({3.2498, 3.2498, 5.2066, 90}, {a, a, cc, 90}, true,
                             singles({{1, 0, 0}, {0, 0, 2}}));
  const Written w = run_affpar(S, 3, 2, 30);
  EXPECT_EQ(w.listing[0], "          SOLUTION NON AFFINE");
  ASSERT_EQ(w.summary.size(), 1u);
  EXPECT_EQ(w.summary[0].substr(0, 55), "    3.2538   3.2538   5.2036  90.0000  90.0000 120.0000");
  EXPECT_NEAR(S.VOLSOL, a * a * cc * std::sqrt(3.0) / 2.0, 2e-3);
  // Q(100) = 4/(3a²) = 0.12594, Q(002) = 4/c² = 0.14772
  EXPECT_EQ(count_of(w.listing, "   0.12594      "), 1);
  EXPECT_EQ(count_of(w.listing, "   0.14772      "), 1);
}

TEST(Report, KdensShowsTheFormulaUnits) {
  SearchState S = cubic_case();
  S.KDENS = 2;
  S.IZ = 7;
  const Written w = run_affpar(S, 1, 1, 15);
  Records expected = kCubicListing;
  const Records units = {"", "      NOMBRE DE MOTIFS PAR MAILLE       Z=  7", ""};
  expected.insert(expected.begin() + 6, units.begin(), units.end());  // after ECARTS-TYPES
  EXPECT_EQ(w.listing, expected);
}

TEST(Report, PerfectFitShowsInfiniteFiguresAsAsterisks) {
  // Unrefined cubic report (every line has two equal candidates) of lines that the cell
  // reproduces exactly: <Q> = <2θ> = 0, so M and F are infinite.
  const Cell t{5.4562, 5.4562, 5.4562, 90};
  std::vector<LineSpec> lines = {{{{1, 1, 1}, {1, 1, 1}}},
                                 {{{2, 2, 0}, {2, 2, 0}}},
                                 {{{2, 2, 1}, {3, 0, 0}}},
                                 {{{3, 1, 1}, {3, 1, 1}}}};
  SearchState S = make_state(t, t, false, lines);
  const int s[] = {3, 8, 9, 11};
  for (int i = 1; i <= 4; ++i) {
    const Exact e = exact_line(S, S.A, s[i - 1]);
    S.QOBS(i) = e.q;
    S.TH2OBS(i) = e.tth;
  }
  const Written w = run_affpar(S, 1, 1, 8);
  EXPECT_EQ(count_of(w.listing, "                         <Q> =0.0000E+00"), 1);
  EXPECT_EQ(count_of(w.listing, "                   <2-THETA> =0.0000E+00"), 1);
  EXPECT_EQ(count_of(w.listing, "                 1.- M(  4) =*******"), 1);
  EXPECT_EQ(count_of(w.listing, "                 2.- F(  4) =*******(0.0000,   8)"), 1);
  EXPECT_EQ(count_of(w.listing, "                 3.- CREDIT =  100.0 POUR CENT"), 1);
  ASSERT_EQ(w.summary.size(), 1u);
  EXPECT_EQ(w.summary[0].substr(w.summary[0].size() - 12), "******     4");
}

TEST(Report, NoTwoThetaErrorAcceptsAndShowsCreditAsAsterisks) {
  SearchState S = cubic_case();
  S.ERR2TH = 0.0f;
  const Written w = run_affpar(S, 1, 1, 15);
  EXPECT_EQ(count_of(w.listing, "          ERREUR MAX. TOLERE =0.0000E+00"), 1);
  EXPECT_EQ(count_of(w.listing, "                 3.- CREDIT =******* POUR CENT"), 1);
  EXPECT_EQ(count_of(w.listing, "SOLUTION NON AFFINE"), 0);
  EXPECT_EQ(w.summary, Records{kCubicSummary});
}

TEST(Report, CandidatesWithoutDcalOrTwoThetaShowAsterisks) {
  // The line with three candidates (line 3, out of the fit) gets two more: (0 0 0), Qc = 0, no
  // d; and (9 9 9), whose d is shorter than half the wavelength, no 2θ. Neither is its best
  // candidate, so the rest of the report is that of the plain cubic case.
  SearchState S = cubic_case();
  S.QC(3, 4) = 0.0f;  // any value >= 0 marks a slot as taken
  S.QC(3, 5) = 8.0f;
  S.H(3, 5) = S.K(3, 5) = S.L(3, 5) = 9.0f;
  const Written w = run_affpar(S, 1, 1, 15);
  const std::string no_d = "      0.   0.   0." + std::string(15, ' ') + std::string(20, '*') +
                           std::string(23, ' ') + "   0.00000" + std::string(12, ' ') +
                           std::string(18, '*');
  std::size_t r = 0;
  while (r < w.listing.size() && w.listing[r] != no_d) ++r;
  ASSERT_LT(r + 1, w.listing.size());
  const std::string& row = w.listing[r + 1];
  ASSERT_EQ(row.size(), 116u);
  EXPECT_EQ(row.substr(0, 18), "      9.   9.   9.");
  EXPECT_EQ(row.substr(33, 10), "   0.35002");  // DCAL = a/√243
  EXPECT_EQ(row.substr(98), std::string(18, '*'));
  Records rest = w.listing;
  rest.erase(rest.begin() + static_cast<long>(r), rest.begin() + static_cast<long>(r + 2));
  EXPECT_EQ(rest, kCubicListing);
}

TEST(Report, LineWithoutAnyTwoThetaMakesFUnprintable) {
  // A single line whose only candidate has no 2θ: its deviation in 2θ is unbounded.
  SearchState S = cubic_case();
  S.H(2, 1) = S.K(2, 1) = S.L(2, 1) = 9.0f;
  S.QC(2, 2) = 1.0f;  // a second candidate keeps the line out of the fit
  const Written w = run_affpar(S, 1, 1, 15);
  // F = 0 fails the acceptance test: the unrefined report follows, with the same figures.
  EXPECT_EQ(count_of(w.listing, "SOLUTION NON AFFINE"), 1);
  EXPECT_EQ(count_of(w.listing, "                   <2-THETA> =**********"), 2);
  EXPECT_EQ(count_of(w.listing, "                 2.- F(  6) =    0.0(******,  15)"), 2);
  EXPECT_EQ(count_of(w.listing, "                 3.- CREDIT =    0.0 POUR CENT"), 2);
  EXPECT_EQ(w.summary.size(), 2u);
}

}  // namespace
}  // namespace gridex
