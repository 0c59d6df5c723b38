#pragma once
// Least-squares refinement of a cell handed over by a search, its report in the results
// listing and the summary file, and the volume ceiling VOLSOL.

#include <cstdint>

#include "records/writer.hpp"
#include "search/handover.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// Where the solution report goes.
struct ReportOutputs {
  RecordSink& listing;
  RecordSink& summary;
};

/// Refines the cell A, B, C, BETA of the state against the lines that have exactly one
/// candidate, writes the report and sets VOLSOL to the volume of the cell reported last.
/// Never changes A, B, C, BETA or the candidate table. A failed inversion writes nothing and
/// leaves VOLSOL unchanged.
void AFFPAR(SearchState& S, ReportOutputs& out, INTEGER ISYST, INTEGER NPARAM, INTEGER NCALC);

/// Converts CELENT (three lengths, an angle in degrees) between direct and reciprocal forms
/// into CELSOR.
void PASAJE(SearchState& S) noexcept;

/// The hand-over of the searches connected to AFFPAR.
class RefineHandover final : public Handover {
 public:
  explicit RefineHandover(ReportOutputs out) noexcept : out_(out) {}
  void AFFPAR(SearchState& S, std::int32_t ISYST, std::int32_t NPARAM,
              std::int32_t NCALC) override {
    gridex::AFFPAR(S, out_, ISYST, NPARAM, NCALC);
  }

 private:
  ReportOutputs out_;
};

}  // namespace gridex
