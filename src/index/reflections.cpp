#include "index/reflections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "index/centring.hpp"

namespace gridex::index {
namespace {

constexpr double kMaxReflections = 20000;

// The reflections of `refl` (sorted by Q) from the first at or above q.
std::vector<QReflection>::const_iterator first_from(const std::vector<QReflection>& refl,
                                                    double q) noexcept {
  return std::lower_bound(refl.begin(), refl.end(), q,
                          [](const QReflection& x, double v) { return x.q < v; });
}

// How many reflections of `refl` lie within `tol` of the corrected 2θ `t`. 2θ grows with Q,
// so only those between the Q of the window's ends (widened by far more than any rounding)
// can: testing every reflection was most of the time of the final fits.
int within_window(const std::vector<QReflection>& refl, double t, double tol, double lambda) {
  const double q_from = t - tol > 0 ? q_of_two_theta(t - tol, lambda) * (1 - 1e-9) : 0.0;
  const double q_to = t + tol < 180 ? q_of_two_theta(t + tol, lambda) * (1 + 1e-9)
                                    : std::numeric_limits<double>::infinity();
  int count = 0;
  for (auto x = first_from(refl, q_from); x != refl.end() && x->q <= q_to; ++x) {
    const auto tx = two_theta_of_d(1 / std::sqrt(x->q), lambda);
    if (tx && std::fabs(t - *tx) <= tol) ++count;
  }
  return count;
}

}  // namespace

bool shown_before(int h, int k, int l, int h2, int k2, int l2) noexcept {
  const int rank = (h >= 0) + (k >= 0) + (l >= 0), rank2 = (h2 >= 0) + (k2 >= 0) + (l2 >= 0);
  if (rank != rank2) return rank > rank2;
  return std::tie(h, k, l) > std::tie(h2, k2, l2);
}

std::vector<QReflection> reflections_up_to(const Metric& g, const Cell& c, double qmax) {
  std::vector<QReflection> all;
  // About (2π/3)·V·qmax^(3/2) reflections in the half sphere.
  const double expected = 2.1 * cell_volume(c) * std::pow(qmax, 1.5);
  if (!(expected < kMaxReflections)) return all;
  const double r = std::sqrt(qmax);
  const int hm = static_cast<int>(c.a * r) + 1, km = static_cast<int>(c.b * r) + 1,
            lm = static_cast<int>(c.c * r) + 1;
  // Where the metric has no cross term with k (with l), Q does not change with the sign of k
  // (of l), and of two such reflections the one kept is the one with that index non-negative:
  // the other is not made (a fit makes this list up to eight times).
  const bool k_either = g[3] == 0 && g[5] == 0, l_either = g[3] == 0 && g[4] == 0;
  for (int h = 0; h <= hm; ++h) {
    for (int k = (h == 0 || k_either ? 0 : -km); k <= km; ++k) {
      for (int l = (h == 0 && k == 0 ? 1 : (l_either ? 0 : -lm)); l <= lm; ++l) {
        const double q = q_of(g, h, k, l);
        if (q <= qmax && q > 0) all.push_back({h, k, l, q});
      }
    }
  }
  // Equivalent reflections have one Q up to the rounding of the metric: the representative
  // of each run of them (Q within 1e-9 relative of the run's first) is chosen by its indices,
  // not by which of them the rounding puts first.
  const auto preferred = [](const QReflection& x, const QReflection& y) {
    return shown_before(x.h, x.k, x.l, y.h, y.k, y.l);
  };
  std::sort(all.begin(), all.end(),
            [](const QReflection& x, const QReflection& y) { return x.q < y.q; });
  std::vector<QReflection> out;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t best = i, j = i + 1;
    for (; j < all.size() && all[j].q - all[i].q <= 1e-9 * all[j].q; ++j) {
      if (preferred(all[j], all[best])) best = j;
    }
    out.push_back(all[best]);
    i = j;
  }
  return out;
}

std::vector<QReflection> allowed_by(const std::vector<QReflection>& all, char centring) {
  std::vector<QReflection> out;
  for (const QReflection& r : all) {
    if (centring_allows(centring, r.h, r.k, r.l)) out.push_back(r);
  }
  return out;
}

double q_limit(const std::vector<PeakLine>& peaks, double wavelength) noexcept {
  double tth_max = 0;
  for (const PeakLine& p : peaks) tth_max = std::max(tth_max, p.two_theta);
  return q_of_two_theta(std::min(179.0, tth_max + 1.0), wavelength);
}

int nearest_reflection(const std::vector<QReflection>& refl, double q) noexcept {
  if (refl.empty()) return -1;
  int best = static_cast<int>(first_from(refl, q) - refl.begin());
  if (best == static_cast<int>(refl.size())) best--;
  if (best > 0 && std::fabs(refl[static_cast<std::size_t>(best - 1)].q - q) <
                      std::fabs(refl[static_cast<std::size_t>(best)].q - q)) {
    --best;
  }
  return best;
}

int reflections_below(const std::vector<QReflection>& refl, double q) noexcept {
  int n = 0;
  for (const QReflection& r : refl) n += r.q <= q * (1 + 1e-9) ? 1 : 0;
  return n;
}

std::vector<IndexedLine> index_lines(const std::vector<PeakLine>& peaks,
                                     const std::vector<QReflection>& refl, double zero,
                                     double lambda, double window) {
  std::vector<IndexedLine> lines;
  lines.reserve(peaks.size());
  for (const PeakLine& pk : peaks) {
    IndexedLine L;
    L.number = pk.number;
    L.two_theta_obs = pk.two_theta;
    L.d_obs = pk.d;
    L.q_obs = pk.q;
    const double t = pk.two_theta - zero;
    const int j = nearest_reflection(refl, q_of_two_theta(t, lambda));
    if (j >= 0) {
      const QReflection& r = refl[static_cast<std::size_t>(j)];
      const auto tc = two_theta_of_d(1 / std::sqrt(r.q), lambda);
      L.h = r.h;
      L.k = r.k;
      L.l = r.l;
      L.q_calc = r.q;
      L.d_calc = 1 / std::sqrt(r.q);
      L.two_theta_calc = tc ? *tc + zero : 0;
      L.delta_two_theta = tc ? t - *tc : 0;
      const double tol = window * pk.error_two_theta;
      L.indexed = tc && std::fabs(L.delta_two_theta) <= tol;
      L.multiplicity = std::max(within_window(refl, t, tol, lambda), 1);
    }
    lines.push_back(L);
  }
  return lines;
}

void add_reflections(Setting& s, const std::vector<PeakLine>& peaks, double wavelength) {
  s.reflections.clear();
  const auto g = reciprocal_metric(s.cell);
  if (!g) return;
  for (const QReflection& r : reflections_up_to(*g, s.cell, q_limit(peaks, wavelength))) {
    if (!centring_allows(s.centring, r.h, r.k, r.l)) continue;
    const auto t = two_theta_of_d(1 / std::sqrt(r.q), wavelength);
    if (t) s.reflections.push_back({r.h, r.k, r.l, *t + s.zero_shift, 1 / std::sqrt(r.q)});
  }
}

}  // namespace gridex::index
