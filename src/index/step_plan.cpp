/*
 * Plans one step in two stages: the lines are prepared once per zero slice, then the calls are
 * laid out by volume range, system and slice, nested in that order. Costly systems go through the
 * narrow slices, the others through a single pass. A call names its slice by index, so both stages
 * must number the slices alike. request_of later turns a planned call into the request of a
 * search.
 */
#include "index/step_plan.hpp"

#include <algorithm>
#include <cmath>

#include "index/search_bridge.hpp"

namespace gridex::index {
namespace {

constexpr double kFirstRange = 40.0;  // Å³, the first volume range: 0 to 40
constexpr double kRangeGrowth = 1.2;  // each further range ends 20 % above its start

}  // namespace

ZeroSlices zero_slices(const Problem& p, double max_shift) {
  ZeroSlices z;
  if (!(max_shift > 0)) return z;
  double err = max_shift;
  for (int i = 0; i < searched_lines(p); ++i) {
    err = std::min(err, p.peaks[static_cast<std::size_t>(i)].error_two_theta);
  }
  err = std::max(err, kSliceErrorFloor);
  // With a shift of 0.10 and an error of 0.02 (when above the floor) the quotient is 10: ten
  // slices of half-width 0.01. The 1e-9 keeps a rounding excess from adding an eleventh.
  z.count = std::max(1, static_cast<int>(std::ceil(max_shift / (0.5 * err) - 1e-9)));
  z.half_width = max_shift / z.count;
  return z;
}

StepPlan plan_step(const Problem& p, const Step& step) {
  StepPlan plan;
  plan.name = step.name;
  plan.max_unindexed = step.max_unindexed;
  double max_volume = 0;
  for (System sys : step.systems) max_volume = std::max(max_volume, p.max_volume_for(sys));
  const ZeroSlices zs = zero_slices(p, step.zero_shift);
  const std::size_t narrow = static_cast<std::size_t>(zs.count);
  // Index `narrow` is the widened pass. A single slice needs none: its centre is 0 and its
  // half-width is already the whole shift.
  const std::size_t n_slices = narrow > 1 ? narrow + 1 : 1;
  // The slices the calls use: the narrow ones for the monoclinic and triclinic searches, the
  // widened pass (or the one slice) for the others. Only those are prepared, and only those
  // of the others are kept as prepared, for the calls run ahead.
  const bool any_costly = std::any_of(step.systems.begin(), step.systems.end(), costly);
  const bool any_cheap = !std::all_of(step.systems.begin(), step.systems.end(), costly);
  const std::size_t cheap_from = n_slices == 1 ? 0 : narrow;
  std::optional<FormulaVolume> formula;
  int formula_units = 0;
  bool first = true;
  plan.slices.resize(n_slices);
  plan.first_slices.resize(n_slices);
  for (std::size_t j = 0; j < n_slices; ++j) {
    const bool by_cheap = any_cheap && j >= cheap_from;
    if (!by_cheap && !(any_costly && j < narrow)) continue;
    const bool whole = j == narrow;
    PreparedSlice x = prepare_slice(p, whole ? 0.0 : zs.centre(static_cast<int>(j)),
                                    whole ? step.zero_shift : zs.half_width, max_volume);
    if (first) {  // the density limits, when given, are those of every slice
      formula = x.formula;
      formula_units = x.formula_units;
      first = false;
    }
    // The copy must come before the next line, which moves the lines out of `x`.
    if (by_cheap) plan.first_slices[j] = x.lines;
    plan.slices[j] = std::move(x.lines);
  }

  std::vector<StepCall>& calls = plan.calls;
  std::size_t range = 0;
  const auto add_range = [&](double vmin, double vmax, int Z) {
    for (System sys : step.systems) {
      const double top = p.max_volume_for(sys);
      if (vmin >= top) continue;
      const bool sliced = costly(sys);
      const std::size_t from = sliced ? 0 : cheap_from;
      const std::size_t to = sliced ? narrow : n_slices;
      for (std::size_t j = from; j < to; ++j) {
        calls.push_back({range, vmin, vmax, std::min(vmax, top), Z, sys, j});
      }
    }
    ++range;
  };
  if (formula) {
    for (int Z = 1; Z <= 50; ++Z) {
      const double vmin = Z * formula->min, vmax = Z * formula->max;
      if (vmin > max_volume) break;
      add_range(vmin, std::min(vmax, max_volume), Z);
    }
  } else {
    // Ends are rounded to whole Å³: 0-40, 40-48, 48-58, 58-70. The clipping applies only to the
    // end handed to add_range, so the loop stops once a start reaches max_volume.
    for (double vmin = 0, vmax = kFirstRange; vmin < max_volume;
         vmin = vmax, vmax = std::round(vmax * kRangeGrowth)) {
      add_range(vmin, std::min(vmax, max_volume), formula_units);
    }
  }
  // `place` inverts `cheap`: for a call i above monoclinic, cheap[place[i]] == i.
  plan.place.assign(calls.size(), kNowhere);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (costly(calls[i].system)) continue;
    plan.place[i] = plan.cheap.size();
    plan.cheap.push_back(i);
  }
  return plan;
}

SearchRequest request_of(const StepCall& c, const StepPlan& plan, const Problem& p) {
  SearchRequest r;
  r.system = c.system;
  r.volume_min = c.vmin;
  // The system's own ceiling, which can lie below the range's end c.vmax.
  r.volume_max = c.top;
  r.edge_min = p.min_edge;
  r.edge_max = p.max_edge_for(c.system);
  r.beta_min = p.beta_min;
  r.beta_max = p.beta_max;
  r.max_unindexed = plan.max_unindexed;
  r.formula_units = c.formula_units;
  return r;
}

}  // namespace gridex::index
