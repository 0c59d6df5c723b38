#pragma once
// The bridge from a front-end problem to the library's searches: the lines of one zero slice
// prepared as the searches read them (the request of a call is the step plan's). Everything in
// the classic method's own terms (its input record, its preparation) stays behind the bridge.

#include <optional>

#include "index/problem.hpp"
#include "search/request.hpp"
#include "search/system.hpp"

namespace gridex::index {

/// The volume of one formula unit the density data allow, from its lowest to its highest
/// (Å³).
struct FormulaVolume {
  double min = 0, max = 0;
};

/// The searched lines of `p` for one zero slice: each 2θ corrected by `zero` (degrees,
/// subtracted), its error widened by `widening`, prepared with the problem's wavelength,
/// edges, β range and density data, and a volume limit of `max_volume` (Å³).
struct PreparedSlice {
  SearchLines lines;
  std::optional<FormulaVolume> formula;  // with density data
  int formula_units = 0;                 // the searches' Z without density data
};
PreparedSlice prepare_slice(const Problem& p, double zero, double widening, double max_volume);

}  // namespace gridex::index
