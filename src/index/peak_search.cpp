// The peak search. In order:
//  1. a first width: the full width at half maximum of the strongest peak above a coarse
//     background;
//  2. the background by SNIP clipping (Ryan et al. 1988; Morháč et al. 1997) of the counts
//     after the log-log-square-root transform, the clipping window following the width;
//  3. Kα2 stripped from the net counts (Rachinger 1948) for the detection only;
//  4. detection: minima of the Savitzky-Golay second derivative (quadratic, a window of about
//     one width) whose depth exceeds `threshold` standard deviations of the derivative,
//     propagated from the counting errors (the file's esd, else √counts);
//  5. the width curve FWHM² = U tan²θ + V tanθ + W (Caglioti et al. 1958) and the mixing η
//     from the strongest isolated peaks, fitted one by one with free width; then 2.-4. again
//     with that curve;
//  6. the fit: each group of overlapping peaks (with their Kα2 companions) by weighted least
//     squares (Levenberg-Marquardt), pseudo-Voigt peaks of the curve's width times one scale
//     per group, on the background plus a straight-line correction; a second detection in
//     the residuals adds peaks the first one merged, and the groups are fitted again;
//  7. the rules: peaks merged when closer than a third of a width, and left out of the
//     indexing when weak, too broad or too narrow (printed with their counts).
// Each peak's error is its fitted position's standard deviation (scaled by the fit's
// reduced χ² when above 1) combined in quadrature with the instrument's systematic error
// (the --error of a peak list, 0.03° unless given) and a tenth of its width, which bounds
// what an unmodelled asymmetry or a neighbour too close to resolve moves a position by.

#include "index/peak_search.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unsupported/Eigen/NonLinearOptimization>

#include "index/text.hpp"

