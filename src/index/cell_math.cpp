#include "index/cell_math.hpp"

#include <cmath>

namespace gridex::index {
namespace {

using M3 = std::array<std::array<double, 3>, 3>;

std::optional<M3> inverse(const M3& m) noexcept {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(det > 0.0) || !std::isfinite(det)) return std::nullopt;  // metrics are positive
  M3 r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

M3 direct_metric(const Cell& c) noexcept {
  const double ca = std::cos(c.alpha * kDeg), cb = std::cos(c.beta * kDeg),
               cg = std::cos(c.gamma * kDeg);
  return {{{c.a * c.a, c.a * c.b * cg, c.a * c.c * cb},
           {c.a * c.b * cg, c.b * c.b, c.b * c.c * ca},
           {c.a * c.c * cb, c.b * c.c * ca, c.c * c.c}}};
}

}  // namespace

std::optional<Metric> reciprocal_metric(const Cell& c) noexcept {
  const auto r = inverse(direct_metric(c));
  if (!r) return std::nullopt;
  const M3& g = *r;
  return Metric{g[0][0], g[1][1], g[2][2], 2 * g[1][2], 2 * g[0][2], 2 * g[0][1]};
}

std::optional<Cell> direct_cell(const Metric& m) noexcept {
  const M3 gs{{{m[0], m[5] / 2, m[4] / 2}, {m[5] / 2, m[1], m[3] / 2}, {m[4] / 2, m[3] / 2, m[2]}}};
  const auto r = inverse(gs);
  if (!r) return std::nullopt;
  const M3& g = *r;
  if (!(g[0][0] > 0 && g[1][1] > 0 && g[2][2] > 0)) return std::nullopt;
  Cell c;
  c.a = std::sqrt(g[0][0]);
  c.b = std::sqrt(g[1][1]);
  c.c = std::sqrt(g[2][2]);
  c.alpha = std::acos(g[1][2] / (c.b * c.c)) / kDeg;
  c.beta = std::acos(g[0][2] / (c.a * c.c)) / kDeg;
  c.gamma = std::acos(g[0][1] / (c.a * c.b)) / kDeg;
  return c;
}

double cell_volume(const Cell& c) noexcept {
  const double ca = std::cos(c.alpha * kDeg), cb = std::cos(c.beta * kDeg),
               cg = std::cos(c.gamma * kDeg);
  const double x = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
  return x > 0 ? c.a * c.b * c.c * std::sqrt(x) : 0.0;
}

std::optional<double> two_theta_of_d(double d, double lambda) noexcept {
  const double s = lambda / (2 * d);
  if (!(s > 0 && s <= 1)) return std::nullopt;
  return 2 * std::asin(s) / kDeg;
}

double d_of_two_theta(double two_theta, double lambda) noexcept {
  return lambda / (2 * std::sin(two_theta * kDeg / 2));
}

double q_of_two_theta(double two_theta, double lambda) noexcept {
  const double s = 2 * std::sin(two_theta * kDeg / 2) / lambda;
  return s * s;
}

double dq_dtwo_theta(double two_theta, double lambda) noexcept {
  // Q = 2(1 - cos 2θ)/λ²: dQ/d(2θ) = 2 sin 2θ/λ² per radian.
  return 2 * std::sin(two_theta * kDeg) / (lambda * lambda) * kDeg;
}

}  // namespace gridex::index
