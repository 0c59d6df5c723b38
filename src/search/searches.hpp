#pragma once
// The four crystal-system searches by successive dichotomy of the cell-parameter space. Each
// call covers the volume range VOLMIN..VOLMAX of the state, prunes its level-1 boxes against
// VOLSOL, hands every cell that survives the seventh level and the final indexing to
// ctx.handover, writes a separator record after each hand-over and the counts of the seven
// levels at its end.

#include <cstdint>

#include "search/context.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// Cubic search over a from AMIN, NA coarse steps.
void CUBIQU(SearchState& S, SearchContext& ctx, REAL AMIN, REAL AMAX, INTEGER NA);

/// Tetragonal (KTH <= 0) or hexagonal (KTH > 0) search over a and c from CMIN, NC steps each.
void TETHEX(SearchState& S, SearchContext& ctx, REAL CMIN, REAL BMIN, INTEGER NC, INTEGER KTH);

/// Orthorhombic search over a >= b >= c.
void ORTHOR(SearchState& S, SearchContext& ctx, REAL AMIN, REAL BMIN, REAL CMIN, INTEGER NA,
            INTEGER NB, INTEGER NC);

/// Monoclinic search over β (radians, outermost), a, b, c.
void MONOC(SearchState& S, SearchContext& ctx, REAL ADEB, INTEGER NA, INTEGER NB, REAL BCDEB,
           INTEGER NC, REAL BETSUP, REAL BETINF);

}  // namespace gridex