namespace gridex::index {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kBackgroundWidths = 5;  // the SNIP window, in widths
constexpr double kGroupGap = 2.0;        // peaks nearer than this many widths are fitted together
constexpr double kWindowWidths = 2.5;    // a group's fit extends this many widths beyond it
constexpr double kMergeWidths = 1.0 / 3;
constexpr double kErrorWidth = 0.1;         // the part of the width in every error
constexpr double kResidualThreshold = 1.5;  // extra σ for peaks found in the residuals
constexpr int kCalibrationPeaks = 15;
constexpr double kPointsPerWidth = 8;  // a finer profile is binned to this
// Axial divergence gives low-angle peaks a tail on their low-angle side, which a symmetric
// shape leaves in the residuals as a weak peak just below a strong one: a peak weaker than
// kShoulderHeight of a neighbour within kShoulderWidths widths on the neighbour's low-angle
// side, below kShoulderAngle, is that tail.
constexpr double kShoulderHeight = 0.25, kShoulderWidths = 1.25, kShoulderAngle = 45;

// A count of points from a ratio of angles, within [lo, hi]: the ratio clamped before it is
// converted, as steps of a hostile profile can be as fine as a double allows.
int points(double ratio, int lo, int hi) {
  if (!(ratio >= lo)) return lo;  // NaN too
  if (ratio >= hi) return hi;
  return static_cast<int>(std::lround(ratio));
}

// ---- The peak shape: a pseudo-Voigt of unit area ----

struct Shape {
  double value, d_position, d_width;  // f, ∂f/∂p, ∂f/∂H
};

Shape pseudo_voigt(double x, double p, double h, double eta) {
  const double u = (x - p) / h;
  const double g = 2 * std::sqrt(kLn2 / kPi) / h * std::exp(-4 * kLn2 * u * u);
  const double q = 1 + 4 * u * u;
  const double l = 2 / (kPi * h) / q;
  const double dg_dp = g * 8 * kLn2 * u / h, dg_dh = g * (-1 + 8 * kLn2 * u * u) / h;
  const double dl_dp = l * 8 * u / (h * q), dl_dh = l * (-1 + 8 * u * u / q) / h;
  return {eta * l + (1 - eta) * g, eta * dl_dp + (1 - eta) * dg_dp,
          eta * dl_dh + (1 - eta) * dg_dh};
}

// Kα2's 2θ for the Kα1 line at 2θ `p` (degrees), and its derivative; nothing past 180°.
struct Companion {
  bool present = false;
  double position = 0, slope = 0;
};

Companion companion(const Radiation& r, double p) {
  if (r.ka2 <= 0 || r.ratio <= 0) return {};
  const double s = r.ka2 / r.ka1 * std::sin(p / 2 * kDeg);
  if (!(s < 1)) return {};
  const double q = 2 * std::asin(s) / kDeg;
  return {true, q, r.ka2 / r.ka1 * std::cos(p / 2 * kDeg) / std::cos(q / 2 * kDeg)};
}

double split(const Radiation& r, double p) {
  const Companion c = companion(r, p);
  return c.present ? c.position - p : 0;
}

// ---- The width curve ----

struct WidthCurve {
  double u = 0, v = 0, w = 0;  // FWHM² = u tan²θ + v tanθ + w (deg²)
  double at(double two_theta) const {
    const double t = std::tan(two_theta / 2 * kDeg);
    return std::sqrt(std::max(u * t * t + v * t + w, 1e-12));
  }
};

// ---- Profile arrays ----

struct Data {
  std::vector<double> x;
  std::vector<double> y, sigma;  // counts, their standard deviations
  double step = 0;               // the median step
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// SNIP with windows decreasing from the largest to one point; each point clipped only while
// the window is within its own limit (`half_width` points).
std::vector<double> snip(const std::vector<double>& y, const std::vector<int>& half_width) {
  const std::size_t n = y.size();
  std::vector<double> v(n), next(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = std::log(std::log(std::sqrt(std::max(y[i], 0.0) + 1) + 1) + 1);
  }
  const int largest = *std::max_element(half_width.begin(), half_width.end());
  for (int p = largest; p >= 1; --p) {
    next = v;
    const auto pp = static_cast<std::size_t>(p);
    for (std::size_t i = pp; i + pp < n; ++i) {
      if (p > half_width[i]) continue;
      next[i] = std::min(v[i], (v[i - pp] + v[i + pp]) / 2);
    }
    v.swap(next);
  }
  for (double& b : v) {
    const double e = std::exp(std::exp(b - 1) - 1) - 1;
    b = e * e - 1;
  }
  return v;
}

// Linear interpolation of f (on the grid x) at t; 0 outside.
double at(const std::vector<double>& x, const std::vector<double>& f, double t) {
  if (t < x.front() || t > x.back()) return 0;
  const auto it = std::upper_bound(x.begin(), x.end(), t);
  if (it == x.end()) return f.back();
  const auto j = static_cast<std::size_t>(it - x.begin());
  if (j == 0) return f.front();
  const double a = (t - x[j - 1]) / (x[j] - x[j - 1]);
  return f[j - 1] + a * (f[j] - f[j - 1]);
}

// Rachinger: the Kα1 part of net counts, from low angle up.
std::vector<double> strip_ka2(const std::vector<double>& x, const std::vector<double>& net,
                              const Radiation& r) {
  std::vector<double> out = net;
  if (r.ka2 <= 0 || r.ratio <= 0) return out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double s = r.ka1 / r.ka2 * std::sin(x[i] / 2 * kDeg);
    const double source = 2 * std::asin(s) / kDeg;  // the Kα1 line whose Kα2 falls here
    if (source <= x.front()) continue;
    const double jac = r.ka1 / r.ka2 * std::cos(x[i] / 2 * kDeg) / std::cos(source / 2 * kDeg);
    out[i] = net[i] - r.ratio * jac * at(x, out, source);
  }
  return out;
}

// Savitzky-Golay second-derivative weights (quadratic) for half-window m, per step².
std::vector<double> sg_second(int m) {
  Eigen::MatrixXd a(2 * m + 1, 3);
  for (int j = -m; j <= m; ++j) {
    a(j + m, 0) = 1;
    a(j + m, 1) = j;
    a(j + m, 2) = static_cast<double>(j) * j;
  }
  const Eigen::MatrixXd pinv = (a.transpose() * a).inverse() * a.transpose();
  std::vector<double> c(static_cast<std::size_t>(2 * m + 1));
  for (int j = 0; j <= 2 * m; ++j) c[static_cast<std::size_t>(j)] = 2 * pinv(2, j);
  return c;
}

struct Candidate {
  double position = 0;  // degrees
  double height = 0;    // net counts, Kα1
};

// Minima of the second derivative deeper than `threshold` σ, the net counts also above
// `threshold` σ there... at most one a half width.
std::vector<Candidate> detect(const Data& d, const std::vector<double>& signal,
                              const WidthCurve& width, double threshold, double variance_factor) {
  const std::size_t n = d.x.size();
  std::vector<double> d2(n, 0), s2(n, 1);
  std::vector<std::vector<double>> weights(64);
  for (std::size_t i = 0; i < n; ++i) {
    const int m = points(0.5 * width.at(d.x[i]) / d.step, 2, 63);
    auto& c = weights[static_cast<std::size_t>(m)];
    if (c.empty()) c = sg_second(m);
    if (i < static_cast<std::size_t>(m) || i + static_cast<std::size_t>(m) >= n) continue;
    double sum = 0, var = 0;
    for (int j = -m; j <= m; ++j) {
      const auto idx = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + j);
      const double w = c[static_cast<std::size_t>(j + m)];
      sum += w * signal[idx];
      var += w * w * d.sigma[idx] * d.sigma[idx];
    }
    d2[i] = sum;
    s2[i] = std::sqrt(var * variance_factor);
  }
  std::vector<Candidate> out;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (!(d2[i] < d2[i - 1] && d2[i] <= d2[i + 1])) continue;
    if (!(-d2[i] > threshold * s2[i])) continue;
    if (!(signal[i] > threshold * d.sigma[i] * std::sqrt(variance_factor) * 0.67)) continue;
    // The vertex of the parabola through the three points of the derivative's minimum.
    const double den = d2[i - 1] - 2 * d2[i] + d2[i + 1];
    const double off = den > 0 ? 0.5 * (d2[i - 1] - d2[i + 1]) / den : 0;
    out.push_back({d.x[i] + std::clamp(off, -0.5, 0.5) * d.step, signal[i]});
  }
  // Two minima within half a width are one peak: keep the higher.
  std::vector<Candidate> kept;
  for (const Candidate& c : out) {
    if (!kept.empty() && c.position - kept.back().position < 0.5 * width.at(c.position)) {
      if (c.height > kept.back().height) kept.back() = c;
      continue;
    }
    kept.push_back(c);
  }
  return kept;
}

