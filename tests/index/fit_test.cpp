// The fit of a cell (weighted least squares by QR, deviations carried analytically to the
// direct parameters) and the figures of merit, against values worked by hand from their
// definitions.
#include "index/fit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "index/cell_math.hpp"
#include "index/figures.hpp"

namespace gridex::index {
namespace {

constexpr double kLambda = 1.5406;

// The lines of `cell` at the given reflections, exactly, shifted by `zero` (degrees 2θ).
std::vector<FitLine> exact_lines(const Cell& cell, const std::vector<std::array<int, 3>>& hkl,
                                 double zero, double error = 0.02) {
  const Metric g = *reciprocal_metric(cell);
  std::vector<FitLine> lines;
  for (const auto& [h, k, l] : hkl) {
    const double d = 1 / std::sqrt(q_of(g, h, k, l));
    lines.push_back({h, k, l, *two_theta_of_d(d, kLambda) + zero, error});
  }
  return lines;
}

// Every reflection with indices in [-2, 2] (one of each Friedel pair) up to 2θ = 120°.
std::vector<std::array<int, 3>> general_reflections(const Cell& cell) {
  const Metric g = *reciprocal_metric(cell);
  std::vector<std::array<int, 3>> hkl;
  for (int h = 0; h <= 2; ++h)
    for (int k = -2; k <= 2; ++k)
      for (int l = -2; l <= 2; ++l) {
        if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
        const double d = 1 / std::sqrt(q_of(g, h, k, l));
        if (two_theta_of_d(d, kLambda).value_or(180) < 120) hkl.push_back({h, k, l});
      }
  return hkl;
}

void expect_cell(const Cell& x, const Cell& y, double tol) {
  EXPECT_NEAR(x.a, y.a, tol);
  EXPECT_NEAR(x.b, y.b, tol);
  EXPECT_NEAR(x.c, y.c, tol);
  EXPECT_NEAR(x.alpha, y.alpha, 100 * tol);
  EXPECT_NEAR(x.beta, y.beta, 100 * tol);
  EXPECT_NEAR(x.gamma, y.gamma, 100 * tol);
}

// A triclinic cell and a zero shift from exact lines: seven parameters, the case whose
// normal equations are worst conditioned. The zero point enters linearised, so a few fits
// (each about the zero of the last) converge on it.
TEST(FitCell, RecoversATriclinicCellAndItsZeroShift) {
  const Cell truth{7.31, 8.02, 9.47, 81.3, 97.6, 104.2};
  const std::vector<FitLine> lines = exact_lines(truth, general_reflections(truth), 0.07);
  double zero = 0;
  std::optional<CellFit> fit;
  for (int i = 0; i < 4; ++i) {
    fit = fit_cell(System::Triclinic, lines, zero, true, kLambda);
    ASSERT_TRUE(fit.has_value());
    zero = fit->zero;
  }
  expect_cell(fit->cell, truth, 1e-9);
  EXPECT_NEAR(fit->zero, 0.07, 1e-10);
  EXPECT_NEAR(fit->chi2, 0, 1e-12);
}

// One parameter: σ(p)² = s²/Σ w·x², s² = χ²/(m - 1), and a = p^(-1/2) gives
// σ(a) = σ(p)/(2·p^(3/2)). Worked here from the lines, independently of the QR.
TEST(FitCell, DeviationOfACubicEdgeFromTheResiduals) {
  const Cell truth{5.64, 5.64, 5.64, 90, 90, 90};
  std::vector<FitLine> lines =
      exact_lines(truth, {{1, 1, 1}, {2, 0, 0}, {2, 2, 0}, {3, 1, 1}, {2, 2, 2}, {4, 0, 0}}, 0);
  const double noise[] = {0.01, -0.012, 0.004, 0.008, -0.01, 0.006};
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].two_theta += noise[i];
  const std::optional<CellFit> fit = fit_cell(System::Cubic, lines, 0, false, kLambda);
  ASSERT_TRUE(fit.has_value());
  double sxx = 0, sxy = 0;
  std::vector<double> x, y, w;
  for (const FitLine& l : lines) {
    const double s = dq_dtwo_theta(l.two_theta, kLambda) * l.error_two_theta;
    x.push_back(l.h * l.h + l.k * l.k + l.l * l.l);
    y.push_back(q_of_two_theta(l.two_theta, kLambda));
    w.push_back(1 / (s * s));
    sxx += w.back() * x.back() * x.back();
    sxy += w.back() * x.back() * y.back();
  }
  const double p = sxy / sxx;
  double chi2 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) chi2 += w[i] * std::pow(y[i] - p * x[i], 2);
  const double sigma_p = std::sqrt(chi2 / static_cast<double>(x.size() - 1) / sxx);
  EXPECT_NEAR(fit->cell.a, 1 / std::sqrt(p), 1e-12);
  EXPECT_NEAR(fit->sigma.a, sigma_p / (2 * std::pow(p, 1.5)), 1e-12);
  EXPECT_EQ(fit->sigma.b, fit->sigma.a);
  EXPECT_EQ(fit->sigma.alpha, 0);
}

