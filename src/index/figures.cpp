#include "index/figures.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace gridex::index {

double line_evidence(double delta_q, double q_error, double density) noexcept {
  constexpr double kInvSqrt2Pi = 0.39894228040143267794;
  const double sigma = q_error / 2;
  if (!(sigma > 0) || !(density > 0)) return std::log10(kImpurityChance);
  const double z = delta_q / sigma;
  const double on_reflection = kInvSqrt2Pi * std::exp(-0.5 * z * z) / (sigma * density);
  return std::log10((1 - kImpurityChance) * on_reflection + kImpurityChance);
}

double evidence(const Figures& f, int free) noexcept {
  double e = f.evidence_sum;
  for (int k = 0; k < free && k < kEvidenceTerms; ++k)
    e -= f.evidence_top[static_cast<std::size_t>(k)];
  return e;
}

Figures figures_of_merit(const std::vector<FigureLine>& lines, int n_calc,
                         int n_resolved) noexcept {
  Figures f;
  f.lines = static_cast<int>(lines.size());
  int indexed = 0;
  double sum_dq = 0, sum_d2t = 0, sum_err_q = 0;
  for (const FigureLine& l : lines) {
    sum_err_q += l.q_error;
    if (l.indexed) {
      ++indexed;
      sum_dq += std::fabs(l.q - l.q_calc);
      sum_d2t += std::fabs(l.delta_two_theta);
    } else {
      ++f.unindexed;
    }
  }
  if (indexed == 0 || n_calc <= 0) return f;
  const double q_last = lines.back().q;
  const double inf = std::numeric_limits<double>::infinity();
  const double mq = sum_dq / indexed, m2t = sum_d2t / indexed;
  f.M = mq > 0 ? q_last / (2 * mq * n_calc) : inf;
  const double floor = sum_err_q / f.lines / 4;
  f.M_rank = q_last / (2 * std::max(mq, floor) * n_calc) / (1 + 0.5 * f.unindexed);
  f.F = m2t > 0 ? indexed / (m2t * n_calc) : inf;
  f.mean_delta_two_theta = m2t;
  // The density of the cell's reflections at Q: N(Q) grows as Q^(3/2) (the reciprocal
  // lattice's points within a sphere), N(Q_N) = n, so dN/dQ = 1.5·n·√Q / Q_N^1.5. n counts
  // the positions a line can tell apart: a random line near two reflections closer than its
  // σ has one chance, not two (a pseudo-tetragonal orthorhombic cell's hkl and khl).
  std::vector<double> terms;
  terms.reserve(lines.size());
  const int n = n_resolved > 0 ? n_resolved : n_calc;
  const double per_root_q = 1.5 * n / std::pow(q_last, 1.5);
  for (const FigureLine& l : lines) {
    const double density = per_root_q * std::sqrt(l.q);
    terms.push_back(line_evidence(l.q - l.q_calc, l.q_error, density));
    f.evidence_sum += terms.back();
  }
  std::sort(terms.begin(), terms.end(), std::greater<>());
  for (std::size_t k = 0; k < f.evidence_top.size() && k < terms.size(); ++k) {
    f.evidence_top[k] = terms[k];
  }
  return f;
}

}  // namespace gridex::index
