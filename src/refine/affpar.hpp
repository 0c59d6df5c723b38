#pragma once
// AFFPAR, the classic hand-over of a cell: evaluated, written as the report in the results
// listing and the summary file, and the volume ceiling VOLSOL lowered to the cell reported
// last. PASAJE, the conversion between a direct and a reciprocal cell.

#include "refine/report.hpp"
#include "refine/solution.hpp"
#include "search/handover.hpp"

namespace gridex {

/// Evaluates the cell, writes its reports and returns the new ceiling. A failed inversion
/// writes nothing and returns no ceiling.
HandoverReply AFFPAR(const CellCandidate& cell, ReportOutputs& out);

/// Converts CELENT (three lengths, an angle in degrees) between direct and reciprocal forms
/// into CELSOR.
void PASAJE(const Cell4& CELENT, Cell4& CELSOR, REAL DEGRAD) noexcept;

/// The hand-over of the searches connected to AFFPAR.
class RefineHandover final : public Handover {
 public:
  explicit RefineHandover(ReportOutputs out) noexcept : out_(out) {}
  HandoverReply on_cell(const CellCandidate& cell) override { return gridex::AFFPAR(cell, out_); }

 private:
  ReportOutputs out_;
};

}  // namespace gridex