// The deviations come from the residuals: errors stated three times as large weigh every line
// alike and leave them as they are; the angles a monoclinic cell fixes have none.
TEST(FitCell, DeviationsFollowTheResidualsNotTheStatedErrors) {
  const Cell truth{9.42, 8.57, 5.22, 90, 107.6, 90};
  std::vector<FitLine> lines = exact_lines(truth, general_reflections(truth), 0);
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i].two_theta += 0.01 * std::sin(3.0 * static_cast<double>(i));
  const std::optional<CellFit> fit = fit_cell(System::Monoclinic, lines, 0, false, kLambda);
  ASSERT_TRUE(fit.has_value());
  for (FitLine& l : lines) l.error_two_theta *= 3;
  const std::optional<CellFit> scaled = fit_cell(System::Monoclinic, lines, 0, false, kLambda);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_NEAR(scaled->sigma.beta, fit->sigma.beta, 1e-9 * fit->sigma.beta);
  EXPECT_NEAR(scaled->sigma.a, fit->sigma.a, 1e-9 * fit->sigma.a);
  EXPECT_GT(fit->sigma.beta, 0);
  EXPECT_EQ(fit->sigma.alpha, 0);
  EXPECT_EQ(fit->sigma.gamma, 0);
}

TEST(FitCell, RefusesWhatCannotBeFitted) {
  const Cell ortho{4, 5, 6, 90, 90, 90};
  // Only h00 and 0k0 lines: c is free.
  EXPECT_FALSE(fit_cell(System::Orthorhombic,
                        exact_lines(ortho, {{1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 2, 0}}, 0), 0,
                        false, kLambda));
  // Fewer lines than parameters.
  EXPECT_FALSE(fit_cell(System::Orthorhombic, exact_lines(ortho, {{1, 1, 1}, {2, 0, 0}}, 0), 0,
                        false, kLambda));
  EXPECT_FALSE(fit_cell(System::Cubic, {}, 0, false, kLambda));
}

// M_N = Q_N/(2·<|ΔQ|>·N_calc) and F_N = N/(<|Δ2θ|>·N_calc), worked by hand: 20 lines, the last
// at Q = 0.25 Å⁻², |ΔQ| alternately 4e-5 and 6e-5 (mean 5e-5), |Δ2θ| 0.008 and 0.012
// (mean 0.01°), 25 reflections: M20 = 0.25/(2·5e-5·25) = 100, F20 = 20/(0.01·25) = 80.
TEST(FiguresOfMerit, WorkedExample) {
  std::vector<FigureLine> lines;
  for (int i = 1; i <= 20; ++i) {
    const double q = 0.25 * i / 20;
    const bool odd = i % 2 == 1;
    lines.push_back({q, q + (odd ? 4e-5 : -6e-5), odd ? 0.008 : -0.012, 1e-5, true});
  }
  const Figures f = figures_of_merit(lines, 25);
  EXPECT_EQ(f.lines, 20);
  EXPECT_EQ(f.unindexed, 0);
  EXPECT_NEAR(f.M, 100, 1e-9);
  EXPECT_NEAR(f.F, 80, 1e-9);
  EXPECT_NEAR(f.mean_delta_two_theta, 0.01, 1e-15);
  // The ranking figure: the mean |ΔQ| is above a quarter of the mean Q error, so it is M.
  EXPECT_NEAR(f.M_rank, 100, 1e-9);

  // Two lines unindexed: the means are over the 18 indexed (still 5e-5 and 0.01), F counts
  // those 18, the ranking figure is divided by 1 + 2/2.
  lines[4].indexed = lines[5].indexed = false;
  const Figures u = figures_of_merit(lines, 25);
  EXPECT_EQ(u.unindexed, 2);
  EXPECT_NEAR(u.M, 100, 1e-9);
  EXPECT_NEAR(u.F, 18 / (0.01 * 25), 1e-9);
  EXPECT_NEAR(u.M_rank, 50, 1e-9);

  // Errors four times the deviations' mean in Q (a quarter of them is 5e-5·2 = 1e-4): the
  // ranking figure takes the floor, half of M.
  for (FigureLine& l : lines) l.q_error = 4e-4;
  EXPECT_NEAR(figures_of_merit(lines, 25).M_rank, 50.0 / 2, 1e-9);
}

