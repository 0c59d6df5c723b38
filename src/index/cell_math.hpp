#pragma once
// Cells and their reciprocal metric, in double: the front end's own arithmetic.
//
// The reciprocal metric of a cell is given by its six terms (A, B, C, D, E, F) with
//   Q(hkl) = 1/d² = h²A + k²B + l²C + klD + hlE + hkF   (Å⁻²),
// A = a*², D = 2b*c*·cos α*, E = 2a*c*·cos β*, F = 2a*b*·cos γ*.

#include <array>
#include <optional>

#include "index/results.hpp"

namespace gridex::index {

using Metric = std::array<double, 6>;  // A, B, C, D, E, F

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

/// The reciprocal metric of a direct cell; nullopt when the cell is degenerate.
std::optional<Metric> reciprocal_metric(const Cell& c) noexcept;
/// The direct cell of a reciprocal metric; nullopt when it is not positive definite.
std::optional<Cell> direct_cell(const Metric& g) noexcept;
/// Volume of a direct cell (Å³); 0 when degenerate.
double cell_volume(const Cell& c) noexcept;

inline double q_of(const Metric& g, int h, int k, int l) noexcept {
  return h * h * g[0] + k * k * g[1] + l * l * g[2] + k * l * g[3] + h * l * g[4] + h * k * g[5];
}

/// 2θ (degrees) of a line of spacing d at wavelength λ; nullopt beyond 180°.
std::optional<double> two_theta_of_d(double d, double lambda) noexcept;
/// The spacing d (Å) of the line at 2θ (degrees) at wavelength λ.
double d_of_two_theta(double two_theta, double lambda) noexcept;
/// Q of the line at 2θ (degrees).
double q_of_two_theta(double two_theta, double lambda) noexcept;
/// dQ/d(2θ) per degree at 2θ.
double dq_dtwo_theta(double two_theta, double lambda) noexcept;

}  // namespace gridex::index
