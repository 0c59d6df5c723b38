// Records common to every search and the per-call bookkeeping.
#include "search/dichotomy.hpp"

namespace gridex {

void SearchCall::separator() const {
  static const Layout kSeparator("'0', 50X, 9('-')/");
  write(ctx.listing, kSeparator);
}

void SearchCall::counts() const {
  static const Layout kCounts(
      "'0', 10X, 'NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES'/' ', 10X, 7(3X, I10)");
  write(ctx.listing, kCounts,
        {NITER[1], NITER[2], NITER[3], NITER[4], NITER[5], NITER[6], NITER[7]});
}

void SearchCall::publish_limits(const IndexLimits& lim) const noexcept {
  S.HMAX5 = lim.H5;
  S.HMAXN = lim.HN;
  S.KMAX5 = lim.K5;
  S.KMAXN = lim.KN;
  S.LMAX5 = lim.L5;
  S.LMAXN = lim.LN;
}

}  // namespace gridex
