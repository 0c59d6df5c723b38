// Placeholder until the searches land.
#include "search/searches.hpp"
namespace gridex {
// Each empty body returns with the state and context untouched: no cell reaches ctx.handover, and
// no separator record or level counts are written.
void CUBIQU(SearchState&, SearchContext&, REAL, REAL, INTEGER) {}
void TETHEX(SearchState&, SearchContext&, REAL, REAL, INTEGER, INTEGER) {}
void ORTHOR(SearchState&, SearchContext&, REAL, REAL, REAL, INTEGER, INTEGER, INTEGER) {}
void MONOC(SearchState&, SearchContext&, REAL, INTEGER, INTEGER, REAL, INTEGER, REAL, REAL) {}
}  // namespace gridex
