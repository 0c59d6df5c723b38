#include "search/request.hpp"

#include "search/numeric.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

// Coarse steps of PAS0 from `from` to `to` (both in Å), as the classic plan counts them.
INTEGER steps(REAL from, REAL to, const SearchState& S) noexcept {
  return itrunc((dbl(to) - dbl(from)) / dbl(S.PAS0) + 1.0);
}

}  // namespace

void search(const SearchRequest& r, SearchLines& lines, SearchContext& ctx) {
  SearchState& S = lines.state;
  S.IZ = r.formula_units;
  S.max_unindexed = r.max_unindexed;
  S.VOLMIN = static_cast<REAL>(r.volume_min);
  S.VOLMAX = static_cast<REAL>(r.volume_max);
  S.VOLSOL = S.VOLMAX;
  const REAL emax = static_cast<REAL>(r.edge_max), emin = static_cast<REAL>(r.edge_min);
  const REAL amin = lines.a_min, bmin = lines.b_min;
  switch (r.system) {
    case CrystalSystem::Cubic:
      CUBIQU(S, ctx, amin, emax, steps(amin, emax, S));
      break;
    case CrystalSystem::Tetragonal:
    case CrystalSystem::Hexagonal:
      TETHEX(S, ctx, emin, bmin, steps(emin, emax, S),
             r.system == CrystalSystem::Hexagonal ? +1 : -1);
      break;
    case CrystalSystem::Orthorhombic:
      ORTHOR(S, ctx, amin, bmin, emin, steps(amin, emax, S), steps(bmin, emax, S),
             steps(emin, emax, S));
      break;
    case CrystalSystem::Monoclinic: {
      // The monoclinic scan takes β in radians, its a from b's bound and its b from c's.
      const REAL to_rad = S.DEGRAD;
      MONOC(S, ctx, bmin, steps(bmin, emax, S), steps(emin, emax, S), emin, steps(emin, emax, S),
            rf(dbl(static_cast<REAL>(r.beta_max)) * dbl(to_rad)),
            rf(dbl(static_cast<REAL>(r.beta_min)) * dbl(to_rad)));
      break;
    }
    case CrystalSystem::Triclinic: {
      TriclinicLimits lim;
      lim.edge_max = emax;
      lim.edge_min = emin;
      lim.max_unindexed = r.max_unindexed;
      TRICLI(S, ctx, lim);
      break;
    }
  }
}

}  // namespace gridex
