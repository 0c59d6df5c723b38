// The refinement maths: the direct/reciprocal conversion, the in-place inversion, the
// Gauss-Newton cycles of each system from a perturbed start back to a known cell, the entry
// checks, the singular cases and the standard deviations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "refine/affpar.hpp"
#include "refine/lsq.hpp"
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

double rel(double x, double ref) {
  return std::fabs(x - ref) / std::fabs(ref);
}

SearchState bare_state() {
  SearchState S;
  const float pi = 4.0f * std::atan(1.0f);
  S.DEGRAD = static_cast<float>(static_cast<double>(pi) / 180.0);
  return S;
}

TEST(Pasaje, DirectToReciprocalAndBack) {
  const SearchState S = bare_state();
  const double a = 9.4242, b = 8.5657, c = 5.2242, beta = 107.58;
  Cell4 CELENT{{9.4242f, 8.5657f, 5.2242f, 107.58f}}, CELSOR;
  PASAJE(CELENT, CELSOR, S.DEGRAD);
  const double sb = std::sin(beta * testing::kPi / 180.0);
  EXPECT_LT(rel(CELSOR(1), 1.0 / (a * sb)), 1e-6);
  EXPECT_LT(rel(CELSOR(2), 1.0 / b), 1e-6);
  EXPECT_LT(rel(CELSOR(3), 1.0 / (c * sb)), 1e-6);
  EXPECT_EQ(CELSOR(4), 180.0f - 107.58f);
  CELENT = CELSOR;
  PASAJE(CELENT, CELSOR, S.DEGRAD);
  EXPECT_LT(rel(CELSOR(1), a), 1e-6);
  EXPECT_LT(rel(CELSOR(2), b), 1e-6);
  EXPECT_LT(rel(CELSOR(3), c), 1e-6);
  EXPECT_EQ(CELSOR(4), 107.58f);
}

TEST(Pasaje, HexagonalFrame) {
  // (a, c, a, 120°) becomes (a*, c*, a*, 60°) with a* = 2/(a·√3).
  const SearchState S = bare_state();
  const Cell4 CELENT{{3.2498f, 5.2066f, 3.2498f, 120.0f}};
  Cell4 CELSOR;
  PASAJE(CELENT, CELSOR, S.DEGRAD);
  EXPECT_LT(rel(CELSOR(1), 2.0 / (3.2498 * std::sqrt(3.0))), 1e-6);
  EXPECT_LT(rel(CELSOR(2), 1.0 / 5.2066), 1e-6);
  EXPECT_EQ(CELSOR(1), CELSOR(3));
  EXPECT_EQ(CELSOR(4), 60.0f);
}

// Inverse of a 4×4 matrix by Gauss-Jordan with partial pivoting, in double.
std::array<std::array<double, 4>, 4> reference_inverse(std::array<std::array<double, 4>, 4> m) {
  std::array<std::array<double, 4>, 4> inv{};
  for (int i = 0; i < 4; ++i) inv[i][i] = 1.0;
  for (int col = 0; col < 4; ++col) {
    int p = col;
    for (int r = col + 1; r < 4; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[p][col])) p = r;
    }
    std::swap(m[p], m[col]);
    std::swap(inv[p], inv[col]);
    const double d = m[col][col];
    for (int j = 0; j < 4; ++j) {
      m[col][j] /= d;
      inv[col][j] /= d;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      for (int j = 0; j < 4; ++j) {
        m[r][j] -= f * m[col][j];
        inv[r][j] -= f * inv[col][j];
      }
    }
  }
  return inv;
}