// Candidates where a stronger one's Kα2 falls, weaker than that Kα2: what stripping left of
// it (the fit models the Kα2 itself, and cannot tell such a candidate from it).
std::vector<Candidate> without_companions(const std::vector<Candidate>& cands,
                                          const WidthCurve& width, const Radiation& rad) {
  if (rad.ka2 <= 0) return cands;
  std::vector<Candidate> out;
  for (const Candidate& c : cands) {
    bool remnant = false;
    for (const Candidate& o : cands) {
      const Companion k = companion(rad, o.position);
      if (k.present && std::abs(c.position - k.position) < 0.5 * width.at(c.position) &&
          c.height < rad.ratio * o.height) {
        remnant = true;
      }
    }
    if (!remnant) out.push_back(c);
  }
  return out;
}

// ---- The fit of one group ----

struct GroupFit {
  std::vector<double> position, area, sigma_position, sigma_area;
  double scale = 1;  // of the width curve
  double eta = 0.5;
  bool ok = false;
  double chi2 = 0;
  int points = 0;
};

struct GroupFunctor {
  using Scalar = double;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;

  const Data* d = nullptr;
  const std::vector<double>* background = nullptr;
  const Radiation* rad = nullptr;
  std::size_t first = 0, count = 0;  // points
  int peaks = 0;
  std::vector<double> w1, w2;  // the width curve at each peak and at its companion
  double eta = 0.5;
  bool free_eta = false;
  double centre = 0;

  int inputs() const { return 2 * peaks + 3 + (free_eta ? 1 : 0); }
  int values() const { return static_cast<int>(count); }

  // Per peak, what every point needs: its Kα2 (one arcsine a peak, not a point) and widths.
  struct PeakTerms {
    double p, a, h1, h2;
    Companion c;
  };
  mutable std::vector<PeakTerms> terms;

  void prepare(const Eigen::VectorXd& x) const {
    const double s = std::exp(x(2 * peaks));
    terms.resize(static_cast<std::size_t>(peaks));
    for (int k = 0; k < peaks; ++k) {
      const auto u = static_cast<std::size_t>(k);
      terms[u] = {x(2 * k), x(2 * k + 1), s * w1[u], s * w2[u], companion(*rad, x(2 * k))};
    }
  }

