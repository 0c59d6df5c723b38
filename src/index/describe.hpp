#pragma once
// A cell judged against the observed lines, in double: its final fit (fit.hpp, cycles of
// indexing and fitting), its indexed lines (reflections.hpp), the standard figures of merit
// (figures.hpp) and its centring (centring.hpp). The front end's own arithmetic; the classic
// refinement and its figures are evaluated before this, by the library.

#include <optional>
#include <vector>

#include "index/cell_math.hpp"
#include "index/reflections.hpp"
#include "index/results.hpp"

namespace gridex::index {

struct DescribeOptions {
  double wavelength = 1.5406;
  bool fit_zero = false;  // refine a zero-point correction with the cell
  // The largest zero shift the search allowed (degrees 2θ): the first cycle of the fit takes
  // the lines within their windows widened by it, so that a shifted cell is not judged by its
  // uncorrected lines, most of which may lie outside their windows.
  double zero_shift_max = 0;
  // A line counts as indexed when a reflection of the cell lies within this many times its
  // 2θ error (after the zero-point correction).
  double window = 1.5;
  int figure_lines = 20;    // the lines M20 and F20 are over (or all, when fewer)
  bool reflections = true;  // list the cell's reflections (for the report; see add_reflections)
};

/// Refines `start` against the lines it indexes (re-indexing after each cycle), computes its
/// lines, reflections and figures, and fills the setting (cell, sigma, volume, lines,
/// reflections, M20, F20, unindexed, zero shift). The classic figures are left as they are.
/// The searched lines are the ones fitted and judged; the others are indexed for the record.
void describe(System system, const Cell& start, const std::vector<PeakLine>& peaks,
              const DescribeOptions& opt, Setting& out);

}  // namespace gridex::index
