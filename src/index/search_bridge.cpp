#include "index/search_bridge.hpp"

#include <algorithm>
#include <cmath>

#include "control/input.hpp"
#include "records/writer.hpp"

namespace gridex::index {
namespace {

// The classic input of the problem for one slice: 2θ lines corrected by the slice's zero
// shift, their errors widened by its half-width, the limits, every search flag set.
RunInput classic_input(const Problem& p, double zero, double widening, double max_volume) {
  RunInput in;
  in.TITRE = p.title.substr(0, 64);
  in.TITRE.resize(64, ' ');
  in.NRAIES = searched_lines(p);
  in.ITYPE = 2;
  in.ICUB = in.ITET = in.IHEX = in.IORTH = in.IMONO = 1;
  in.AMAX = in.BMAX = in.CMAX = static_cast<float>(p.max_edge);
  in.VMIN = 0;
  in.VMAX = static_cast<float>(max_volume);
  in.BETMIN = static_cast<float>(p.beta_min);
  in.BETMAX = static_cast<float>(p.beta_max);
  in.ALAMB = static_cast<float>(p.wavelength);
  if (p.formula_weight && p.density) {
    in.POIDS = static_cast<float>(*p.formula_weight);
    in.DENS = static_cast<float>(*p.density);
    in.EDENS = static_cast<float>(p.density_error.value_or(0.0));
  }
  for (int i = 1; i <= in.NRAIES; ++i) {
    const PeakLine& l = p.peaks[static_cast<std::size_t>(i - 1)];
    in.XOBS(i) = static_cast<float>(l.two_theta - zero);
    in.XERR(i) = static_cast<float>(l.error_two_theta + widening);
  }
  return in;
}

// The smallest a of a cell whose c is longer than a. Every reflection with h or k not zero
// has d <= a, so the lines above a are orders 00l of c, and a is at least the spacing of the
// first line that is not one. The classic rule takes the second line, or the third when the
// second is the first's second order within 0.0005 of the ratio; a layered cell gives several
// orders (a 30 Å c: 001 to 005 before its 100), and measured lines seldom meet that ratio.
// So: the first line that is not an order d1/n of the first within their errors; never above
// the classic bound.
REAL least_a_below_c(const SearchState& S, REAL classic) noexcept {
  const int N = S.NRAIES;
  const double d1 = dbl(S.DOBS(1)), e1 = dbl(S.ERRD(1));
  int j = 2;
  for (; j < N; ++j) {
    const double d = dbl(S.DOBS(j)), e = dbl(S.ERRD(j));
    const double n = std::round(d1 / d);
    if (n < 2 || std::fabs(n * d - d1) > n * e + e1) break;
  }
  return std::min(classic, rf(dbl(S.DOBS(j)) - dbl(S.ERRD(j))));
}

}  // namespace

PreparedSlice prepare_slice(const Problem& p, double zero, double widening, double max_volume) {
  const RunInput in = classic_input(p, zero, widening, max_volume);
  PreparedSlice out;
  PlanLimits lim;
  NullSink none;
  prepare_input(in, out.lines.state, lim, none, none);
  out.lines.a_min = lim.AMIN;
  out.lines.b_min = least_a_below_c(out.lines.state, lim.BMIN);
  out.formula_units = out.lines.state.IZ;
  if (out.lines.state.KDENS == 2) out.formula = FormulaVolume{dbl(lim.V1MIN), dbl(lim.V1MAX)};
  return out;
}

}  // namespace gridex::index
