#pragma once
// The least-squares fit of a cell to indexed lines, in double: the reciprocal metric with
// the constraints of the cell's system and, when asked, a zero-point correction.
//
// The model is linear in the free parameters p of the metric: Q(hkl) = Σ p_j·x_j(hkl), with
// x = (h², k², l², kl, hl, hk) for a triclinic cell and sums of them for the others. The zero
// point z (degrees 2θ, subtracted from every observed 2θ) enters linearised about its value
// z₀ of the moment: Q(2θ - z) ≈ Q(2θ - z₀) - (z - z₀)·dQ/d2θ. Each line is weighted by the
// inverse variance of its Q, (dQ/d2θ · σ(2θ))⁻².

#include <array>
#include <optional>
#include <vector>

#include "index/cell_math.hpp"
#include "index/results.hpp"

namespace gridex::index {

inline constexpr int kMaxCellTerms = 6;  // the six terms of a triclinic metric

/// The terms x_j(hkl) of the free parameters of `system` into x; returns how many.
int metric_terms(System system, int h, int k, int l, double* x) noexcept;
/// How many free parameters the metric of `system` has (1 cubic ... 6 triclinic).
int free_parameters(System system) noexcept;
/// The metric of `system` with free parameters p (linear in p).
Metric metric_of(System system, const double* p) noexcept;
/// The free parameters of `system` nearest to metric g (averaged where the system ties
/// terms).
void params_of(System system, const Metric& g, double* p) noexcept;

/// One line indexed by one reflection, as observed.
struct FitLine {
  int h = 0, k = 0, l = 0;
  double two_theta = 0;        // observed, degrees, before any zero-point correction
  double error_two_theta = 0;  // its standard error, degrees (> 0)
};

struct CellFit {
  std::array<double, kMaxCellTerms> p{};  // the free parameters (the first free_parameters)
  Metric metric{};
  Cell cell;   // the direct cell of the metric
  Cell sigma;  // standard deviations of the direct parameters (angles in degrees)
  double zero = 0, zero_sigma = 0;  // degrees 2θ; 0 when not fitted
  double chi2 = 0;                  // weighted sum of squared Q residuals
  int degrees_of_freedom = 0;
};

/// The weighted least-squares fit of the metric of `system` (and of the zero point when
/// `fit_zero`, linearised about `zero`) to `lines`, by a column-pivoting Householder QR of
/// the weighted design matrix, its columns scaled to unit length: the normal equations
/// would square the condition number, large for a triclinic cell with a zero point. The
/// deviations are the covariance (R⁻¹R⁻ᵀ) scaled by χ²/(m - n) (1 when m = n) and carried to
/// the direct parameters by the analytic derivatives of a, b, c, α, β, γ with respect to p.
/// nullopt when there are fewer lines than parameters, the design is rank-deficient, or the
/// fitted metric is not that of a cell.
std::optional<CellFit> fit_cell(System system, const std::vector<FitLine>& lines, double zero,
                                bool fit_zero, double wavelength);

}  // namespace gridex::index