TEST(InvertNormal, MatchesIndependentInverse) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    // A = GᵀG + I, well conditioned, rounded to float; only its upper triangle is handed over.
    std::array<std::array<double, 4>, 4> g{}, a{};
    for (auto& row : g) {
      for (double& x : row) x = u(rng);
    }
    NormalMatrix AN;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        double s = i == j ? 1.0 : 0.0;
        for (int k = 0; k < 4; ++k) s += g[k][i] * g[k][j];
        a[i][j] = static_cast<double>(static_cast<float>(s));
      }
    }
    for (int i = 1; i <= 5; ++i) {
      for (int j = 1; j <= 5; ++j) {
        AN(i, j) = (i <= 4 && j <= 4) ? (j >= i ? static_cast<float>(a[i - 1][j - 1]) : -7.0f)
                                      : static_cast<float>(10 * i + j);
      }
    }
    ASSERT_TRUE(invert_normal(AN));
    const auto ref = reference_inverse(a);
    for (int i = 1; i <= 4; ++i) {
      for (int j = 1; j <= 4; ++j) {
        EXPECT_NEAR(AN(i, j), ref[i - 1][j - 1], 2e-5 * (1.0 + std::fabs(ref[i - 1][j - 1])));
        EXPECT_EQ(AN(i, j), AN(j, i));
      }
    }
    for (int k = 1; k <= 5; ++k) {  // column and row 5 untouched
      EXPECT_EQ(AN(k, 5), static_cast<float>(10 * k + 5));
      EXPECT_EQ(AN(5, k), static_cast<float>(50 + k));
    }
  }
}

TEST(InvertNormal, UnitRowsOfFixedParametersStayUnit) {
  // The tetragonal shape: parameters 2 and 4 fixed, unit diagonal, zero off the diagonal.
  NormalMatrix AN;
  AN(1, 1) = 4.0f;
  AN(1, 3) = 2.0f;
  AN(3, 3) = 5.0f;
  AN(2, 2) = AN(4, 4) = 1.0f;
  ASSERT_TRUE(invert_normal(AN));
  EXPECT_EQ(AN(2, 2), 1.0f);
  EXPECT_EQ(AN(4, 4), 1.0f);
  EXPECT_EQ(AN(1, 2), 0.0f);
  EXPECT_EQ(AN(3, 4), 0.0f);
  // inverse of [[4, 2], [2, 5]] is [[5, -2], [-2, 4]]/16
  EXPECT_FLOAT_EQ(AN(1, 1), 5.0f / 16.0f);
  EXPECT_FLOAT_EQ(AN(1, 3), -2.0f / 16.0f);
  EXPECT_FLOAT_EQ(AN(3, 3), 4.0f / 16.0f);
}

