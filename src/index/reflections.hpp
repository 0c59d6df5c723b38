#pragma once
// The reflections of a cell and the observed lines they index, in double: one reflection per
// distinct Q, the nearest to a line, the reflections within its window.
//
// Units: Q = 1/d² in Å⁻², 2θ in degrees, λ in Å.

#include <vector>

#include "index/cell_math.hpp"
#include "index/results.hpp"

namespace gridex::index {

/// A reflection of a cell by its Q.
struct QReflection {
  int h = 0, k = 0, l = 0;
  double q = 0;
};

/// Of two reflections with one Q, whether (h, k, l) is the one shown rather than (h2, k2, l2):
/// more non-negative indices first, then the larger indices.
bool shown_before(int h, int k, int l, int h2, int k2, int l2) noexcept;

/// Every reflection of the metric up to qmax, one per distinct Q (Friedel pairs and the
/// equivalents of the system share theirs), sorted by Q. The representative kept is the one
/// with the most non-negative indices, then the largest (h, k, l). A cell that would have
/// more than about 20,000 reflections up to qmax is no answer to a powder pattern and gets
/// none.
std::vector<QReflection> reflections_up_to(const Metric& g, const Cell& cell, double qmax);

/// The reflections of `all` that `centring` lets through.
std::vector<QReflection> allowed_by(const std::vector<QReflection>& all, char centring);

/// The Q up to which a cell's reflections matter for `peaks`: that of the largest 2θ
/// observed plus 1° (at most 179°).
double q_limit(const std::vector<PeakLine>& peaks, double wavelength) noexcept;

/// The place in `refl` (sorted by Q) of the reflection nearest in Q to q, or -1 when empty.
int nearest_reflection(const std::vector<QReflection>& refl, double q) noexcept;

/// How many of `refl` (sorted by Q) lie at or below q (with a relative margin of 1e-9).
int reflections_below(const std::vector<QReflection>& refl, double q) noexcept;

/// Every line of `peaks` as the reflections `refl` index it, with the zero-point correction
/// `zero` (degrees, subtracted from each observed 2θ): the nearest reflection, its place,
/// whether it lies within `window` times the line's error, and how many do.
std::vector<IndexedLine> index_lines(const std::vector<PeakLine>& peaks,
                                     const std::vector<QReflection>& refl, double zero,
                                     double wavelength, double window);

/// Lists the reflections of the setting's cell (those its centring allows) up to the largest
/// 2θ observed plus 1°, at the positions the observed lines would have (the zero shift
/// added).
void add_reflections(Setting& s, const std::vector<PeakLine>& peaks, double wavelength);

}  // namespace gridex::index
