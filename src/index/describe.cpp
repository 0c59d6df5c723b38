#include "index/describe.hpp"

#include "index/lattice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace gridex::index {
namespace {

constexpr int kMaxP = 7;  // six metric terms and the zero point
constexpr double kMaxReflections = 20000;

// The terms x_j(hkl) of the free parameters of a system, and the metric they make.
int terms(System s, int h, int k, int l, double* x) noexcept {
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

Metric metric_of(System s, const double* p) noexcept {
  switch (s) {
    case System::Cubic:
      return {p[0], p[0], p[0], 0, 0, 0};
    case System::Tetragonal:
      return {p[0], p[0], p[1], 0, 0, 0};
    case System::Hexagonal:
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

// Solves the symmetric positive system N·x = b in place by Cholesky; false when singular.
// inv receives N⁻¹ (the covariance up to the variance factor).
bool solve(int n, double N[kMaxP][kMaxP], double* b, double inv[kMaxP][kMaxP]) noexcept {
  double L[kMaxP][kMaxP] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = N[i][j];
      for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
      if (i == j) {
        if (!(s > 1e-300)) return false;
        L[i][i] = std::sqrt(s);
      } else {
        L[i][j] = s / L[j][j];
      }
    }
  }
  auto lsolve = [&](double* v) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < i; ++k) v[i] -= L[i][k] * v[k];
      v[i] /= L[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) v[i] -= L[k][i] * v[k];
      v[i] /= L[i][i];
    }
  };
  lsolve(b);
  for (int c = 0; c < n; ++c) {
    double e[kMaxP] = {};
    e[c] = 1;
    lsolve(e);
    for (int r = 0; r < n; ++r) inv[r][c] = e[r];
  }
  return true;
}

struct Refl {
  int h, k, l;
  double q;
};

// Whether a reflection of a cell with this centring can be observed at all (R: obverse or
// reverse, as the lines cannot tell the two apart).
bool allowed(char centring, int h, int k, int l) noexcept {
  auto even = [](int x) { return x % 2 == 0; };
  switch (centring) {
    case 'I':
      return even(h + k + l);
    case 'F':
      return even(h + k) && even(k + l);
    case 'C':
      return even(h + k);
    case 'A':
      return even(k + l);
    case 'B':
      return even(h + l);
    case 'R':
      return (-h + k + l) % 3 == 0 || (h - k + l) % 3 == 0;
    default:
      return true;
  }
}

// Every reflection of the metric up to qmax, one per distinct Q (Friedel pairs and the
// equivalents of the system share theirs), sorted by Q. The representative shown is the one
// with the most non-negative indices, then the largest (h, k, l).
std::vector<Refl> reflections(const Metric& g, const Cell& c, double qmax) {
  std::vector<Refl> all;
  // About (2π/3)·V·qmax^(3/2) reflections in the half sphere: a cell that would have more
  // than kMaxReflections is no answer to a powder pattern, and is given none.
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
  auto rank = [](const Refl& x) { return (x.h >= 0) + (x.k >= 0) + (x.l >= 0); };
  std::sort(all.begin(), all.end(), [&](const Refl& x, const Refl& y) {
    if (x.q != y.q) return x.q < y.q;
    if (rank(x) != rank(y)) return rank(x) > rank(y);
    return std::tie(x.h, x.k, x.l) > std::tie(y.h, y.k, y.l);
  });
  std::vector<Refl> out;
  for (const Refl& x : all) {
    if (!out.empty() && x.q - out.back().q <= 1e-9 * x.q) continue;
    out.push_back(x);
  }
  return out;
}

// The reflection nearest in Q to q (the list sorted by Q), or -1.
int nearest(const std::vector<Refl>& refl, double q) noexcept {
  if (refl.empty()) return -1;
  const auto it = std::lower_bound(refl.begin(), refl.end(), q,
                                   [](const Refl& x, double v) { return x.q < v; });
  int best = static_cast<int>(it - refl.begin());
  if (best == static_cast<int>(refl.size())) best--;
  if (best > 0 && std::fabs(refl[static_cast<std::size_t>(best - 1)].q - q) <
                      std::fabs(refl[static_cast<std::size_t>(best)].q - q)) {
    --best;
  }
  return best;
}

}  // namespace

