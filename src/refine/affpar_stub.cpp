// Placeholder until the refinement lands.
#include "refine/affpar.hpp"
namespace gridex {
void AFFPAR(SearchState&, ReportOutputs&, INTEGER, INTEGER, INTEGER) {}
void PASAJE(SearchState&) noexcept {}
}  // namespace gridex
