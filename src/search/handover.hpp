#pragma once
// How a search hands a cell over: the cell candidate in, what the search needs back out.
// The driver connects the hand-over to the refinement (the classic program: evaluate, write
// the report, lower the ceiling; the front end: evaluate and keep), so that a search can be
// tested alone and does not depend on src/refine.

#include <optional>

#include "search/search_state.hpp"
#include "search/system.hpp"

namespace gridex {

/// A cell that survived the final indexing. `lines` holds the observed lines and the
/// candidate table (QC, H, K, L) of this cell, and A, B, C, BETA (and for a triclinic cell
/// ALPHA, GAMMA) as the search set them; it is read, never written. Every line has a
/// candidate but at most S.max_unindexed lines, which keep QC(i, 1) = -1.
struct CellCandidate {
  CrystalSystem system;
  INTEGER NPARAM;  // free cell parameters
  INTEGER NCALC;   // calculated lines counted by the final indexing
  const SearchState& lines;
};

/// What the search takes back: the new volume ceiling VOLSOL, when there is one.
struct HandoverReply {
  std::optional<REAL> VOLSOL;
};

/// Receives every cell that survives the final indexing, in scan order, on one thread. It may
/// throw: the search then stops and passes the exception on once its workers have left.
class Handover {
 public:
  virtual ~Handover() = default;
  virtual HandoverReply on_cell(const CellCandidate& cell) = 0;
};

}  // namespace gridex
