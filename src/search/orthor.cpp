// ORTHOR: the orthorhombic search over a >= b >= c.
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

struct Ortho {
  static constexpr int P = 3;  // a, b, c
  struct Box {
    REAL lo[P]{}, hi[P]{};
    INTEGER IQMAX[P]{}, IQMIN[P]{};  // int(ECHEL/p1²), int(ECHEL/p2²)
    REAL R1[P]{}, R2[P]{};           // level 7: 1/p1², 1/p2²
  };
  SearchCall& call;

  REAL step(int, int level) const noexcept { return call.length_step(level); }

  void bounds(Box& b, int p, int level) const noexcept {
    const double S = dbl(call.S.ECHEL);
    if (level == 7) {
      b.R1[p] = rf(1.0 / (dbl(b.lo[p]) * b.lo[p]));
      b.R2[p] = rf(1.0 / (dbl(b.hi[p]) * b.hi[p]));
      b.IQMAX[p] = itrunc(S * b.R1[p]);
      b.IQMIN[p] = itrunc(S * b.R2[p]);
    } else {
      b.IQMAX[p] = itrunc(S / (dbl(b.lo[p]) * b.lo[p]));
      b.IQMIN[p] = itrunc(S / (dbl(b.hi[p]) * b.hi[p]));
    }
  }

  // At level 5 only the order a >= b >= c is enforced again, before any other check.
  bool enter(int p, Box& b, int level) const noexcept {
    if (level == 5 && p > 0 && b.lo[p] > b.hi[p - 1]) return false;
    if (p < 2) bounds(b, p, level);
    return true;
  }
  bool excluded(const Box& b) const noexcept {
    const SearchState& S = call.S;
    return std::fabs(dbl(b.lo[0]) - dbl(S.A)) < 0.25 &&
           std::fabs(dbl(b.lo[1]) - dbl(S.B)) < 0.25 &&
           std::fabs(dbl(b.lo[2]) - dbl(S.C)) < 0.25;
  }
  REAL vol_low(const Box& b) const noexcept { return rf(dbl(b.lo[0]) * b.lo[1] * b.lo[2]); }
  REAL vol_high(const Box& b) const noexcept { return rf(dbl(b.hi[0]) * b.hi[1] * b.hi[2]); }
  void inner_bounds(Box& b, int level) const noexcept { bounds(b, 2, level); }
  bool test(const Box& b) const noexcept {
    return ORDHKL(call.W, call.lim, b.IQMAX[0], b.IQMIN[0], b.IQMAX[1], b.IQMIN[1], b.IQMAX[2],
                  b.IQMIN[2], call.S.IND);
  }

  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    S.A = rf(dbl(b.lo[0]) + dbl(S.PAS6) / 2.0);
    S.B = rf(dbl(b.lo[1]) + dbl(S.PAS6) / 2.0);
    S.C = rf(dbl(b.lo[2]) + dbl(S.PAS6) / 2.0);
    S.BETA = 90.0f;
    INTEGER NCALC = 0;
    clear_candidates(S, 11);
    const float AA = S.A * S.A, BB = S.B * S.B, CC = S.C * S.C;
    for (int h = 0; h < call.lim.HN; ++h) {
      const auto h2 = static_cast<float>(h * h);
      for (int k = 0; k < call.lim.KN; ++k) {
        const auto k2 = static_cast<float>(k * k);
        for (int l = 0; l < call.lim.LN; ++l) {
          const auto l2 = static_cast<float>(l * l);
          const float Qlo = h2 * b.R2[0] + k2 * b.R2[1] + l2 * b.R2[2];
          const float Qhi = h2 * b.R1[0] + k2 * b.R1[1] + l2 * b.R1[2];
          if (Qlo - S.ERRQ(N) > S.QOBS(N)) break;
          // Only reflections wholly below the window of the last line are counted.
          if (Qhi + S.ERRQ(N) <= S.QOBS(N)) ++NCALC;
          for (int i = 1; i <= N; ++i) {
            if (S.QOBS(i) - S.ERRQ(i) <= Qhi && S.QOBS(i) + S.ERRQ(i) >= Qlo) {
              record_candidate(S, i, 10, (h2 / AA + k2 / BB) + l2 / CC, static_cast<float>(h),
                               static_cast<float>(k), static_cast<float>(l));
            }
          }
        }
      }
    }
    if (!every_line_indexed(S)) return;
    call.ctx.handover.AFFPAR(S, 4, 3, NCALC);
    call.separator();
  }
};

}  // namespace

void ORTHOR(SearchState& S, SearchContext& ctx, REAL AMIN, REAL BMIN, REAL CMIN, INTEGER NA,
            INTEGER NB, INTEGER NC) {
  SearchCall call(S, ctx);
  Ortho sys{call};
  S.A = S.B = S.C = 1000.0f;
  const int N = S.NRAIES;
  const REAL s = S.PAS0;
  const double d5 = dbl(S.DOBS(5)), dN = dbl(S.DOBS(N));
  Ortho::Box box;
  for (INTEGER I = 1; I <= NA; ++I) {
    box.lo[0] = rf(dbl(AMIN) + (I - 1) * dbl(s));
    box.hi[0] = rf(dbl(box.lo[0]) + dbl(s));
    call.lim.H5 = itrunc(dbl(box.hi[0]) / d5 + 1.0);
    call.lim.HN = itrunc(dbl(box.hi[0]) / dN + 1.0);
    sys.bounds(box, 0, 1);
    for (INTEGER J = 1; J <= NB; ++J) {
      box.lo[1] = rf(dbl(BMIN) + (J - 1) * dbl(s));
      if (dbl(box.lo[1]) - dbl(box.hi[0]) > 0.0) break;
      box.hi[1] = rf(dbl(box.lo[1]) + dbl(s));
      call.lim.K5 = itrunc(dbl(box.hi[1]) / d5 + 1.0);
      call.lim.KN = itrunc(dbl(box.hi[1]) / dN + 1.0);
      sys.bounds(box, 1, 1);
      for (INTEGER K = 1; K <= NC; ++K) {
        box.lo[2] = rf(dbl(CMIN) + (K - 1) * dbl(s));
        box.hi[2] = rf(dbl(box.lo[2]) + dbl(s));
        if (dbl(box.hi[1]) - dbl(box.lo[2]) < 0.0) break;
        const REAL V1 = sys.vol_low(box);
        if (V1 > S.VOLSOL || V1 > S.VOLMAX) break;
        if (sys.vol_high(box) < S.VOLMIN) continue;
        call.lim.L5 = itrunc(dbl(box.hi[2]) / d5 + 1.0);
        call.lim.LN = itrunc(dbl(box.hi[2]) / dN + 1.0);
        call.publish_limits();
        sys.bounds(box, 2, 1);
        if (!sys.test(box)) continue;
        accept_box(sys, box, 1);
      }
    }
  }
  call.counts();
}

}  // namespace gridex
