/*
 * Fits the reciprocal metric of a cell to indexed lines by weighted linear least squares. In every
 * crystal system Q is a sum of index terms times a few parameters, so a single solve is enough:
 * metric_terms gives the row of a line, metric_of expands the fitted parameters to the six terms,
 * and params_of reduces six terms to parameters. The three must agree on the order of the
 * parameters. fit_cell then carries the covariance of the solution through direct_jacobian to
 * errors of the lengths and angles. Nothing is kept between calls.
 */
#include "index/fit.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace gridex::index {
namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;
using Mat3 = Eigen::Matrix3d;

// The reciprocal metric tensor of the six terms (A, B, C, D, E, F): D = 2·g*₂₃ and so on.
Mat3 tensor_of(const Metric& m) {
  Mat3 t;
  // Off-diagonal terms are halved because each enters Q twice, as g*₁₂ and g*₂₁.
  t << m[0], m[5] / 2, m[4] / 2, m[5] / 2, m[1], m[3] / 2, m[4] / 2, m[3] / 2, m[2];
  return t;
}

// The derivatives of (a, b, c, α, β, γ) (angles in degrees) with respect to each free
// parameter: the direct metric is G = G*⁻¹, so dG = -G·dG*·G, with dG* the metric of a unit
// step of the parameter (the metric is linear in p); then a = √G₁₁ gives da = dG₁₁/2a, and
// cos α = G₂₃/(b·c) gives dα = -d(cos α)/sin α.
Matrix direct_jacobian(System system, const Metric& g, int np) {
  const Mat3 G = tensor_of(g).inverse();
  const std::array<double, 3> len{std::sqrt(G(0, 0)), std::sqrt(G(1, 1)), std::sqrt(G(2, 2))};
  constexpr std::array<std::array<int, 2>, 3> kPairs{{{1, 2}, {0, 2}, {0, 1}}};  // α, β, γ
  Matrix J = Matrix::Zero(6, np);
  for (int i = 0; i < np; ++i) {
    std::array<double, kMaxCellTerms> unit{};
    unit[static_cast<std::size_t>(i)] = 1;
    // Cubic check: A = 0.04 gives G₁₁ = 25 and dG₁₁ = -625, so da/dA = -625 / (2·5) = -62.5.
    const Mat3 dG = -G * tensor_of(metric_of(system, unit.data())) * G;
    for (int j = 0; j < 3; ++j) J(j, i) = dG(j, j) / (2 * len[static_cast<std::size_t>(j)]);
    for (int j = 0; j < 3; ++j) {
      const auto [u, v] = kPairs[static_cast<std::size_t>(j)];
      const double lu = len[static_cast<std::size_t>(u)], lv = len[static_cast<std::size_t>(v)];
      const double cos_a = G(u, v) / (lu * lv);
      const double dcos =
          dG(u, v) / (lu * lv) - cos_a / 2 * (dG(u, u) / G(u, u) + dG(v, v) / G(v, v));
      const double sin_a = std::sqrt(std::max(0.0, 1 - cos_a * cos_a));
      // Dividing by kDeg turns radians into degrees; a degenerate angle with zero sine gets
      // derivative 0 instead of a division by zero.
      J(3 + j, i) = sin_a > 0 ? -dcos / sin_a / kDeg : 0.0;
    }
  }
  return J;
}

}  // namespace

// Writes the multipliers of the parameters, so that Q = Σ x[j]·p[j], and returns how many it
// wrote; `x` needs room for kMaxCellTerms. Cubic 211 gives x[0] = 6.
int metric_terms(System s, int h, int k, int l, double* x) noexcept {
  switch (s) {
    case System::Cubic:
      x[0] = h * h + k * k + l * l;
      return 1;
    case System::Tetragonal:
      x[0] = h * h + k * k;
      x[1] = l * l;
      return 2;
    case System::Hexagonal:
      x[0] = h * h + k * k + h * k;
      x[1] = l * l;
      return 2;
    case System::Orthorhombic:
      x[0] = h * h;
      x[1] = k * k;
      x[2] = l * l;
      return 3;
    case System::Monoclinic:  // b unique
      x[0] = h * h;
      x[1] = k * k;
      x[2] = l * l;
      x[3] = h * l;
      return 4;
    case System::Triclinic:
      x[0] = h * h;
      x[1] = k * k;
      x[2] = l * l;
      x[3] = k * l;
      x[4] = h * l;
      x[5] = h * k;
      return 6;
  }
  return 0;
}

int free_parameters(System s) noexcept {
  double x[kMaxCellTerms];
  // Only the returned count matters here; the zero indices are placeholders.
  return metric_terms(s, 0, 0, 0, x);
}

Metric metric_of(System s, const double* p) noexcept {
  switch (s) {
    case System::Cubic:
      return {p[0], p[0], p[0], 0, 0, 0};
    case System::Tetragonal:
      return {p[0], p[0], p[1], 0, 0, 0};
    case System::Hexagonal:
      // The last term equals p[0], which yields the h·k in the hexagonal row of metric_terms.
      return {p[0], p[0], p[1], 0, 0, p[0]};
    case System::Orthorhombic:
      return {p[0], p[1], p[2], 0, 0, 0};
    case System::Monoclinic:
      return {p[0], p[1], p[2], 0, p[3], 0};
    case System::Triclinic:
      return {p[0], p[1], p[2], p[3], p[4], p[5]};
  }
  return {};
}

