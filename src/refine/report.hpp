#pragma once
// The solution report of AFFPAR: heading, standard deviations, table of lines with every
// candidate recalculated, counts, mean deviations, M(N), F(N), CREDIT, the summary record
// and the acceptance test. Internal to src/refine.

#include "refine/affpar.hpp"
#include "refine/lsq.hpp"

namespace gridex {

/// What the report of the refined cell decided.
struct RefinedVerdict {
  REAL V = 0.0f;          // volume of the refined cell
  bool accepted = false;  // M >= MREF and F >= FREF
};

/// Writes the report of the converged fit and its summary record, then applies the
/// acceptance test. Writes nothing more on a rejection: the caller follows with
/// report_unrefined.
RefinedVerdict report_refined(const SearchState& S, ReportOutputs& out, INTEGER ISYST,
                              INTEGER NPARAM, INTEGER NCALC, const Fit& fit);

/// Writes "SOLUTION NON AFFINE", then the report of the handed-over cell A, B, C, BETA
/// (no standard deviations) and its summary record. Returns that cell's volume.
REAL report_unrefined(const SearchState& S, ReportOutputs& out, INTEGER ISYST, INTEGER NCALC);

}  // namespace gridex