TEST(FiguresOfMerit, PerfectAndEmptyFits) {
  std::vector<FigureLine> exact = {{0.1, 0.1, 0, 1e-5, true}, {0.2, 0.2, 0, 1e-5, true}};
  const Figures p = figures_of_merit(exact, 3);
  EXPECT_EQ(p.M, std::numeric_limits<double>::infinity());
  EXPECT_EQ(p.F, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isfinite(p.M_rank));
  for (FigureLine& l : exact) l.indexed = false;
  const Figures none = figures_of_merit(exact, 3);
  EXPECT_EQ(none.M, 0);
  EXPECT_EQ(none.F, 0);
  EXPECT_EQ(none.unindexed, 2);
  EXPECT_EQ(figures_of_merit({}, 0).M, 0);
}

// ---- The evidence ----

// A cell's reflections as Q = h²/a² + k²/b² + l²/c² (orthogonal axes; absences by `allowed`),
// distinct values sorted, up to qmax.
template <class Allowed>
std::vector<double> reflections_q(double a, double b, double c, double qmax, Allowed allowed) {
  std::vector<double> q;
  const int hm = static_cast<int>(std::sqrt(qmax) * a) + 1,
            km = static_cast<int>(std::sqrt(qmax) * b) + 1,
            lm = static_cast<int>(std::sqrt(qmax) * c) + 1;
  for (int h = 0; h <= hm; ++h) {
    for (int k = 0; k <= km; ++k) {
      for (int l = 0; l <= lm; ++l) {
        if (h + k + l == 0 || !allowed(h, k, l)) continue;
        const double v = h * h / (a * a) + k * k / (b * b) + l * l / (c * c);
        if (v <= qmax) q.push_back(v);
      }
    }
  }
  std::sort(q.begin(), q.end());
  std::vector<double> distinct;
  for (double v : q) {
    if (distinct.empty() || v - distinct.back() > 1e-9) distinct.push_back(v);
  }
  return distinct;
}

const auto kAll = [](int, int, int) { return true; };

// The figures of observed lines (Q, Å⁻²) as a cell of reflections `refl` indexes them: each
// line's nearest reflection, indexed within 1.5 errors, N_calc up to the last line.
Figures figures_of(const std::vector<double>& lines, const std::vector<double>& refl,
                   double q_error) {
  std::vector<FigureLine> f;
  for (double q : lines) {
    const double near = *std::min_element(refl.begin(), refl.end(), [q](double x, double y) {
      return std::abs(x - q) < std::abs(y - q);
    });
    f.push_back({q, near, 0, q_error, std::abs(near - q) <= 1.5 * q_error});
  }
  const int n_calc = static_cast<int>(
      std::count_if(refl.begin(), refl.end(), [&](double x) { return x <= lines.back() + 1e-12; }));
  return figures_of_merit(f, n_calc);
}

// The first n reflections of a cell, each moved by a deterministic fraction of the error.
std::vector<double> observed(const std::vector<double>& refl, std::size_t n, double q_error) {
  std::vector<double> lines;
  for (std::size_t i = 0; i < n && i < refl.size(); ++i) {
    lines.push_back(refl[i] + q_error * 0.3 * std::sin(3.7 * static_cast<double>(i)));
  }
  return lines;
}

TEST(Evidence, OneLineTermAsDerived) {
  // On its reflection, σ = 1e-4 (an error of 2e-4), 50 reflections per Å⁻²:
  // log10[(1 − 0.02)·(1/√2π)/(1e-4·50) + 0.02].
  EXPECT_NEAR(line_evidence(0, 2e-4, 50),
              std::log10(0.98 * 0.3989422804014327 / (1e-4 * 50) + 0.02), 1e-12);
  // Far from any reflection, the line is worth what an impurity is.
  EXPECT_NEAR(line_evidence(1e-2, 2e-4, 50), std::log10(kImpurityChance), 1e-12);
}

// A cubic cell and a tetragonal one of doubled c, whose reflections include every line of the
// cubic: the tetragonal indexes the same lines with twice the reflections and one more
// parameter, and is weaker evidence.
TEST(Evidence, ACubicCellBeatsItsTetragonalSuperset) {
  const double a = 4.2, err = 2e-4;
  const std::vector<double> cubic = reflections_q(a, a, a, 0.6, kAll);
  const std::vector<double> lines = observed(cubic, 11, err);
  const Figures fc = figures_of(lines, cubic, err);
  const Figures ft = figures_of(lines, reflections_q(a, a, 2 * a, 0.6, kAll), err);
  EXPECT_EQ(fc.unindexed, 0);
  EXPECT_EQ(ft.unindexed, 0);
  EXPECT_GT(evidence(fc, 1), evidence(ft, 2) + 2);
}