// Terms that symmetry makes equal are averaged, and those it fixes are not read, so a metric
// slightly off the symmetry is projected onto it: cubic 0.0400, 0.0401, 0.0402 gives 0.0401.
void params_of(System s, const Metric& g, double* p) noexcept {
  switch (s) {
    case System::Cubic:
      p[0] = (g[0] + g[1] + g[2]) / 3;
      break;
    case System::Tetragonal:
    case System::Hexagonal:
      p[0] = (g[0] + g[1]) / 2;
      p[1] = g[2];
      break;
    case System::Orthorhombic:
      p[0] = g[0], p[1] = g[1], p[2] = g[2];
      break;
    case System::Monoclinic:
      p[0] = g[0], p[1] = g[1], p[2] = g[2], p[3] = g[4];
      break;
    case System::Triclinic:
      for (int j = 0; j < 6; ++j) p[j] = g[static_cast<std::size_t>(j)];
      break;
  }
}

std::optional<CellFit> fit_cell(System system, const std::vector<FitLine>& lines, double zero,
                                bool fit_zero, double lambda) {
  const int np = free_parameters(system);
  const int n = np + (fit_zero ? 1 : 0);
  const int m = static_cast<int>(lines.size());
  // As many lines as unknowns is accepted; the fit is then exact, with no degrees of freedom.
  if (m < n) return std::nullopt;
  // The weighted design: row i is x(hkl_i) (and dQ/d2θ for the zero point) over σ(Q_i).
  Matrix A(m, n);
  Vector b(m);
  for (int i = 0; i < m; ++i) {
    const FitLine& line = lines[static_cast<std::size_t>(i)];
    const double t = line.two_theta - zero;
    const double dq = dq_dtwo_theta(t, lambda);
    const double w = 1 / (dq * line.error_two_theta);
    double x[kMaxCellTerms];
    metric_terms(system, line.h, line.k, line.l, x);
    for (int j = 0; j < np; ++j) A(i, j) = w * x[j];
    if (fit_zero) A(i, np) = w * dq;
    // Q is linearised about the given zero: x·p + z·dq = Q(t) + zero·dq. Adding zero·dq makes the
    // unknown the whole zero point, not a correction to the one passed in.
    b(i) = w * (q_of_two_theta(t, lambda) + (fit_zero ? zero * dq : 0.0));
  }
  const Vector scale = A.colwise().norm().transpose();
  // A column of zeros means no line constrains that parameter, as when every line of a tetragonal
  // cell is hk0. The negated comparison also rejects NaN.
  if (!(scale.minCoeff() > 0) || !scale.allFinite() || !b.allFinite()) return std::nullopt;
  // Columns of unit length keep the rank test from depending on the differing sizes of the index
  // terms and dQ/d2θ.
  const Matrix As = A * scale.cwiseInverse().asDiagonal();
  const Eigen::ColPivHouseholderQR<Matrix> qr(As);
  // Catches dependent columns that are not zero: tetragonal 101 and 202 alone give equal columns
  // (1, 4), so a and c cannot be separated.
  if (qr.rank() < n) return std::nullopt;
  const Vector x = qr.solve(b).cwiseQuotient(scale);
  // (AᵀA)⁻¹ of the scaled design is P·R⁻¹·R⁻ᵀ·Pᵀ; unscaled, divided by the scales.
  const Matrix R = qr.matrixR().topLeftCorner(n, n).triangularView<Eigen::Upper>();
  const Matrix Rinv = R.triangularView<Eigen::Upper>().solve(Matrix::Identity(n, n));
  const Matrix P = qr.colsPermutation();
  Matrix cov = P * Rinv * Rinv.transpose() * P.transpose();
  cov = scale.cwiseInverse().asDiagonal() * cov * scale.cwiseInverse().asDiagonal();

  CellFit f;
  for (int j = 0; j < np; ++j) f.p[static_cast<std::size_t>(j)] = x(j);
  f.metric = metric_of(system, f.p.data());
  const auto cell = direct_cell(f.metric);
  // Least squares does not force the metric to describe a real cell, so a solution without a
  // direct cell is refused.
  if (!cell) return std::nullopt;
  f.cell = *cell;
  f.zero = fit_zero ? x(np) : 0.0;
  f.chi2 = (A * x - b).squaredNorm();
  f.degrees_of_freedom = m - n;
  // Errors are scaled by the observed scatter: χ² = 12 from 10 lines and 4 unknowns gives 2,
  // widening each sigma by √2. With no degrees of freedom the line errors are taken as given.
  const double s2 = m > n ? std::max(f.chi2 / (m - n), 1e-12) : 1.0;
  const Matrix J = direct_jacobian(system, f.metric, np);
  // The block is cut from the full inverse, so the cell errors already include the correlation
  // with a fitted zero point.
  const Matrix var = J * cov.topLeftCorner(np, np) * J.transpose() * s2;
  // Rounding can leave a tiny negative variance, which would make the root NaN.
  const auto sd = [&](int j) { return std::sqrt(std::max(0.0, var(j, j))); };
  f.sigma = {sd(0), sd(1), sd(2), sd(3), sd(4), sd(5)};
  f.zero_sigma = fit_zero ? std::sqrt(std::max(0.0, cov(np, np) * s2)) : 0.0;
  return f;
}

}  // namespace gridex::index
