#pragma once
// The standard figures of merit of a cell over the first N observed lines, in double.
//
//   de Wolff (1968):       M_N = Q_N / (2·<|ΔQ|>·N_calc)
//   Smith & Snyder (1979): F_N = N_indexed / (<|Δ2θ|>·N_calc)
//
// Q_N the Q of the N-th line, N_calc the distinct reflections (that the centring allows) up
// to it, the means over the indexed lines among the N. Units: Q in Å⁻², 2θ in degrees.

#include <array>
#include <cstddef>
#include <vector>

namespace gridex::index {

inline constexpr int kEvidenceTerms = 7;  // six metric parameters and the zero point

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
  // The evidence of the lines for the cell, before its free parameters are paid for: the
  // sum over the N lines of log10 of each line's likelihood ratio (see line_evidence), and
  // the largest of those terms, descending, from which evidence() takes them.
  double evidence_sum = 0;
  std::array<double, kEvidenceTerms> evidence_top{};
};

/// The chance that a line not of the phase (an impurity, a spurious peak) is among the first
/// lines of a pattern: what a line the cell leaves unindexed is worth.
inline constexpr double kImpurityChance = 0.02;

/// log10 of one line's likelihood ratio: the density of its position if the cell is the
/// true one (a reflection's Gaussian of σ = half the line's error, mixed with the chance
/// kImpurityChance that the line is not the phase's) over its density if lines fell at
/// random, the cell's reflections `density` per Å⁻² there:
///     log10[(1 − π)·φ(ΔQ/σ)/(σ·density) + π].
double line_evidence(double delta_q, double q_error, double density) noexcept;

/// The evidence for a lattice of `free` free parameters (its metric's, and the zero point
/// when refined): the lines' evidence less the `free` largest terms, which a cell with that
/// many parameters can always be fitted to. log10 of the odds that lines placed at random
/// would be indexed this well; one scale for every symmetry, sub- and supercell.
double evidence(const Figures& f, int free) noexcept;

/// The figures over `lines` (the first N, in order of increasing Q), `n_calc` reflections up
/// to the last of them. A perfect fit gives an infinite M and F; no indexed line, or no
/// reflection, gives 0 for every figure.
/// The reflections up to the last of `lines` that a line can tell apart: one closer to the
/// last one counted than σ (half the window, in Q, of the first line at or above it) counts
/// with it. `refl` and `lines` rise in Q; `q_of(r)` gives the Q (Å⁻²) of an element of `refl`.
template <class Reflections, class QOf>
int resolved_below(const Reflections& refl, QOf q_of,
                   const std::vector<FigureLine>& lines) noexcept {
  if (lines.empty()) return 0;
  const double q_last = lines.back().q * (1 + 1e-9);
  int n = 0;
  double last = 0;
  std::size_t j = 0;
  for (const auto& r : refl) {
    const double q = q_of(r);
    if (q > q_last) break;
    while (j + 1 < lines.size() && lines[j].q < q) ++j;
    if (n == 0 || q - last > lines[j].q_error / 2) {
      ++n;
      last = q;
    }
  }
  return n;
}
inline int resolved_below(const std::vector<double>& refl_q,
                          const std::vector<FigureLine>& lines) noexcept {
  return resolved_below(
      refl_q, [](double q) { return q; }, lines);
}

/// `n_calc`: the cell's distinct reflections up to the last line (M20, F20); `n_resolved`:
/// those a line can tell apart (reflections closer than half a line's window count once),
/// for the evidence's density; 0: n_calc.
Figures figures_of_merit(const std::vector<FigureLine>& lines, int n_calc,
                         int n_resolved = 0) noexcept;

}  // namespace gridex::index
