// CUBIQU: the cubic search over the edge a.
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/parallel.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

struct CubicBox {
  REAL lo[1]{}, hi[1]{};
  INTEGER IQAMAX = 0, IQAMIN = 0;
  REAL R1 = 0, R2 = 0;  // level 7: 1/a1², 1/a2², kept for the final indexing
};

struct Cubic : Walker<CubicBox, 1> {
  using Walker::Walker;

  REAL step(int, int level) const noexcept { return length_step(level); }
  bool enter(int, Box&, int) const noexcept { return true; }
  REAL reference_value(const Ref& r, int) const noexcept { return r.A; }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    return std::fabs(dbl(lo[0]) - dbl(r.A)) < 0.25;
  }
  REAL vol_low(const Box& b) const noexcept { return rf(dbl(b.lo[0]) * b.lo[0] * b.lo[0]); }
  REAL vol_high(const Box& b) const noexcept { return rf(dbl(b.hi[0]) * b.hi[0] * b.hi[0]); }

  void inner_bounds(Box& b, int level) const noexcept {
    const double S = dbl(ECHEL);
    if (level == 7) {
      b.R1 = rf(1.0 / (dbl(b.lo[0]) * b.lo[0]));
      b.R2 = rf(1.0 / (dbl(b.hi[0]) * b.hi[0]));
      b.IQAMAX = itrunc(S * b.R1);
      b.IQAMIN = itrunc(S * b.R2);
    } else {
      b.IQAMAX = itrunc(S / (dbl(b.lo[0]) * b.lo[0]));
      b.IQAMIN = itrunc(S / (dbl(b.hi[0]) * b.hi[0]));
    }
  }
  bool test(const Box& b) noexcept { return CUDHKL(W, lim, b.IQAMAX, b.IQAMIN, IND); }

  Ref centre(const Box& b) const noexcept {
    Ref r = ref;
    r.A = rf(dbl(b.lo[0]) + dbl(PAS[7]) / 2.0);
    return r;
  }

  // Final indexing in REAL arithmetic with the reciprocal squares of level 7.
  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    S.A = centre(b).A;
    S.B = S.A;
    S.C = S.A;
    S.BETA = 90.0f;
    INTEGER NCALC = 0;
    clear_candidates(S, 6);
    const float top = S.QOBS(N) + S.ERRQ(N);
    const float AA = S.A * S.A;
    for (int h = 1; h <= lim.HMAXN; ++h) {
      for (int k = 0; k <= h; ++k) {
        for (int l = 0; l <= k; ++l) {
          const auto M = static_cast<float>(h * h + k * k + l * l);
          const float Qhi = M * b.R1, Qlo = M * b.R2;
          if (top < Qlo) break;
          ++NCALC;
          for (int i = 1; i <= N; ++i) {
            if (S.QOBS(i) - S.ERRQ(i) <= Qhi && S.QOBS(i) + S.ERRQ(i) >= Qlo) {
              record_candidate(S, i, 5, M / AA, static_cast<float>(h), static_cast<float>(k),
                               static_cast<float>(l));
            }
          }
        }
      }
    }
    if (!few_unindexed(S, W.max_unindexed)) return;
    call.hand_over(CrystalSystem::Cubic, 1, NCALC);
  }
};

}  // namespace

void CUBIQU(SearchState& S, SearchContext& ctx, REAL AMIN, REAL AMAX, INTEGER NA) {
  SearchCall call(S, ctx);
  Cubic sys(call);
  S.A = 1000.0f;
  sys.ref.A = 1000.0f;
  const int N = S.NRAIES;
  // The scan reads only copies, which its enumeration captures by value: the workers of the
  // parallel scan list boxes while the replaying thread writes the walker and the state (a
  // cache line shared with them would slow every worker).
  const Cubic shape = sys;
  const double d5 = dbl(S.DOBS(5)), dN = dbl(S.DOBS(N));
  const REAL s = S.PAS0;
  // One segment per coarse step of a.
  auto enumerate = [AMIN, AMAX, s, d5, dN, shape](std::uint64_t seg, auto&& visit) {
    const auto I = static_cast<INTEGER>(seg + 1);
    CubicBox box;
    const REAL a1 = rf(dbl(AMIN) + (I - 1) * dbl(s));
    if (a1 > AMAX) return;
    const REAL a2 = rf(dbl(a1) + dbl(s));
    box.lo[0] = a1;
    box.hi[0] = a2;
    const REAL V2 = shape.vol_high(box), V1 = shape.vol_low(box);
    if (shape.VOLMIN > V2 || shape.VOLMAX < V1) return;  // and VOLSOL < V1, at the replay
    // No + 1: h runs from 1 to the limit.
    IndexLimits lim;
    lim.HMAX5 = itrunc(dbl(a2) / d5);
    lim.HMAXN = itrunc(dbl(a2) / dN);
    shape.inner_bounds(box, 1);
    visit(box, lim, V1);
  };
  // Past the last a1 within AMAX and with a1³ within VOLMAX, every box is skipped.
  const INTEGER NA_used = last_true(NA, [&](INTEGER I) {
    CubicBox box;
    box.lo[0] = rf(dbl(AMIN) + (I - 1) * dbl(s));
    return box.lo[0] <= AMAX && shape.vol_low(box) <= S.VOLMAX;
  });
  run_segments(sys, static_cast<std::uint64_t>(NA_used), enumerate, [](std::uint64_t) {});
  call.NITER = sys.NITER;
  call.counts();
}

}  // namespace gridex
