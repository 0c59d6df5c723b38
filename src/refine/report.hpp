#pragma once
// The solution report of AFFPAR: heading, standard deviations, table of lines with every
// candidate recalculated, counts, mean deviations, M(N), F(N), CREDIT and the summary record,
// written from a Solution.

#include "records/writer.hpp"
#include "refine/solution.hpp"

namespace gridex {

/// Where the solution report goes.
struct ReportOutputs {
  RecordSink& listing;
  RecordSink& summary;
};

/// Writes each report of the solution (none after a singular fit): the refined one, then
/// "SOLUTION NON AFFINE" and the unrefined one.
void write_solution(const Solution& s, ReportOutputs& out);

}  // namespace gridex
