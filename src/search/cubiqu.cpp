// CUBIQU: the cubic search over the edge a.
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

struct Cubic {
  static constexpr int P = 1;
  struct Box {
    REAL lo[P]{}, hi[P]{};
    INTEGER IQAMAX = 0, IQAMIN = 0;
    REAL R1 = 0, R2 = 0;  // level 7: 1/a1², 1/a2², kept for the final indexing
  };
  SearchCall& call;

  REAL step(int, int level) const noexcept { return call.length_step(level); }
  bool enter(int, Box&, int) const noexcept { return true; }
  bool excluded(const Box& b) const noexcept {
    return std::fabs(dbl(b.lo[0]) - dbl(call.S.A)) < 0.25;
  }
  REAL vol_low(const Box& b) const noexcept { return rf(dbl(b.lo[0]) * b.lo[0] * b.lo[0]); }
  REAL vol_high(const Box& b) const noexcept { return rf(dbl(b.hi[0]) * b.hi[0] * b.hi[0]); }

  void inner_bounds(Box& b, int level) const noexcept {
    const double S = dbl(call.S.ECHEL);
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
  bool test(const Box& b) const noexcept {
    return CUDHKL(call.W, call.lim, b.IQAMAX, b.IQAMIN, call.S.IND);
  }

  // Final indexing in REAL arithmetic with the reciprocal squares of level 7.
  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    S.A = rf(dbl(b.lo[0]) + dbl(S.PAS6) / 2.0);
    S.B = S.A;
    S.C = S.A;
    S.BETA = 90.0f;
    INTEGER NCALC = 0;
    clear_candidates(S, 6);
    const float top = S.QOBS(N) + S.ERRQ(N);
    const float AA = S.A * S.A;
    for (int h = 1; h <= call.lim.HN; ++h) {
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
    if (!every_line_indexed(S)) return;
    call.ctx.handover.AFFPAR(S, 1, 1, NCALC);
    call.separator();
  }
};

}  // namespace

void CUBIQU(SearchState& S, SearchContext& ctx, REAL AMIN, REAL AMAX, INTEGER NA) {
  SearchCall call(S, ctx);
  Cubic sys{call};
  S.A = 1000.0f;
  const REAL s = S.PAS0;
  const int N = S.NRAIES;
  for (INTEGER I = 1; I <= NA; ++I) {
    Cubic::Box box;
    const REAL a1 = rf(dbl(AMIN) + (I - 1) * dbl(s));
    if (a1 > AMAX) continue;
    const REAL a2 = rf(dbl(a1) + dbl(s));
    box.lo[0] = a1;
    box.hi[0] = a2;
    const REAL V2 = sys.vol_high(box), V1 = sys.vol_low(box);
    if (S.VOLMIN > V2 || S.VOLMAX < V1 || S.VOLSOL < V1) continue;
    // No + 1: h runs from 1 to the limit.
    call.lim.H5 = itrunc(dbl(a2) / dbl(S.DOBS(5)));
    call.lim.HN = itrunc(dbl(a2) / dbl(S.DOBS(N)));
    call.publish_limits();
    sys.inner_bounds(box, 1);
    if (!sys.test(box)) continue;
    accept_box(sys, box, 1);
  }
  call.counts();
}

}  // namespace gridex