void add_reflections(Setting& s, const std::vector<PeakLine>& peaks, double wavelength) {
  double tth_max = 0;
  for (const PeakLine& p : peaks) tth_max = std::max(tth_max, p.two_theta);
  const double qmax = q_of_two_theta(std::min(179.0, tth_max + 1.0), wavelength);
  s.reflections.clear();
  const auto g = reciprocal_metric(s.cell);
  if (!g) return;
  for (const Refl& r : reflections(*g, s.cell, qmax)) {
    if (!allowed(s.centring, r.h, r.k, r.l)) continue;
    const auto t = two_theta_of_d(1 / std::sqrt(r.q), wavelength);
    if (t) s.reflections.push_back({r.h, r.k, r.l, *t + s.zero_shift, 1 / std::sqrt(r.q)});
  }
}

int free_parameters(System s) noexcept {
  double x[kMaxP];
  return terms(s, 0, 0, 0, x);
}

void describe(System system, const Cell& start, const std::vector<PeakLine>& peaks,
              const DescribeOptions& opt, Setting& out) {
  const double lambda = opt.wavelength;
  const int np = free_parameters(system);
  double tth_max = 0;
  for (const PeakLine& p : peaks) tth_max = std::max(tth_max, p.two_theta);
  const double qmax = q_of_two_theta(std::min(179.0, tth_max + 1.0), lambda);

  Cell cell = start;
  std::optional<Metric> g0 = reciprocal_metric(cell);
  out.system = system;
  out.refined = false;
  out.zero_shift = out.zero_shift_sigma = 0;
  if (!g0) return;
  Metric g = *g0;
  double zero = 0, zero_sigma = 0;
  Cell sigma;
  sigma.alpha = sigma.beta = sigma.gamma = 0;
  double p[kMaxP] = {};
  params_of(system, g, p);
  g = metric_of(system, p);
  if (auto c = direct_cell(g)) cell = *c;

  // Cycles: index the searched lines with the cell of the moment, fit, again. A cycle whose
  // cell indexes fewer lines than the cell it started from is not taken: the fit has then
  // left the cell the search found for another one.
  const int nz = opt.fit_zero ? 1 : 0;
  const int n = np + nz;
  int indexed_before = -1;
  struct Kept {
    Metric g;
    Cell cell, sigma;
    double zero, zero_sigma;
    bool refined;
  };
  Kept before{g, cell, sigma, zero, zero_sigma, false};
  // With a zero shift allowed, the first cycle takes the lines within their windows widened
  // by it: the cell of the search may then lie a zero shift away from the lines, most of them
  // outside their own windows until the zero point is fitted. (More such cycles cost a fifth
  // more time in the whole run and found no more cells.)
  const int wide = nz && opt.zero_shift_max > 0 ? 1 : 0;
  for (int cycle = 0; cycle < 6 + wide; ++cycle) {
    if (cycle == wide) indexed_before = -1;  // the windows narrow: counts start again
    const double allowance = cycle < wide ? opt.zero_shift_max : 0.0;
    const std::vector<Refl> refl = reflections(g, cell, qmax);
    double N[kMaxP][kMaxP] = {}, b[kMaxP] = {};
    int m = 0;
    double chi2 = 0;
    struct Obs {
      double x[kMaxP];
      double q, w;
    };
    std::vector<Obs> obs;
    for (const PeakLine& pk : peaks) {
      if (!pk.searched) continue;
      const double t = pk.two_theta - zero;
      const double q = q_of_two_theta(t, lambda);
      const int j = nearest(refl, q);
      if (j < 0) continue;
      const Refl& r = refl[static_cast<std::size_t>(j)];
      const auto tc = two_theta_of_d(1 / std::sqrt(r.q), lambda);
      if (!tc || std::fabs(t - *tc) > opt.window * pk.error_two_theta + allowance) continue;
      Obs o{};
      terms(system, r.h, r.k, r.l, o.x);
      const double dq = dq_dtwo_theta(t, lambda);
      if (nz) o.x[np] = dq;  // Q(2θ - z) ≈ Q(2θ) - z·dQ/d2θ: the zero term moves to the left
      o.q = q + (nz ? zero * dq : 0.0);  // the observed Q at the uncorrected 2θ, linearised
      const double sq = dq * pk.error_two_theta;
      o.w = 1 / (sq * sq);
      obs.push_back(o);
    }
    m = static_cast<int>(obs.size());
    if (m < indexed_before) {  // the last cycle lost lines: back to the cell before it
      g = before.g;
      cell = before.cell;
      sigma = before.sigma;
      zero = before.zero;
      zero_sigma = before.zero_sigma;
      out.refined = before.refined;
      break;
    }
    if (m < n + 1) break;  // not enough lines to fit and to judge the fit
    indexed_before = m;
    for (const Obs& o : obs) {
      for (int i = 0; i < n; ++i) {
        b[i] += o.w * o.x[i] * o.q;
        for (int j = 0; j < n; ++j) N[i][j] += o.w * o.x[i] * o.x[j];
      }
    }
    double inv[kMaxP][kMaxP];
    double sol[kMaxP];
    std::copy(b, b + n, sol);
    if (!solve(n, N, sol, inv)) break;
    // Q(2θ_obs) = Σ p·x + z·dQ/d2θ, z the shift added to every observed 2θ.
    double pn[kMaxP];
    std::copy(sol, sol + np, pn);
    const Metric gn = metric_of(system, pn);
    const auto cn = direct_cell(gn);
    if (!cn) break;
    const double zn = nz ? sol[np] : 0.0;
    if (nz && std::fabs(zn) > 1.0) break;  // a zero point of a degree is no correction
    // A fit that changes the volume by more than a tenth has found another cell, not
    // refined this one.
    const double v0 = cell_volume(start), vn = cell_volume(*cn);
    if (!(std::fabs(vn - v0) <= 0.1 * v0)) break;
    for (const Obs& o : obs) {
      double r = o.q;
      for (int i = 0; i < n; ++i) r -= sol[i] * o.x[i];
      chi2 += o.w * r * r;
    }
    const double dof = m - n;
    const double s2 = dof > 0 ? std::max(chi2 / dof, 1e-12) : 1.0;
    // σ of the direct parameters: the gradient of each by central differences.
    std::array<double, 6> var{};
    for (int q = 0; q < 6; ++q) {
      double grad[kMaxP] = {};
      for (int i = 0; i < np; ++i) {
        const double hstep = std::max(std::fabs(pn[i]), 1e-6) * 1e-6;
        double up[kMaxP], dn[kMaxP];
        std::copy(pn, pn + np, up);
        std::copy(pn, pn + np, dn);
        up[i] += hstep;
        dn[i] -= hstep;
        const auto cu = direct_cell(metric_of(system, up));
        const auto cd = direct_cell(metric_of(system, dn));
        if (!cu || !cd) continue;
        const double fu[6] = {cu->a, cu->b, cu->c, cu->alpha, cu->beta, cu->gamma};
        const double fd[6] = {cd->a, cd->b, cd->c, cd->alpha, cd->beta, cd->gamma};
        grad[i] = (fu[q] - fd[q]) / (2 * hstep);
      }
      double v = 0;
      for (int i = 0; i < np; ++i) {
        for (int j = 0; j < np; ++j) v += grad[i] * inv[i][j] * grad[j];
      }
      var[static_cast<std::size_t>(q)] = std::max(0.0, v * s2);
    }
    // A fit that leaves the cell and the zero point as they were is a fixed point: the next
    // cycle would index the same lines the same way.
    bool fixed = std::fabs(zn - zero) <= 1e-5;
    for (int i = 0; i < np && fixed; ++i) fixed = std::fabs(pn[i] - p[i]) <= 1e-7 * std::fabs(p[i]);
    before = {g, cell, sigma, zero, zero_sigma, out.refined};
    g = gn;
    cell = *cn;
    std::copy(pn, pn + np, p);
    zero = zn;
    zero_sigma = nz ? std::sqrt(std::max(0.0, inv[np][np] * s2)) : 0.0;
    sigma = {std::sqrt(var[0]), std::sqrt(var[1]), std::sqrt(var[2]),
             std::sqrt(var[3]), std::sqrt(var[4]), std::sqrt(var[5])};
    out.refined = true;
    if (fixed) {
      if (cycle >= wide) break;
      cycle = wide - 1;  // on to the cycles with the lines' own windows
    }
  }
  // Angles the system fixes have no deviation.
  if (system != System::Triclinic) {
    sigma.alpha = sigma.gamma = 0;
    if (system != System::Monoclinic) sigma.beta = 0;
  }
  out.cell = cell;
  out.sigma = sigma;
  out.volume = cell_volume(cell);
  out.zero_shift = zero;
  out.zero_shift_sigma = zero_sigma;

  // Lines and figures with the final cell, judged with the reflections a centring allows.
  const std::vector<Refl> all_refl = reflections(g, cell, qmax);
  int searched = 0;
  for (const PeakLine& pk : peaks) searched += pk.searched ? 1 : 0;
  const int nfig = std::min(opt.figure_lines, searched);
  auto judge = [&](char centring, Setting& o) {
    std::vector<Refl> refl;
    for (const Refl& r : all_refl) {
      if (allowed(centring, r.h, r.k, r.l)) refl.push_back(r);
    }
    o.centring = centring;
    o.lines.clear();
    int fig_n = 0, fig_idx = 0, unindexed = 0;
    double sum_dq = 0, sum_d2t = 0, q_last = 0, sum_err_q = 0;
    for (const PeakLine& pk : peaks) {
      IndexedLine L;
      L.number = pk.number;
      L.two_theta_obs = pk.two_theta;
      L.d_obs = pk.d;
      L.q_obs = pk.q;
      const double t = pk.two_theta - zero;
      const double q = q_of_two_theta(t, lambda);
      const int j = nearest(refl, q);
      if (j >= 0) {
        const Refl& r = refl[static_cast<std::size_t>(j)];
        const auto tc = two_theta_of_d(1 / std::sqrt(r.q), lambda);
        L.h = r.h;
        L.k = r.k;
        L.l = r.l;
        L.q_calc = r.q;
        L.d_calc = 1 / std::sqrt(r.q);
        L.two_theta_calc = tc ? *tc + zero : 0;
        L.delta_two_theta = tc ? t - *tc : 0;
        const double tol = opt.window * pk.error_two_theta;
        L.indexed = tc && std::fabs(L.delta_two_theta) <= tol;
        // The reflections within the window. 2θ grows with Q, so only those between the Q
        // of the window's ends (widened by far more than any rounding) can be: the test of
        // every reflection was most of the time of the final fits.
        const double q_from = t - tol > 0 ? q_of_two_theta(t - tol, lambda) * (1 - 1e-9) : 0.0;
        const double q_to = t + tol < 180 ? q_of_two_theta(t + tol, lambda) * (1 + 1e-9)
                                          : std::numeric_limits<double>::infinity();
        int mult = 0;
        for (auto x = std::lower_bound(refl.begin(), refl.end(), q_from,
                                       [](const Refl&y, double v) { return y.q < v; });
             x != refl.end() && x->q <= q_to; ++x) {
          const auto tx = two_theta_of_d(1 / std::sqrt(x->q), lambda);
          if (tx && std::fabs(t - *tx) <= tol) ++mult;
        }
        L.multiplicity = std::max(mult, 1);
      }
      if (pk.searched && fig_n < nfig) {
        ++fig_n;
        q_last = q;
        sum_err_q += dq_dtwo_theta(t, lambda) * pk.error_two_theta;
        if (L.indexed) {
          ++fig_idx;
          sum_dq += std::fabs(q - L.q_calc);
          sum_d2t += std::fabs(L.delta_two_theta);
        } else {
          ++unindexed;
        }
      }
      o.lines.push_back(L);
    }
    o.figures_lines = fig_n;
    o.unindexed = unindexed;
    // de Wolff: M = Q_N / (2·<|ΔQ|>·N_calc); Smith and Snyder: F = N / (<|Δ2θ|>·N_calc),
    // N_calc the distinct reflections (that the centring allows) up to the last of the N
    // lines, the means over the indexed lines.
    int ncalc = 0;
    for (const Refl& r : refl) ncalc += r.q <= q_last * (1 + 1e-9) ? 1 : 0;
    o.F20_ncalc = ncalc;
    const double inf = std::numeric_limits<double>::infinity();
    if (fig_idx > 0 && ncalc > 0) {
      const double mq = sum_dq / fig_idx, m2t = sum_d2t / fig_idx;
      o.M20 = mq > 0 ? q_last / (2 * mq * ncalc) : inf;
      const double floor = sum_err_q / fig_n / 4;
      o.M20_rank = q_last / (2 * std::max(mq, floor) * ncalc) / (1 + 0.5 * unindexed);
      o.F20 = m2t > 0 ? fig_idx / (m2t * ncalc) : inf;
      o.F20_mean_delta = m2t;
    } else {
      o.M20 = o.F20 = o.F20_mean_delta = o.M20_rank = 0;
    }
  };
  // A centring that every unambiguous line obeys is taken only when the reflections it allows
  // still index every line indexed without it (the ambiguous ones included): a line that
  // only a forbidden reflection reaches shows the centring to be a coincidence of the
  // absences of a glide or screw axis.
  judge('P', out);
  const char centring = centring_from_lines(out.lines, system);
  if (centring != 'P') {
    Setting centred = out;
    judge(centring, centred);
    if (centred.unindexed <= out.unindexed) out = std::move(centred);
  }
  out.centring_judged = true;
  out.reflections.clear();
  if (opt.reflections) add_reflections(out, peaks, lambda);
}

}  // namespace gridex::index
