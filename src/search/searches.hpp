#pragma once
// The crystal-system searches by successive dichotomy of the cell-parameter space. Each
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

/// Limits of the triclinic search besides the volume range VOLMIN..VOLMAX of the state.
struct TriclinicLimits {
  REAL edge_max = 20.0f;      // longest edge of the reduced direct cell, Å (> 0)
  REAL edge_min = 0.0f;       // shortest edge of the reduced direct cell, Å; 0: no limit
  INTEGER max_unindexed = 0;  // lines a cell may leave unindexed
  // Step of level 7 in each reciprocal parameter, 1e-8 Å⁻², a power of two (level 1: 64
  // times as much); 0: the largest power of two not above the smallest IERRQ, divided by 32.
  INTEGER step = 0;
};

/// Triclinic search over the six parameters of the Niggli-reduced reciprocal cell, each lattice
/// in one setting (two at most, on the boundary of the domain). Hands over with system code 6
/// and six free parameters: A, B, C, ALPHA, BETA, GAMMA hold the direct cell dual to the
/// reciprocal cell at the centre of the level-7 box, GSTAR that reciprocal cell. Cells whose
/// lines all lie in one plane of the reciprocal lattice (c* above every line) are not searched:
/// such lines do not fix the third axis. The scan may also find lattices whose longest
/// reduced edge passes edge_max (it keeps those with d(100) <= edge_max). With
/// max_unindexed > 0 a cell is handed over with up to that many lines without a candidate.
/// The level-1 count leaves out the level-1 boxes that the scan did not walk because no piece
/// of level-2 size of theirs passes. Allocates one list of roots per call.
void TRICLI(SearchState& S, SearchContext& ctx, const TriclinicLimits& lim);

}  // namespace gridex
