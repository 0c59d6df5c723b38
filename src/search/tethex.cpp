// TETHEX: the tetragonal (KTH <= 0) and hexagonal (KTH > 0) searches over a (outer) and c.
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

constexpr float kHexScale = 1.3333334f;  // 4/3 of the hexagonal a term
constexpr float kHexVolume = 0.8660254f;  // sin 120°

struct TetHex {
  static constexpr int P = 2;  // a, c
  struct Box {
    REAL lo[P]{}, hi[P]{};
    INTEGER IQAMAX = 0, IQAMIN = 0, IQCMAX = 0, IQCMIN = 0;
    REAL Ra1 = 0, Ra2 = 0, Rc1 = 0, Rc2 = 0;  // level 7 reciprocal squares
  };
  SearchCall& call;
  INTEGER KTH;
  REAL scale;  // S of the a bounds
  REAL F;      // volume factor

  REAL step(int, int level) const noexcept { return call.length_step(level); }

  // The a bounds, once per a interval.
  bool enter(int p, Box& b, int level) const noexcept {
    if (p == 0) {
      if (level == 7) {
        b.Ra1 = rf(1.0 / (dbl(b.lo[0]) * b.lo[0]));
        b.Ra2 = rf(1.0 / (dbl(b.hi[0]) * b.hi[0]));
        b.IQAMAX = itrunc(dbl(scale) * b.Ra1);
        b.IQAMIN = itrunc(dbl(scale) * b.Ra2);
      } else {
        b.IQAMAX = itrunc(dbl(scale) / (dbl(b.lo[0]) * b.lo[0]));
        b.IQAMIN = itrunc(dbl(scale) / (dbl(b.hi[0]) * b.hi[0]));
      }
    }
    return true;
  }
  bool excluded(const Box& b) const noexcept {
    return std::fabs(dbl(b.lo[0]) - dbl(call.S.A)) < 0.25 &&
           std::fabs(dbl(b.lo[1]) - dbl(call.S.C)) < 0.25;
  }
  REAL vol_low(const Box& b) const noexcept {
    return rf(dbl(b.lo[0]) * b.lo[0] * b.lo[1] * F);
  }
  REAL vol_high(const Box& b) const noexcept {
    return rf(dbl(b.hi[0]) * b.hi[0] * b.hi[1] * F);
  }
  void inner_bounds(Box& b, int level) const noexcept {
    const double S = dbl(call.S.ECHEL);
    if (level == 7) {
      b.Rc1 = rf(1.0 / (dbl(b.lo[1]) * b.lo[1]));
      b.Rc2 = rf(1.0 / (dbl(b.hi[1]) * b.hi[1]));
      b.IQCMAX = itrunc(S * b.Rc1);
      b.IQCMIN = itrunc(S * b.Rc2);
    } else {
      b.IQCMAX = itrunc(S / (dbl(b.lo[1]) * b.lo[1]));
      b.IQCMIN = itrunc(S / (dbl(b.hi[1]) * b.hi[1]));
    }
  }
  bool test(const Box& b) const noexcept {
    return TEDHKL(call.W, call.lim, b.IQAMAX, b.IQAMIN, b.IQCMAX, b.IQCMIN, KTH, call.S.IND);
  }

  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    const bool hex = KTH > 0;
    S.A = rf(dbl(b.lo[0]) + dbl(S.PAS6) / 2.0);
    S.C = rf(dbl(b.lo[1]) + dbl(S.PAS6) / 2.0);
    S.B = S.A;
    S.BETA = 90.0f;
    INTEGER NCALC = 0;
    clear_candidates(S, 6);
    const float top = S.QOBS(N) + S.ERRQ(N);
    const float AA = S.A * S.A, CC = S.C * S.C;
    for (int h = 0; h < call.lim.HN; ++h) {
      for (int k = 0; k <= h; ++k) {
        const float Pp = hex ? static_cast<float>(h * k + h * h + k * k) * kHexScale
                             : static_cast<float>(h * h + k * k);
        for (int l = 0; l < call.lim.LN; ++l) {
          const auto l2 = static_cast<float>(l * l);
          const float Qlo = Pp * b.Ra2 + l2 * b.Rc2;
          const float Qhi = Pp * b.Ra1 + l2 * b.Rc1;
          if (top < Qlo) break;
          ++NCALC;  // (0, 0, 0) included
          for (int i = 1; i <= N; ++i) {
            if (S.QOBS(i) - S.ERRQ(i) <= Qhi && S.QOBS(i) + S.ERRQ(i) >= Qlo) {
              record_candidate(S, i, 5, Pp / AA + l2 / CC, static_cast<float>(h),
                               static_cast<float>(k), static_cast<float>(l));
            }
          }
        }
      }
    }
    if (!every_line_indexed(S)) return;
    call.ctx.handover.AFFPAR(S, hex ? 3 : 2, 2, NCALC);
    call.separator();
  }
};

}  // namespace

void TETHEX(SearchState& S, SearchContext& ctx, REAL CMIN, REAL BMIN, INTEGER NC, INTEGER KTH) {
  SearchCall call(S, ctx);
  const bool hex = KTH > 0;
  TetHex sys{call, KTH, hex ? rf(dbl(kHexScale) * dbl(S.ECHEL)) : S.ECHEL,
             hex ? kHexVolume : 1.0f};
  S.A = 1000.0f;
  S.C = 1000.0f;
  const int N = S.NRAIES;
  const REAL s = S.PAS0;
  const REAL D1 = rf(dbl(S.DOBS(1)) - dbl(S.ERRD(1)));
  const REAL AMIN1 = hex ? rf((dbl(S.DOBS(1)) - dbl(S.ERRD(1))) / dbl(kHexVolume)) : D1;
  for (INTEGER I = 1; I <= NC; ++I) {
    TetHex::Box box;
    box.lo[0] = rf(dbl(CMIN) + (I - 1) * dbl(s));
    box.hi[0] = rf(dbl(box.lo[0]) + dbl(s));
    const REAL a2 = box.hi[0];
    call.lim.H5 = itrunc(dbl(a2) / dbl(S.DOBS(5)) + 1.0);
    call.lim.HN = itrunc(dbl(a2) / dbl(S.DOBS(N)) + 1.0);
    sys.enter(0, box, 1);
    for (INTEGER K = 1; K <= NC; ++K) {
      box.lo[1] = rf(dbl(CMIN) + (K - 1) * dbl(s));
      box.hi[1] = rf(dbl(box.lo[1]) + dbl(s));
      const REAL c1 = box.lo[1], c2 = box.hi[1];
      if (a2 < AMIN1 && c2 < D1) continue;  // line 1 fits neither edge
      if (a2 < c1 && a2 < BMIN) continue;
      const REAL V1 = sys.vol_low(box);
      if (V1 > S.VOLSOL || V1 > S.VOLMAX) break;
      const REAL V2 = sys.vol_high(box);
      if (V2 < S.VOLMIN) continue;
      call.lim.L5 = itrunc(dbl(c2) / dbl(S.DOBS(5)) + 1.0);
      call.lim.LN = itrunc(dbl(c2) / dbl(S.DOBS(N)) + 1.0);
      call.publish_limits();
      sys.inner_bounds(box, 1);
      if (!sys.test(box)) continue;
      accept_box(sys, box, 1);
    }
  }
  call.counts();
}

}  // namespace gridex