TEST(InvertNormal, NonPositivePivotFails) {
  struct Case {
    const char* what;
    std::array<std::array<float, 4>, 4> upper;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"first pivot zero", {{{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
      {"first pivot negative", {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
      {"first pivot NaN", {{{nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
      {"second parameter undetermined", {{{2, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 1}}}},
      // row 3 = row 1 + row 2 in a rank-2 Gram matrix: the pivot of row 3 cancels
      {"dependent third parameter", {{{1, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}}},
      {"last pivot negative", {{{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NormalMatrix AN;
    for (int i = 1; i <= 4; ++i) {
      for (int j = i; j <= 4; ++j) AN(i, j) = c.upper[i - 1][j - 1];
    }
    EXPECT_FALSE(invert_normal(AN));
  }
}

// --- Refinement of each system from a perturbed start back to its true cell. ---

// The refined cell in the usual axes, as the report shows it.
Cell usual_truth(const SystemCase& c) {
  return {c.truth.a, c.ISYST == 3 ? c.truth.a : c.truth.b, c.truth.c,
          c.ISYST == 3 ? 120.0 : c.truth.beta};
}

TEST(RefineCell, EverySystemReturnsToItsTrueCell) {
  for (const SystemCase& c : system_cases()) {
    SCOPED_TRACE(c.name);
    SearchState S = make_state(c.truth, c.start, c.ISYST == 3, singles(c.indices));
    const SearchState before = S;
    const Fit fit = refine_cell(S, static_cast<CrystalSystem>(c.ISYST), c.NPARAM);
    ASSERT_EQ(fit.outcome, FitOutcome::Converged);
    EXPECT_EQ(fit.NAFF, static_cast<INTEGER>(c.indices.size()));
    EXPECT_GE(fit.cycles, 2);  // the start is off by more than the thresholds
    EXPECT_LE(fit.cycles, 6);
    const Cell t = usual_truth(c);
    EXPECT_NEAR(fit.PANC(1), t.a, 1e-4);
    EXPECT_NEAR(fit.PANC(2), t.b, 1e-4);
    EXPECT_NEAR(fit.PANC(3), t.c, 1e-4);
    EXPECT_NEAR(fit.PANC(4), t.beta, 1e-3);
    // The reciprocal cell belongs to the direct one, in the same axes (the hexagonal one
    // converts in its frame (a, c, a, 120°)).
    Cell4 CELENT = fit.PANC, CELSOR;
    if (c.ISYST == 3) CELENT = Cell4{{fit.PANC(1), fit.PANC(3), fit.PANC(1), 120.0f}};
    PASAJE(CELENT, CELSOR, bare_state().DEGRAD);
    if (c.ISYST == 3) std::swap(CELSOR(2), CELSOR(3));
    for (int i = 1; i <= 4; ++i) EXPECT_LT(rel(fit.CELENT(i), CELSOR(i)), 1e-5) << i;
    // Exact lines: the deviations are those of the last cycle's start, far below the steps.
    for (int i = 1; i <= 4; ++i) {
      EXPECT_TRUE(std::isfinite(fit.ECT(i))) << i;
      EXPECT_LT(fit.ECT(i), i == 4 ? 1e-3 : 1e-4) << i;
    }
    // Ties and fixed angles hold exactly.
    if (c.ISYST <= 4) {
      EXPECT_EQ(fit.PANC(4), c.ISYST == 3 ? 120.0f : 90.0f);
      EXPECT_EQ(fit.CELENT(4), c.ISYST == 3 ? 60.0f : 90.0f);
      EXPECT_EQ(fit.ECT(4), 0.0f);
    }
    if (c.ISYST <= 3) {
      EXPECT_EQ(fit.PANC(1), fit.PANC(2));
      EXPECT_EQ(fit.CELENT(1), fit.CELENT(2));
      EXPECT_EQ(fit.ECT(1), fit.ECT(2));
    }
    if (c.ISYST == 1) {
      EXPECT_EQ(fit.PANC(1), fit.PANC(3));
      EXPECT_EQ(fit.ECT(1), fit.ECT(3));
    }
    // The handed-over cell and the candidate table are read only.
    EXPECT_EQ(S.A, before.A);
    EXPECT_EQ(S.B, before.B);
    EXPECT_EQ(S.C, before.C);
    EXPECT_EQ(S.BETA, before.BETA);
    EXPECT_EQ(S.QC.v, before.QC.v);
    EXPECT_EQ(S.H.v, before.H.v);
    EXPECT_EQ(S.K.v, before.K.v);
    EXPECT_EQ(S.L.v, before.L.v);
  }
}

TEST(RefineCell, HexagonalIndicesEnterExchanged) {
  // Lines with l = 0 only determine a; with the exchange they must meet the second axis of
  // the frame (hexagonal c) as zero and fail at the inversion, whatever h and k are.
  const Cell t{3.2498, 3.2498, 5.2066, 90};
  SearchState S = make_state(t, t, true, singles({{1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}}));
  EXPECT_EQ(refine_cell(S, static_cast<CrystalSystem>(3), 2).outcome, FitOutcome::SingularNormal);
  // and lines with h = k = 0 only (00l) determine c alone: the first pivot is zero.
  S = make_state(t, t, true, singles({{0, 0, 2}, {0, 0, 4}, {0, 0, 6}}));
  EXPECT_EQ(refine_cell(S, static_cast<CrystalSystem>(3), 2).outcome, FitOutcome::SingularNormal);
}

TEST(RefineCell, OnlySingleCandidateLinesAreFitted) {
  // The lines with two candidates would pull the cell away if they entered the fit.
  const Cell t{5.4307, 5.4307, 5.4307, 90};
  std::vector<LineSpec> lines = singles({{1, 1, 1}, {2, 2, 0}, {3, 1, 1}});
  lines.push_back({{{4, 0, 0}, {3, 2, 1}}, 0.004});
  lines.push_back({{{3, 3, 1}, {4, 2, 0}}, -0.004});
  SearchState S = make_state(t, {5.4327, 5.4327, 5.4327, 90}, false, lines);
  const Fit fit = refine_cell(S, static_cast<CrystalSystem>(1), 1);
  ASSERT_EQ(fit.outcome, FitOutcome::Converged);
  EXPECT_EQ(fit.NAFF, 3);
  EXPECT_NEAR(fit.PANC(1), 5.4307, 1e-5);
}

TEST(RefineCell, EntryChecksCountFittedLines) {
  // DLIB = NAFF - ISYST + 1 must be positive and NAFF >= NPARAM; the boundary cases fit.
  struct Case {
    int system;  // index into system_cases()
    int fitted;
    FitOutcome expected;
    INTEGER NPARAM = 0;  // 0: that of the system
  };
  const Case cases[] = {
      {0, 0, FitOutcome::TooFewLines},
      {0, 1, FitOutcome::Converged},
      {1, 1, FitOutcome::TooFewLines},
      {1, 2, FitOutcome::Converged},
      {2, 2, FitOutcome::TooFewLines},
      {2, 3, FitOutcome::Converged},
      {3, 3, FitOutcome::TooFewLines},
      {3, 4, FitOutcome::Converged},
      {4, 4, FitOutcome::TooFewLines},
      {4, 5, FitOutcome::Converged},
      // More free parameters than fitted lines, with DLIB > 0 (no search passes this).
      {0, 1, FitOutcome::TooFewLines, 2},
  };
  for (const Case& k : cases) {
    const SystemCase& c = system_cases()[static_cast<std::size_t>(k.system)];
    SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(k.fitted) + " fitted lines");
    // The first `fitted` lines have one candidate, the others two.
    std::vector<LineSpec> lines;
    for (std::size_t n = 0; n < c.indices.size(); ++n) {
      LineSpec line{{c.indices[n]}};
      if (static_cast<int>(n) >= k.fitted) line.cands.push_back(c.indices[n]);
      lines.push_back(line);
    }
    // The first lines of each list already determine every free parameter of the system.
    SearchState S = make_state(c.truth, c.start, c.ISYST == 3, lines);
    const Fit fit =
        refine_cell(S, static_cast<CrystalSystem>(c.ISYST), k.NPARAM != 0 ? k.NPARAM : c.NPARAM);
    EXPECT_EQ(fit.outcome, k.expected);
    EXPECT_EQ(fit.NAFF, k.fitted);
    if (fit.outcome == FitOutcome::Converged) {
      const Cell t = usual_truth(c);
      EXPECT_NEAR(fit.PANC(1), t.a, 1e-4);
      EXPECT_NEAR(fit.PANC(3), t.c, 1e-4);
      EXPECT_TRUE(std::isfinite(fit.ECT(1)));
    }
  }
}

TEST(RefineCell, UndeterminedParameterFailsAtTheInversion) {
  struct Case {
    const char* what;
    INTEGER ISYST, NPARAM;
    Cell t;
    std::vector<Hkl> indices;
  };
  const Cell mono{9.4242, 8.5657, 5.2242, 107.58};
  const Cell ortho{10.332, 6.010, 4.787, 90};
  const Cell tetra{4.5933, 4.5933, 2.9592, 90};
  const Case cases[] = {
      {"monoclinic, every k = 0",
       5,
       4,
       mono,
       {{1, 0, 0}, {2, 0, 0}, {-1, 0, 1}, {1, 0, 1}, {0, 0, 2}, {-2, 0, 2}, {3, 0, 1}}},
      {"monoclinic, every l = 0",
       5,
       4,
       mono,
       {{1, 1, 0}, {0, 2, 0}, {2, 0, 0}, {2, 2, 0}, {3, 1, 0}, {1, 3, 0}}},
      {"orthorhombic, every l = 0",
       4,
       3,
       ortho,
       {{2, 0, 0}, {2, 1, 0}, {0, 2, 0}, {4, 0, 0}, {2, 2, 0}, {1, 1, 0}}},
      {"orthorhombic, every h = 0 (first pivot)",
       4,
       3,
       ortho,
       {{0, 1, 1}, {0, 2, 0}, {0, 0, 2}, {0, 2, 1}, {0, 1, 2}}},
      {"tetragonal, every l = 0", 2, 2, tetra, {{1, 1, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchState S = make_state(c.t, c.t, false, singles(c.indices));
    EXPECT_EQ(refine_cell(S, static_cast<CrystalSystem>(c.ISYST), c.NPARAM).outcome,
              FitOutcome::SingularNormal);
  }
}

TEST(RefineCell, CycleBound) {
  const SystemCase& c = system_cases()[4];  // monoclinic, needs several cycles
  SearchState S = make_state(c.truth, c.start, false, singles(c.indices));
  const Fit free_run = refine_cell(S, static_cast<CrystalSystem>(c.ISYST), c.NPARAM);
  ASSERT_EQ(free_run.outcome, FitOutcome::Converged);
  const Fit bounded =
      refine_cell(S, static_cast<CrystalSystem>(c.ISYST), c.NPARAM, free_run.cycles - 1);
  EXPECT_EQ(bounded.outcome, FitOutcome::NoConvergence);
  EXPECT_EQ(bounded.cycles, free_run.cycles - 1);
  EXPECT_EQ(refine_cell(S, static_cast<CrystalSystem>(c.ISYST), c.NPARAM, free_run.cycles).outcome,
            FitOutcome::Converged);
}

TEST(RefineCell, ConvergesOnTheDirectParameters) {
  // For a cubic cell a cycle is Newton's step for a*: the relative error squares and halves.
  // From a start 0.06 Å off, the second cycle still moves a by about 3e-4 Å, more than the
  // 1e-4 Å threshold, and the third by nothing: three cycles.
  const SystemCase& c = system_cases()[0];
  SearchState S = make_state(c.truth, {5.4907, 5.4907, 5.4907, 90}, false, singles(c.indices));
  const Fit fit = refine_cell(S, static_cast<CrystalSystem>(1), 1);
  ASSERT_EQ(fit.outcome, FitOutcome::Converged);
  EXPECT_EQ(fit.cycles, 3);
  EXPECT_NEAR(fit.PANC(1), 5.4307, 1e-5);
}

// Pseudo-random but fixed deviations of the observed lines, in units of eps.
constexpr std::array<double, 14> kNoise = {0.7,  -1.1, 0.4,  0.9, -0.6, 1.3, -0.2,
                                           -0.8, 1.0,  -0.4, 0.5, -1.2, 0.3, 0.8};

std::vector<LineSpec> noisy(const std::vector<Hkl>& indices, double eps, double errd) {
  std::vector<LineSpec> lines;
  for (std::size_t n = 0; n < indices.size(); ++n) {
    lines.push_back({{indices[n]}, eps * kNoise[n], errd});
  }
  return lines;
}

TEST(StandardDeviations, CubicMatchesClosedForm) {
  // Q = a*²·s is linear in u = a*²: the weighted fit is u = Σw²sQ / Σw²s², and
  // σ(a*)² = SIG2 / Σ(w·2a*s)² with SIG2 = Σ(w·r)²/NAFF; σ(a) = σ(a*)/a*². The program takes
  // ∂a/∂a* by a forward step of 1.001, which gives 1/1.001 of the slope.
  const SystemCase& c = system_cases()[0];
  std::vector<LineSpec> lines = noisy(c.indices, 3e-5, 0.002);
  lines[2].errd = 0.004;  // unequal weights
  SearchState S = make_state(c.truth, c.start, false, lines);
  const Fit fit = refine_cell(S, static_cast<CrystalSystem>(1), 1);
  ASSERT_EQ(fit.outcome, FitOutcome::Converged);

  double num = 0, den = 0;
  std::vector<double> w(static_cast<std::size_t>(S.NRAIES) + 1), s(w.size());
  for (int i = 1; i <= S.NRAIES; ++i) {
    const double h = S.H(i, 1), k = S.K(i, 1), l = S.L(i, 1);
    s[static_cast<std::size_t>(i)] = h * h + k * k + l * l;
    w[static_cast<std::size_t>(i)] = 2.0 / static_cast<double>(S.ERRQ(i));
    const double w2 = w[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(i)];
    num += w2 * s[static_cast<std::size_t>(i)] * static_cast<double>(S.QOBS(i));
    den += w2 * s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)];
  }
  const double u = num / den, astar = std::sqrt(u);
  double ss = 0, nn = 0;
  for (int i = 1; i <= S.NRAIES; ++i) {
    const double wi = w[static_cast<std::size_t>(i)], si = s[static_cast<std::size_t>(i)];
    const double r = static_cast<double>(S.QOBS(i)) - u * si;
    ss += wi * wi * r * r;
    nn += wi * wi * 4.0 * u * si * si;
  }
  const double sig_astar = std::sqrt(ss / S.NRAIES / nn);
  const double expected = sig_astar / u / 1.001;

  EXPECT_NEAR(fit.PANC(1), 1.0 / astar, 2e-6);
  EXPECT_GT(expected, 1e-5);  // the test means something only when the noise shows
  EXPECT_LT(rel(fit.ECT(1), expected), 2e-3);
  EXPECT_LT(rel(fit.SIG2, ss / S.NRAIES), 1e-3);
}

TEST(StandardDeviations, ShrinkWithTheDeviationsOfTheLinesNotWithTheirErrors) {
  for (const SystemCase& c : system_cases()) {
    SCOPED_TRACE(c.name);
    auto ect = [&](double eps, double errd) {
      SearchState S = make_state(c.truth, c.start, c.ISYST == 3, noisy(c.indices, eps, errd));
      const Fit fit = refine_cell(S, static_cast<CrystalSystem>(c.ISYST), c.NPARAM);
      EXPECT_EQ(fit.outcome, FitOutcome::Converged);
      return fit.ECT;
    };
    const Arr1<REAL, 4> big = ect(4e-5, 0.002), small = ect(4e-6, 0.002);
    // Scaling every line error scales the weights alone: the a-posteriori σ stay.
    const Arr1<REAL, 4> wide = ect(4e-5, 0.006);
    const int free_count = c.ISYST == 5 ? 4 : 3;
    for (int m = 1; m <= free_count; ++m) {
      if (c.ISYST <= 4 && m == 4) continue;
      SCOPED_TRACE(m);
      EXPECT_TRUE(std::isfinite(big(m)));
      EXPECT_GT(big(m), 0.0f);
      EXPECT_GT(small(m), 0.0f);
      EXPECT_LT(small(m), 0.2f * big(m));  // ten times smaller deviations
      EXPECT_LT(rel(wide(m), big(m)), 1e-2);
    }
    if (c.ISYST == 2 || c.ISYST == 3) {
      EXPECT_NE(big(3), big(1));  // σ(c) is not σ(a)
    }
  }
}

}  // namespace
}  // namespace gridex
