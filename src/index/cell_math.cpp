#include "index/cell_math.hpp"

#include <gemmi/math.hpp>
#include <gemmi/unitcell.hpp>

#include <cmath>
#include <exception>

namespace gridex::index {
namespace {

// The gemmi cell of c; nullopt when degenerate (an angle of 0 or 180°, or angles that close
// no volume).
std::optional<gemmi::UnitCell> unit_cell(const Cell& c) noexcept {
  try {
    gemmi::UnitCell u(c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    if (!(u.volume > 0) || !std::isfinite(u.volume)) return std::nullopt;
    return u;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Metric> reciprocal_metric(const Cell& c) noexcept {
  const auto u = unit_cell(c);
  if (!u) return std::nullopt;
  const gemmi::SMat33<double> g = u->reciprocal_metric_tensor();  // u11 u22 u33 u12 u13 u23
  return Metric{g.u11, g.u22, g.u33, 2 * g.u23, 2 * g.u13, 2 * g.u12};
}

std::optional<Cell> direct_cell(const Metric& m) noexcept {
  // The reciprocal cell of the metric, and its reciprocal.
  if (!(m[0] > 0 && m[1] > 0 && m[2] > 0)) return std::nullopt;
  const double ar = std::sqrt(m[0]), br = std::sqrt(m[1]), cr = std::sqrt(m[2]);
  const double ca = m[3] / (2 * br * cr), cb = m[4] / (2 * ar * cr), cg = m[5] / (2 * ar * br);
  if (!(std::fabs(ca) < 1 && std::fabs(cb) < 1 && std::fabs(cg) < 1)) return std::nullopt;
  const auto deg = [](double x) { return x == 0 ? 90.0 : gemmi::deg(std::acos(x)); };
  const auto r = unit_cell({ar, br, cr, deg(ca), deg(cb), deg(cg)});
  if (!r) return std::nullopt;
  const gemmi::UnitCell d = r->reciprocal();
  if (!(d.volume > 0) || !std::isfinite(d.volume)) return std::nullopt;
  return Cell{d.a, d.b, d.c, d.alpha, d.beta, d.gamma};
}

double cell_volume(const Cell& c) noexcept {
  const auto u = unit_cell(c);
  return u ? u->volume : 0.0;
}

std::optional<double> two_theta_of_d(double d, double lambda) noexcept {
  const double s = lambda / (2 * d);
  // s is sin θ from Bragg's law: d equal to lambda gives 0.5, so 60°, and d = lambda/2 gives the
  // limit, 180°.
  if (!(s > 0 && s <= 1)) return std::nullopt;
  return 2 * std::asin(s) / kDeg;
}

double d_of_two_theta(double two_theta, double lambda) noexcept {
  return lambda / (2 * std::sin(two_theta * kDeg / 2));
}

double q_of_two_theta(double two_theta, double lambda) noexcept {
  // s is 1/d, so this inverts two_theta_of_d.
  const double s = 2 * std::sin(two_theta * kDeg / 2) / lambda;
  return s * s;
}

// The last kDeg makes the slope per degree, so that describe can multiply it by a 2θ error in
// degrees.
double dq_dtwo_theta(double two_theta, double lambda) noexcept {
  // Q = 2(1 - cos 2θ)/λ²: dQ/d(2θ) = 2 sin 2θ/λ² per radian.
  return 2 * std::sin(two_theta * kDeg) / (lambda * lambda) * kDeg;
}

}  // namespace gridex::index