// A tetragonal cell against its threefold supercell (c tripled): without an impurity line the
// supercell only adds reflections; with one that the supercell indexes by chance, the true
// cell leaves it unindexed and still wins, as the supercell's reflections are three times
// as dense at every line.
TEST(Evidence, ACellBeatsItsSupercellWithAndWithoutAnImpurityLine) {
  const double a = 4.0, c = 3.0, err = 2e-4;
  const std::vector<double> cell = reflections_q(a, a, c, 0.8, kAll);
  const std::vector<double> super = reflections_q(a, a, 3 * c, 0.8, kAll);
  std::vector<double> lines = observed(cell, 20, err);
  EXPECT_GT(evidence(figures_of(lines, cell, err), 2),
            evidence(figures_of(lines, super, err), 2) + 3);
  // The impurity on a reflection of the supercell only: 1/16 + 1/81 (h k l = 1 0 1 of it).
  lines.push_back(1.0 / 16 + 1.0 / 81);
  std::sort(lines.begin(), lines.end());
  lines.pop_back();
  const Figures ft = figures_of(lines, cell, err), fs = figures_of(lines, super, err);
  EXPECT_EQ(ft.unindexed, 1);
  EXPECT_EQ(fs.unindexed, 0);
  EXPECT_GT(evidence(ft, 2), evidence(fs, 2) + 1);
}

// An orthorhombic cell whose a and b differ by less than the lines can tell (hkl and khl a
// few 1e-6 Å⁻² apart) against the tetragonal cell of its metric: a random line near such a
// pair has one chance, not two, so its density is the tetragonal one, and the evidence of
// the two differs by the orthorhombic cell's one more parameter only.
TEST(Evidence, ReflectionsTheLinesCannotTellApartCountOnce) {
  const double a = 4.1, c = 6.3, err = 3e-4;
  const std::vector<double> tetragonal = reflections_q(a, a, c, 0.7, kAll);
  const std::vector<double> ortho = reflections_q(a, a * 1.0001, c, 0.7, kAll);
  std::vector<FigureLine> f;
  for (double q : observed(tetragonal, 16, err)) f.push_back({q, q, 0, err, true});
  const auto below = [&](const std::vector<double>& refl) {
    return static_cast<int>(
        std::count_if(refl.begin(), refl.end(), [&](double x) { return x <= f.back().q + 1e-12; }));
  };
  // Every tetragonal reflection stands apart; the orthorhombic ones pair up.
  EXPECT_EQ(resolved_below(tetragonal, f), below(tetragonal));
  EXPECT_EQ(resolved_below(ortho, f), below(tetragonal));
  EXPECT_GT(below(ortho), below(tetragonal) + 5);
  const Figures counted = figures_of_merit(f, below(ortho));
  const Figures resolved = figures_of_merit(f, below(ortho), resolved_below(ortho, f));
  EXPECT_NEAR(resolved.evidence_sum, figures_of_merit(f, below(tetragonal)).evidence_sum, 1e-9);
  EXPECT_GT(resolved.evidence_sum, counted.evidence_sum + 2);
}

// A large cell that indexes every line through the sheer density of its reflections (M20
// about 10) against the small true cell: the evidence tells them apart by many orders.
TEST(Evidence, AWeakLargeCellAgainstAStrongSmallOne) {
  const double a = 3.9, err = 3e-4;
  const std::vector<double> small = reflections_q(a, a, a, 1.0, kAll);
  const std::vector<double> lines = observed(small, 12, err);
  // An orthorhombic cell of 5·a, 3·a, 2·a (30 times the volume) holds every reflection of
  // the small one.
  const std::vector<double> large = reflections_q(5 * a, 3 * a, 2 * a, 1.0, kAll);
  const Figures fs = figures_of(lines, small, err), fl = figures_of(lines, large, err);
  EXPECT_EQ(fl.unindexed, 0);
  EXPECT_GT(evidence(fs, 1), 5);  // convinces alone
  EXPECT_GT(evidence(fs, 1), evidence(fl, 3) + 10);
  EXPECT_LT(evidence(fl, 3), 5);  // and the large one does not
}

}  // namespace
}  // namespace gridex::index
