#include "index/describe.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "index/centring.hpp"
#include "index/figures.hpp"
#include "index/fit.hpp"
#include "index/reflections.hpp"

namespace gridex::index {
namespace {

// A cell as the cycles of its refinement leave it.
struct Refined {
  Metric g{};
  std::array<double, kMaxCellTerms> p{};
  Cell cell, sigma;
  double zero = 0, zero_sigma = 0;
  bool refined = false;
};

// The searched lines the cell of `r` indexes within their windows widened by `allowance`,
// each with the reflection nearest to it.
std::vector<FitLine> lines_to_fit(const Refined& r, const std::vector<PeakLine>& peaks, double qmax,
                                  const DescribeOptions& opt, double allowance) {
  const std::vector<QReflection> refl = reflections_up_to(r.g, r.cell, qmax);
  std::vector<FitLine> lines;
  for (const PeakLine& pk : peaks) {
    if (!pk.searched) continue;
    const double t = pk.two_theta - r.zero;
    const int j = nearest_reflection(refl, q_of_two_theta(t, opt.wavelength));
    if (j < 0) continue;
    const QReflection& x = refl[static_cast<std::size_t>(j)];
    const auto tc = two_theta_of_d(1 / std::sqrt(x.q), opt.wavelength);
    if (!tc || std::fabs(t - *tc) > opt.window * pk.error_two_theta + allowance) continue;
    lines.push_back({x.h, x.k, x.l, pk.two_theta, pk.error_two_theta});
  }
  return lines;
}

// Whether the fit leaves the cell and the zero point as they were: a fixed point, the next
// cycle would index the same lines the same way.
bool unchanged(const Refined& before, const CellFit& fit, int np) noexcept {
  if (std::fabs(fit.zero - before.zero) > 1e-5) return false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(np); ++i) {
    if (std::fabs(fit.p[i] - before.p[i]) > 1e-7 * std::fabs(before.p[i])) return false;
  }
  return true;
}

// Cycles: index the searched lines with the cell of the moment, fit, again. A cycle whose
// cell indexes fewer lines than the cell it started from is not taken: the fit has then
// left the cell the search found for another one. With a zero shift allowed, the first cycle
// takes the lines within their windows widened by it: the cell of the search may then lie a
// zero shift away from the lines, most of them outside their own windows until the zero
// point is fitted. (More such cycles cost a fifth more time in the whole run and found no
// more cells.)
Refined refine(System system, const Cell& start, Refined r, const std::vector<PeakLine>& peaks,
               double qmax, const DescribeOptions& opt) {
  const int np = free_parameters(system);
  const int n = np + (opt.fit_zero ? 1 : 0);
  const double v0 = cell_volume(start);
  const int wide = opt.fit_zero && opt.zero_shift_max > 0 ? 1 : 0;
  int indexed_before = -1;
  Refined before = r;
  for (int cycle = 0; cycle < 6 + wide; ++cycle) {
    if (cycle == wide) indexed_before = -1;  // the windows narrow: counts start again
    const double allowance = cycle < wide ? opt.zero_shift_max : 0.0;
    const std::vector<FitLine> lines = lines_to_fit(r, peaks, qmax, opt, allowance);
    const int m = static_cast<int>(lines.size());
    if (m < indexed_before) return before;  // the last cycle lost lines
    if (m < n + 1) break;                   // not enough lines to fit and to judge the fit
    indexed_before = m;
    const std::optional<CellFit> fit =
        fit_cell(system, lines, r.zero, opt.fit_zero, opt.wavelength);
    if (!fit) break;
    if (opt.fit_zero && std::fabs(fit->zero) > 1.0) break;  // a degree is no correction
    // A fit that changes the volume by more than a tenth has found another cell, not
    // refined this one.
    if (!(std::fabs(cell_volume(fit->cell) - v0) <= 0.1 * v0)) break;
    const bool fixed = unchanged(r, *fit, np);
    before = r;
    r = {fit->metric, fit->p, fit->cell, fit->sigma, fit->zero, fit->zero_sigma, true};
    if (fixed) {
      if (cycle >= wide) break;
      cycle = wide - 1;  // on to the cycles with the lines' own windows
    }
  }
  return r;
}

// The lines and figures of the refined cell judged with the reflections `centring` allows.
void judge(char centring, const std::vector<QReflection>& all, const std::vector<PeakLine>& peaks,
           const DescribeOptions& opt, Setting& o) {
  const std::vector<QReflection> refl = allowed_by(all, centring);
  o.centring = centring;
  o.lines = index_lines(peaks, refl, o.zero_shift, opt.wavelength, opt.window);
  int searched = 0;
  for (const PeakLine& pk : peaks) searched += pk.searched ? 1 : 0;
  std::vector<FigureLine> first;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const PeakLine& pk = peaks[i];
    if (!pk.searched || static_cast<int>(first.size()) >= std::min(opt.figure_lines, searched)) {
      continue;
    }
    const IndexedLine& L = o.lines[i];
    const double t = pk.two_theta - o.zero_shift;
    first.push_back({q_of_two_theta(t, opt.wavelength), L.q_calc, L.delta_two_theta,
                     dq_dtwo_theta(t, opt.wavelength) * pk.error_two_theta, L.indexed});
  }
  const int ncalc = first.empty() ? 0 : reflections_below(refl, first.back().q);
  const int resolved = resolved_below(
      refl, [](const QReflection& r) { return r.q; }, first);
  const Figures f = figures_of_merit(first, ncalc, resolved);
  o.figures_lines = f.lines;
  o.unindexed = f.unindexed;
  o.F20_ncalc = ncalc;
  o.M20 = f.M;
  o.F20 = f.F;
  o.M20_rank = f.M_rank;
  o.F20_mean_delta = f.mean_delta_two_theta;
  o.evidence_sum = f.evidence_sum;
  o.evidence_top = f.evidence_top;
}

}  // namespace

void describe(System system, const Cell& start, const std::vector<PeakLine>& peaks,
              const DescribeOptions& opt, Setting& out) {
  const double qmax = q_limit(peaks, opt.wavelength);
  out.system = system;
  out.refined = false;
  out.zero_shift = out.zero_shift_sigma = 0;
  const std::optional<Metric> g0 = reciprocal_metric(start);
  if (!g0) return;
  // The start on the system's constraints (its metric averaged where they tie terms).
  Refined r;
  r.cell = start;
  r.sigma.alpha = r.sigma.beta = r.sigma.gamma = 0;
  params_of(system, *g0, r.p.data());
  r.g = metric_of(system, r.p.data());
  if (auto c = direct_cell(r.g)) r.cell = *c;
  r = refine(system, start, r, peaks, qmax, opt);
  // Angles the system fixes have no deviation.
  if (system != System::Triclinic) {
    r.sigma.alpha = r.sigma.gamma = 0;
    if (system != System::Monoclinic) r.sigma.beta = 0;
  }
  out.cell = r.cell;
  out.sigma = r.sigma;
  out.refined = r.refined;
  out.volume = cell_volume(r.cell);
  out.zero_shift = r.zero;
  out.zero_shift_sigma = r.zero_sigma;

  const std::vector<QReflection> all = reflections_up_to(r.g, r.cell, qmax);
  judge('P', all, peaks, opt, out);
  const char centring = centring_from_lines(out.lines, system);
  if (centring != 'P') {
    Setting centred = out;
    judge(centring, all, peaks, opt, centred);
    if (centred_kept(out, centred)) out = std::move(centred);
  }
  out.reflections.clear();
  if (opt.reflections) add_reflections(out, peaks, opt.wavelength);
}

}  // namespace gridex::index
