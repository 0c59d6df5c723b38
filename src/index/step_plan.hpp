#pragma once
// A step of the strategy planned as search calls: its zero-shift slices (the lines of each
// prepared for the searches) and its calls, one system over one volume range in one slice,
// in the order the step makes them.

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "index/problem.hpp"
#include "index/strategy.hpp"
#include "search/request.hpp"

namespace gridex::index {

/// The zero shift allowed by a step is searched in slices: slice j of n takes every line at
/// 2θ - z_j, z_j = -MAX + (2j + 1)·MAX/n, its window widened by MAX/n. A cell whose lines are
/// all shifted by the same z, |z| <= MAX, passes the slice that holds z, as it would pass
/// windows widened by MAX; but a slice's windows are narrower, and the cost of a search grows
/// steeply with the width of the windows (bench/FIGURES.md), and a false cell must fit the
/// lines with one shift, not each line with its own.
/// The slices are as narrow as half the smallest line error, no narrower than half of
/// kSliceErrorFloor. The searches above monoclinic are cheap with any window: they take one
/// pass with the windows widened by MAX, faster than a pass per slice.
struct ZeroSlices {
  int count = 1;
  double half_width = 0;  // degrees 2θ
  double centre(int j) const noexcept { return -count * half_width + (2 * j + 1) * half_width; }
};
ZeroSlices zero_slices(const Problem& p, double max_shift);

/// A search call of a step: one system over one volume range, in one zero slice.
struct StepCall {
  std::size_t range = 0;      // the range's place in the step
  double vmin = 0, vmax = 0;  // the range, Å³
  double top = 0;             // the ceiling of the range for the system
  int formula_units = 0;      // with density data, the range's Z
  System system = System::Cubic;
  std::size_t slice = 0;
};

inline constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

/// A step, planned: the lines of its slices, and its calls in the order it makes them.
struct StepPlan {
  std::string name;  // the step's
  int max_unindexed = 0;
  // The zero slices, then (when several) the widened pass: the working lines of the step's
  // own calls, which change their states. A slice no call of the step uses is left empty.
  std::vector<SearchLines> slices;
  // The slices of the calls above monoclinic as they were prepared: the calls run ahead start
  // from these, which no search changes (the others are left empty).
  std::vector<SearchLines> first_slices;
  std::vector<StepCall> calls;
  std::vector<std::size_t> cheap;  // the calls above monoclinic (their places in `calls`)
  std::vector<std::size_t> place;  // of each call among `cheap`, or kNowhere
};

/// The plan of `step`: ranges 20 % wide from 0-40 Å³ (within a range, each cell found lowers
/// the ceiling of the search to its volume, the classic rule, which is what makes a search
/// fast, so a cell can hide a larger one only within its own range), or one range per number
/// of formula units with density data.
StepPlan plan_step(const Problem& p, const Step& step);

/// The request of call `c` of `plan`.
SearchRequest request_of(const StepCall& c, const StepPlan& plan, const Problem& p);

}  // namespace gridex::index