  // Parameters: p_k, A_k (k < peaks), log scale, background offset and slope, [η]. A peak
  // counts within kReach widths of either component (beyond, its pseudo-Voigt is below
  // 1e-3 of its maximum).
  static constexpr double kReach = 25;
  void model(const Eigen::VectorXd& x, std::size_t i, double& f, Eigen::VectorXd* grad) const {
    const double t = d->x[i];
    const double e = free_eta ? std::clamp(x(2 * peaks + 3), 0.0, 1.0) : eta;
    f = (*background)[i] + x(2 * peaks + 1) + x(2 * peaks + 2) * (t - centre);
    if (grad) {
      grad->setZero();
      (*grad)(2 * peaks + 1) = 1;
      (*grad)(2 * peaks + 2) = t - centre;
    }
    for (int k = 0; k < peaks; ++k) {
      const PeakTerms& q = terms[static_cast<std::size_t>(k)];
      const bool near1 = std::abs(t - q.p) < kReach * q.h1;
      const bool near2 = q.c.present && std::abs(t - q.c.position) < kReach * q.h2;
      if (!near1 && !near2) continue;
      double value = 0, dp = 0, dh = 0, deta = 0;
      if (near1) {
        const Shape g1 = pseudo_voigt(t, q.p, q.h1, e);
        value = g1.value;
        dp = g1.d_position;
        dh = g1.d_width * q.h1;
        if (free_eta && grad) {
          deta = pseudo_voigt(t, q.p, q.h1, 1).value - pseudo_voigt(t, q.p, q.h1, 0).value;
        }
      }
      if (near2) {
        const Shape g2 = pseudo_voigt(t, q.c.position, q.h2, e);
        value += rad->ratio * g2.value;
        dp += rad->ratio * g2.d_position * q.c.slope;
        dh += rad->ratio * g2.d_width * q.h2;
        if (free_eta && grad) {
          deta += rad->ratio * (pseudo_voigt(t, q.c.position, q.h2, 1).value -
                                pseudo_voigt(t, q.c.position, q.h2, 0).value);
        }
      }
      f += q.a * value;
      if (grad) {
        (*grad)(2 * k) = q.a * dp;
        (*grad)(2 * k + 1) = value;
        (*grad)(2 * peaks) += q.a * dh;
        if (free_eta) (*grad)(2 * peaks + 3) += q.a * deta;
      }
    }
  }

  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& fvec) const {
    prepare(x);
    for (std::size_t j = 0; j < count; ++j) {
      double f = 0;
      model(x, first + j, f, nullptr);
      fvec(static_cast<Eigen::Index>(j)) = (d->y[first + j] - f) / d->sigma[first + j];
    }
    return 0;
  }
  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jac) const {
    prepare(x);
    Eigen::VectorXd g(inputs());
    for (std::size_t j = 0; j < count; ++j) {
      double f = 0;
      model(x, first + j, f, &g);
      jac.row(static_cast<Eigen::Index>(j)) = -g.transpose() / d->sigma[first + j];
    }
    return 0;
  }
};

GroupFit fit_group(const Data& d, const std::vector<double>& background, const Radiation& rad,
                   const WidthCurve& width, const std::vector<double>& start, double eta,
                   bool free_shape, double start_scale) {
  GroupFit out;
  if (start.empty()) return out;
  const double lo = start.front() - kWindowWidths * width.at(start.front());
  const double hi =
      start.back() + split(rad, start.back()) + kWindowWidths * width.at(start.back());
  const auto b = std::lower_bound(d.x.begin(), d.x.end(), lo);
  const auto e = std::upper_bound(d.x.begin(), d.x.end(), hi);
  GroupFunctor f;
  f.d = &d;
  f.background = &background;
  f.rad = &rad;
  f.first = static_cast<std::size_t>(b - d.x.begin());
  f.count = static_cast<std::size_t>(e - b);
  f.peaks = static_cast<int>(start.size());
  f.eta = eta;
  f.free_eta = free_shape;
  f.centre = 0.5 * (lo + hi);
  for (double p : start) {
    f.w1.push_back(width.at(p));
    const Companion c = companion(rad, p);
    f.w2.push_back(width.at(c.present ? c.position : p));
  }
  if (static_cast<int>(f.count) < f.inputs() + 3) return out;
  Eigen::VectorXd x(f.inputs());
  for (int k = 0; k < f.peaks; ++k) {
    const double p = start[static_cast<std::size_t>(k)];
    const double h = at(d.x, d.y, p) - at(d.x, background, p);
    // Height to area: a pseudo-Voigt's peak value is about 0.8 / H of its area (η 0.5).
    x(2 * k) = p;
    x(2 * k + 1) = std::max(h, 1.0) * width.at(p) * start_scale / 0.8;
  }
  x(2 * f.peaks) = std::log(start_scale);
  x(2 * f.peaks + 1) = 0;
  x(2 * f.peaks + 2) = 0;
  if (free_shape) x(2 * f.peaks + 3) = eta;
  Eigen::LevenbergMarquardt<GroupFunctor> lm(f);
  lm.parameters.maxfev = 40 * (f.inputs() + 1);  // a fit that has not settled by then is degenerate
  lm.minimize(x);
  Eigen::VectorXd r(static_cast<Eigen::Index>(f.count));
  f(x, r);
  Eigen::MatrixXd j(static_cast<Eigen::Index>(f.count), f.inputs());
  f.df(x, j);
  const Eigen::MatrixXd normal = j.transpose() * j;
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(normal);
  if (!lu.isInvertible() || !x.allFinite()) return out;
  const Eigen::MatrixXd cov = lu.inverse();
  const int dof = static_cast<int>(f.count) - f.inputs();
  out.chi2 = r.squaredNorm() / std::max(dof, 1);
  const double inflate = std::max(1.0, out.chi2);
  out.points = static_cast<int>(f.count);
  out.scale = std::exp(x(2 * f.peaks));
  out.eta = free_shape ? std::clamp(x(2 * f.peaks + 3), 0.0, 1.0) : eta;
  for (int k = 0; k < f.peaks; ++k) {
    out.position.push_back(x(2 * k));
    out.area.push_back(x(2 * k + 1));
    out.sigma_position.push_back(std::sqrt(std::max(cov(2 * k, 2 * k), 0.0) * inflate));
    // The area's deviation with the other parameters held: whether there is a peak here at
    // all, which two peaks too close to share their intensity between them both pass.
    out.sigma_area.push_back(std::sqrt(inflate / std::max(normal(2 * k + 1, 2 * k + 1), 1e-300)));
  }
  out.ok = true;
  return out;
}

