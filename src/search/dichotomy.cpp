// Records common to every search and the per-call bookkeeping.
#include "search/dichotomy.hpp"

namespace gridex {

// Reports a search call's results: each cell goes out during the scan, and the reply may change
// the volume ceiling for what follows; the counts come last.
void SearchCall::hand_over(CrystalSystem system, INTEGER NPARAM, INTEGER NCALC) const {
  static const Layout kSeparator("'0', 50X, 9('-')/");
  const HandoverReply reply = ctx.handover.on_cell(CellCandidate{system, NPARAM, NCALC, S});
  // A reply without a value keeps the current ceiling.
  if (reply.VOLSOL) S.VOLSOL = *reply.VOLSOL;
  write(ctx.listing, kSeparator);
}

void SearchCall::counts() const {
  static const Layout kCounts(
      "'0', 10X, 'NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES'/' ', 10X, 7(3X, I10)");
  // These stay zero unless the search first copies its walker's NITER here, as CUBIQU does.
  write(ctx.listing, kCounts,
        {NITER[1], NITER[2], NITER[3], NITER[4], NITER[5], NITER[6], NITER[7]});
}

}  // namespace gridex
