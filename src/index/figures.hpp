#pragma once
// The standard figures of merit of a cell over the first N observed lines, in double.
//
//   de Wolff (1968):       M_N = Q_N / (2·<|ΔQ|>·N_calc)
//   Smith & Snyder (1979): F_N = N_indexed / (<|Δ2θ|>·N_calc)
//
// Q_N the Q of the N-th line, N_calc the distinct reflections (that the centring allows) up
// to it, the means over the indexed lines among the N. Units: Q in Å⁻², 2θ in degrees.

#include <vector>

namespace gridex::index {

/// One of the first N lines as a cell indexes it (after the zero-point correction).
struct FigureLine {
  double q = 0;                // observed Q of the corrected line
  double q_calc = 0;           // of the reflection that indexes it
  double delta_two_theta = 0;  // observed - calculated, degrees
  double q_error = 0;          // the line's 2θ error in Q: dQ/d2θ · σ(2θ)
  bool indexed = false;
};

struct Figures {
  int lines = 0;      // N
  int unindexed = 0;  // among the N
  double M = 0, F = 0;
  double mean_delta_two_theta = 0;  // <|Δ2θ|> of F
  // The figure lattices are ranked by: M with the mean |ΔQ| taken no smaller than a quarter
  // of the lines' mean Q error, divided by 1 + u/2 for u unindexed lines. A cell with many
  // reflections near every line fits the noise of the positions better than the true cell
  // does, and so beats it on M alone; below what the errors allow, a smaller deviation is no
  // evidence. A cell that leaves lines out has had them to spare.
  double M_rank = 0;
};

/// The figures over `lines` (the first N, in order of increasing Q), `n_calc` reflections up
/// to the last of them. A perfect fit gives an infinite M and F; no indexed line, or no
/// reflection, gives 0 for every figure.
Figures figures_of_merit(const std::vector<FigureLine>& lines, int n_calc) noexcept;

}  // namespace gridex::index