// Groups of candidates: consecutive ones nearer than kGroupGap widths (their Kα2 included).
std::vector<std::vector<double>> groups_of(const std::vector<double>& positions,
                                           const WidthCurve& width, const Radiation& rad) {
  std::vector<std::vector<double>> out;
  for (double p : positions) {
    if (!out.empty()) {
      const double last = out.back().back();
      if (p - last < kGroupGap * width.at(p) + split(rad, last)) {
        out.back().push_back(p);
        continue;
      }
    }
    out.push_back({p});
  }
  return out;
}

// The width curve and η from the strongest isolated candidates, each fitted alone.
void calibrate(const Data& d, const std::vector<double>& background, const Radiation& rad,
               const std::vector<Candidate>& cands, WidthCurve& width, double& eta) {
  std::vector<std::size_t> order(cands.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return cands[a].height > cands[b].height; });
  std::vector<double> tans, widths, etas;
  for (std::size_t i : order) {
    if (static_cast<int>(widths.size()) >= kCalibrationPeaks) break;
    const double p = cands[i].position;
    const double reach = 3 * width.at(p) + split(rad, p);
    bool alone = true;
    for (const Candidate& c : cands) {
      if (&c != &cands[i] && std::abs(c.position - p) < reach + split(rad, c.position))
        alone = false;
    }
    if (!alone) continue;
    const GroupFit g = fit_group(d, background, rad, width, {p}, eta, true, 1.0);
    if (!g.ok || !(g.scale > 0.2 && g.scale < 5) || g.area[0] <= 0 ||
        g.area[0] < 20 * g.sigma_area[0]) {
      continue;
    }
    tans.push_back(std::tan(g.position[0] / 2 * kDeg));
    widths.push_back(g.scale * width.at(p));
    etas.push_back(g.eta);
  }
  if (widths.empty()) return;
  eta = std::clamp(median(etas), 0.0, 1.0);
  const double w0 = median(widths);
  WidthCurve flat{0, 0, w0 * w0};
  if (widths.size() >= 4) {
    Eigen::MatrixXd a(static_cast<Eigen::Index>(widths.size()), 3);
    Eigen::VectorXd b(static_cast<Eigen::Index>(widths.size()));
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const auto r = static_cast<Eigen::Index>(i);
      a(r, 0) = tans[i] * tans[i];
      a(r, 1) = tans[i];
      a(r, 2) = 1;
      b(r) = widths[i] * widths[i];
    }
    const Eigen::Vector3d c = a.colPivHouseholderQr().solve(b);
    const WidthCurve curve{c(0), c(1), c(2)};
    // The curve is kept when positive over the profile and within a factor 3 of the widths
    // it was fitted to; else the median width stands.
    bool sane = true;
    for (double x = d.x.front(); x <= d.x.back(); x += (d.x.back() - d.x.front()) / 50) {
      const double t = std::tan(x / 2 * kDeg);
      const double w2 = c(0) * t * t + c(1) * t + c(2);
      if (!(w2 > 0) || std::sqrt(w2) > 3 * *std::max_element(widths.begin(), widths.end()) ||
          std::sqrt(w2) < *std::min_element(widths.begin(), widths.end()) / 3) {
        sane = false;
      }
    }
    if (sane) {
      width = curve;
      return;
    }
  }
  width = flat;
}

struct Pass {
  std::vector<double> background, net, stripped;
};

Pass prepare(const Data& d, const WidthCurve& width, const Radiation& rad) {
  Pass p;
  std::vector<int> half(d.x.size());
  for (std::size_t i = 0; i < d.x.size(); ++i) {
    const double reach = kBackgroundWidths * width.at(d.x[i]) + split(rad, d.x[i]);
    half[i] = points(std::ceil(reach / d.step), 2, 1000);
  }
  p.background = snip(d.y, half);
  p.net.resize(d.x.size());
  for (std::size_t i = 0; i < d.x.size(); ++i) p.net[i] = d.y[i] - p.background[i];
  p.stripped = strip_ka2(d.x, p.net, rad);
  return p;
}

