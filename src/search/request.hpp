#pragma once
// One search call in its caller's words: which system, over which volumes, edges and
// angles, with how many lines left aside. The searches' own entry points (CUBIQU ... TRICLI)
// take the method's positional limits and state; this is the one way in for a caller that is
// not the classic plan.
//
// Units: Å, Å³, degrees.

#include "search/context.hpp"
#include "search/search_state.hpp"
#include "search/system.hpp"

namespace gridex {

struct SearchRequest {
  CrystalSystem system = CrystalSystem::Cubic;
  // The volume range; each call starts with its ceiling at the top and lowers it to the
  // volume of each cell handed over.
  double volume_min = 0, volume_max = 0;
  double edge_min = 2.5, edge_max = 25;  // the cell edges scanned
  double beta_min = 90, beta_max = 125;  // the monoclinic angle scanned
  int max_unindexed = 0;                 // lines a cell may leave without a reflection
  int formula_units = 0;                 // with density data: the range's Z; else 0
};

/// The lines of one search as the searches read them: the state prepared from them (windows
/// in integer Q, level steps), and the smallest a and b their spacings allow (the first line's
/// d, and that of the first line not indexed by a alone, less their errors).
struct SearchLines {
  SearchState state;
  REAL a_min = 0, b_min = 0;
};

/// Runs the request's search over `lines`, handing each cell to ctx.handover. The state of
/// `lines` is the search's working state: what one call leaves there (its cell, candidate
/// table) the next call writes before it reads, so one SearchLines serves many calls, one at
/// a time.
void search(const SearchRequest& request, SearchLines& lines, SearchContext& ctx);

}  // namespace gridex
