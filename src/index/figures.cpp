#include "index/figures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gridex::index {

Figures figures_of_merit(const std::vector<FigureLine>& lines, int n_calc) noexcept {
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
  return f;
}

}  // namespace gridex::index