double variance_factor(const Radiation& rad) {
  return 1 + rad.ratio * rad.ratio;
}

}  // namespace

PeakSearchReport search_peaks(const Profile& profile, const PeakSearchOptions& options) {
  PeakSearchReport rep;
  rep.format = profile.format;
  rep.radiation = options.radiation;
  const Radiation& rad = options.radiation;
  const std::size_t n = profile.two_theta.size();
  rep.points = static_cast<int>(n);
  rep.two_theta_min = profile.two_theta.front();
  rep.two_theta_max = profile.two_theta.back();
  Data d{profile.two_theta, profile.counts, {}, 0};
  d.sigma.resize(n);
  const bool esd = !profile.esd.empty();
  for (std::size_t i = 0; i < n; ++i) {
    const double s = esd ? profile.esd[i] : std::sqrt(std::abs(profile.counts[i]));
    d.sigma[i] = std::max(s, 1.0);
  }
  const auto median_step = [&] {
    std::vector<double> steps(d.x.size() - 1);
    for (std::size_t i = 1; i < d.x.size(); ++i) steps[i - 1] = d.x[i] - d.x[i - 1];
    return median(steps);
  };
  d.step = median_step();
  rep.step = d.step;

  // The strongest peak's full width at half maximum, above the background `bg`.
  const auto half_maximum_width = [&](const std::vector<double>& bg) {
    std::size_t top = 0;
    for (std::size_t i = 0; i < d.x.size(); ++i) {
      if (d.y[i] - bg[i] > d.y[top] - bg[top]) top = i;
    }
    const double peak = d.y[top] - bg[top];
    std::size_t l = top, r = top;
    while (l > 0 && d.y[l] - bg[l] > peak / 2) --l;
    while (r + 1 < d.x.size() && d.y[r] - bg[r] > peak / 2) ++r;
    return std::max(d.x[r] - d.x[l], 2 * d.step);
  };

  // A profile stepped far finer than its peaks (a million points) is binned to about
  // kPointsPerWidth points a width: a mean of the counts, their deviations propagated. The
  // bins never leave fewer than kMinProfilePoints points: a profile whose steps are uneven
  // (a few tight points, then wide ones) has a median step far below its peaks' spacing.
  {
    const double w0 = half_maximum_width(std::vector<double>(n, median(d.y)));
    const auto k = std::min(
        static_cast<std::size_t>(points(std::floor(w0 / (kPointsPerWidth * d.step)), 0, 1 << 20)),
        n / static_cast<std::size_t>(kMinProfilePoints));
    if (k >= 2) {
      Data b{{}, {}, {}, 0};
      for (std::size_t i = 0; i + k <= n; i += k) {
        double x = 0, y = 0, v = 0;
        for (std::size_t j = i; j < i + k; ++j) {
          x += d.x[j];
          y += d.y[j];
          v += d.sigma[j] * d.sigma[j];
        }
        const double kk = static_cast<double>(k);
        b.x.push_back(x / kk);
        b.y.push_back(y / kk);
        b.sigma.push_back(std::sqrt(v) / kk);
      }
      d = std::move(b);
      d.step = median_step();
      rep.binned = static_cast<int>(k);
    }
  }

  const std::size_t m = d.x.size();  // points searched (after any binning)
  // 1. A first width: the strongest peak's half maximum above a background clipped with a
  // window of a degree.
  WidthCurve width{0, 0, 0};
  {
    const int half = points(std::floor(1.0 / d.step), 3, 2000);
    const double w0 = half_maximum_width(snip(d.y, std::vector<int>(d.x.size(), half)));
    width.w = w0 * w0;
  }
  double eta = 0.5;

  // 2.-5.: background, detection, then the width curve from the peaks found, and again.
  Pass pass = prepare(d, width, rad);
  std::vector<Candidate> cands =
      detect(d, pass.stripped, width, options.threshold, variance_factor(rad));
  calibrate(d, pass.background, rad, cands, width, eta);
  pass = prepare(d, width, rad);
  cands = without_companions(
      detect(d, pass.stripped, width, options.threshold, variance_factor(rad)), width, rad);

  // 6. The fit, then peaks from the residuals, then the fit again.
  std::vector<double> positions;
  for (const Candidate& c : cands) positions.push_back(c.position);
  struct Fitted {
    double position, area, sigma_position, sigma_area, scale, chi2;
  };
  std::vector<Fitted> fitted;
  const auto fit_all = [&](const std::vector<double>& starts) {
    fitted.clear();
    for (const auto& g : groups_of(starts, width, rad)) {
      GroupFit f = fit_group(d, pass.background, rad, width, g, eta, false, 1.0);
      // A group the fit cannot solve holds a candidate it cannot tell from a neighbour's
      // component: the weakest goes, until the rest can be solved.
      std::vector<double> rest = g;
      while (!f.ok && rest.size() > 1) {
        std::size_t weakest = 0;
        for (std::size_t k = 1; k < rest.size(); ++k) {
          if (at(d.x, pass.net, rest[k]) < at(d.x, pass.net, rest[weakest])) weakest = k;
        }
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(weakest));
        f = fit_group(d, pass.background, rad, width, rest, eta, false, 1.0);
      }
      if (f.ok) {
        for (std::size_t k = 0; k < rest.size(); ++k) {
          fitted.push_back(
              {f.position[k], f.area[k], f.sigma_position[k], f.sigma_area[k], f.scale, f.chi2});
        }
        continue;
      }
      if (!f.ok) {
        // A group the fit cannot resolve (too few points, a singular system): its peaks
        // stay at their detected positions, with a width's deviation and no significance.
        f = GroupFit{};
        for (double p : g) {
          f.position.push_back(p);
          f.area.push_back(0);
          f.sigma_position.push_back(width.at(p));
          f.sigma_area.push_back(0);
        }
      }
      for (std::size_t k = 0; k < g.size(); ++k) {
        fitted.push_back(
            {f.position[k], f.area[k], f.sigma_position[k], f.sigma_area[k], f.scale, f.chi2});
      }
    }
    std::sort(fitted.begin(), fitted.end(),
              [](const Fitted& a, const Fitted& b) { return a.position < b.position; });
  };
  const auto model_at = [&](std::size_t i) {
    double f = 0;
    for (const Fitted& p : fitted) {
      const double h = p.scale * width.at(p.position);
      if (std::abs(d.x[i] - p.position) > 30 * h + split(rad, p.position)) continue;
      f += p.area * pseudo_voigt(d.x[i], p.position, h, eta).value;
      const Companion c = companion(rad, p.position);
      if (c.present) {
        f += rad.ratio * p.area *
             pseudo_voigt(d.x[i], c.position, p.scale * width.at(c.position), eta).value;
      }
    }
    return f;
  };
  fit_all(positions);
  {
    std::vector<double> residual(m);
    for (std::size_t i = 0; i < m; ++i) residual[i] = pass.net[i] - model_at(i);
    const std::vector<double> stripped = strip_ka2(d.x, residual, rad);
    const auto more = without_companions(
        detect(d, stripped, width, options.threshold + kResidualThreshold, variance_factor(rad)),
        width, rad);
    // The fitted peaks, and the residuals' peaks farther than half a width from all of them.
    std::vector<double> starts;
    for (const Fitted& f : fitted) starts.push_back(f.position);
    const std::size_t fitted_count = starts.size();
    for (const Candidate& c : more) {
      bool near = false;
      for (std::size_t k = 0; k < fitted_count; ++k) {
        near = near || std::abs(starts[k] - c.position) < 0.5 * width.at(starts[k]);
      }
      if (!near) starts.push_back(c.position);
    }
    if (starts.size() > fitted_count) {
      std::sort(starts.begin(), starts.end());
      fit_all(starts);
    }
  }

  // 7. Merges and rules.
  std::vector<Fitted> merged;
  for (const Fitted& f : fitted) {
    if (!merged.empty() &&
        f.position - merged.back().position < kMergeWidths * width.at(f.position)) {
      Fitted& last = merged.back();
      const double a = std::max(last.area, 0.0) + std::max(f.area, 0.0);
      if (a > 0) {
        last.position =
            (last.position * std::max(last.area, 0.0) + f.position * std::max(f.area, 0.0)) / a;
      }
      last.area = last.area + f.area;
      last.sigma_position = std::max(last.sigma_position, f.sigma_position);
      last.sigma_area = std::hypot(last.sigma_area, f.sigma_area);
      continue;
    }
    merged.push_back(f);
  }
  int weak = 0, broad = 0, narrow = 0, outside = 0, shoulder = 0;
  double strongest = 0;
  const auto height_of = [&](const Fitted& f) {
    const double h = f.scale * width.at(f.position);
    return f.area * pseudo_voigt(f.position, f.position, h, eta).value;
  };
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const Fitted& f = merged[i];
    FoundPeak p;
    p.two_theta = f.position;
    p.sigma = f.sigma_position;
    p.fwhm = f.scale * width.at(f.position);
    p.area = f.area;
    p.height = f.area * pseudo_voigt(f.position, f.position, p.fwhm, eta).value;
    p.significance = f.sigma_area > 0 ? f.area / f.sigma_area : 0;
    p.error = std::sqrt(p.sigma * p.sigma + options.systematic_error * options.systematic_error +
                        kErrorWidth * kErrorWidth * p.fwhm * p.fwhm);
    const Fitted* above = i + 1 < merged.size() ? &merged[i + 1] : nullptr;
    if (!(f.position > d.x.front() && f.position < d.x.back())) {
      p.left_out = "outside the profile";
      ++outside;
    } else if (above && above->position < kShoulderAngle &&
               above->position - f.position < kShoulderWidths * width.at(above->position) &&
               height_of(f) < kShoulderHeight * height_of(*above)) {
      p.left_out = "low-angle tail of " + fixed(above->position, 3);
      ++shoulder;
    } else if (!(p.significance >= options.min_significance) ||
               !(p.height >= options.min_height * at(d.x, d.sigma, f.position))) {
      p.left_out = "weak";
      ++weak;
    } else if (f.scale > options.max_width) {
      p.left_out = "too broad";
      ++broad;
    } else if (f.scale < options.min_width) {
      p.left_out = "too narrow";
      ++narrow;
    } else {
      strongest = std::max(strongest, p.area);
    }
    rep.peaks.push_back(p);
  }
  for (FoundPeak& p : rep.peaks) p.intensity = strongest > 0 ? 100 * p.area / strongest : 0;

  const auto rule = [&](int count, const std::string& text) {
    if (count > 0) {
      rep.rules.push_back(std::to_string(count) + (count == 1 ? " peak " : " peaks ") + text);
    }
  };
  rule(weak, "lower than " + num(options.min_height) +
                 " standard deviations of the counts at their maximum, or with an area below " +
                 num(options.min_significance) + " of its standard deviations: left out");
  rule(broad, "broader than " + num(options.max_width) +
                  " times the width curve (unresolved groups or not a crystal's line): left out");
  rule(narrow,
       "narrower than " + num(options.min_width) + " times the width curve (spikes): left out");
  rule(outside, "fitted outside the profile: left out");
  rule(shoulder, "weaker than " + num(kShoulderHeight) + " of a peak within " +
                     num(kShoulderWidths) + " widths above them, below 2theta " +
                     num(kShoulderAngle) + " deg: that peak's low-angle tail, left out");

  const auto setting = [&](std::string name, std::string value, std::string origin) {
    rep.settings.push_back({std::move(name), std::move(value), true, std::move(origin)});
  };
  if (rep.binned > 1) {
    setting("binning", "means of " + std::to_string(rep.binned) + " points",
            "a profile stepped finer than a " + fixed(kPointsPerWidth, 0) +
                "th of its peaks' width is searched at that step");
  }
  setting("background", "SNIP, window " + fixed(kBackgroundWidths, 0) + " widths",
          "log-log-sqrt clipping, windows decreasing to one point");
  setting("detection", num(options.threshold) + " sigma",
          "Savitzky-Golay second derivative against its counting error (" +
              std::string(esd ? "the file's esd" : "sqrt(counts)") + ")");
  setting("width",
          "FWHM^2 = " + fixed(width.u, 5) + " tan^2 + " + fixed(width.v, 5) + " tan + " +
              fixed(width.w, 5) + " deg^2",
          "fitted to the strongest isolated peaks");
  setting("shape", "pseudo-Voigt, eta " + fixed(eta, 2), "fitted to the strongest isolated peaks");
  setting("ka2",
          rad.ka2 > 0 ? "fitted: " + fixed(rad.ka2, 5) + " A, ratio " + fixed(rad.ratio, 3)
                      : "none (monochromatic)",
          rad.origin);
  setting("error",
          "fit sigma (x sqrt(chi2) above 1) (+) " + num(options.systematic_error) + " deg (+) " +
              num(kErrorWidth) + " FWHM",
          "the window each line is searched with, (+) in quadrature");

  // The plot: every point up to 4000, else each interval's low and high points.
  const std::size_t keep = 4000;
  const std::size_t stride = m <= keep ? 1 : (m + keep / 2 - 1) / (keep / 2);
  for (std::size_t i = 0; i < m; i += stride) {
    const std::size_t end = std::min(m, i + stride);
    std::size_t lo = i, hi = i;
    for (std::size_t k = i; k < end; ++k) {
      if (d.y[k] < d.y[lo]) lo = k;
      if (d.y[k] > d.y[hi]) hi = k;
    }
    const std::size_t picks[2] = {std::min(lo, hi), std::max(lo, hi)};
    for (std::size_t j = 0; j < (stride == 1 ? 1u : 2u); ++j) {
      const std::size_t k = picks[j];
      rep.plot_two_theta.push_back(d.x[k]);
      rep.plot_counts.push_back(d.y[k]);
      rep.plot_background.push_back(pass.background[k]);
      rep.plot_fit.push_back(pass.background[k] + model_at(k));
    }
  }
  return rep;
}

}  // namespace gridex::index
