// TETHEX: the tetragonal (KTH <= 0) and hexagonal (KTH > 0) searches over a (outer) and c.
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/parallel.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

constexpr float kHexScale = 1.3333334f;   // 4/3 of the hexagonal a term
constexpr float kHexVolume = 0.8660254f;  // sin 120°

struct TetHexBox {
  REAL lo[2]{}, hi[2]{};  // a, c
  INTEGER IQAMAX = 0, IQAMIN = 0, IQCMAX = 0, IQCMIN = 0;
  REAL Ra1 = 0, Ra2 = 0, Rc1 = 0, Rc2 = 0;  // level 7 reciprocal squares
};

struct TetHex : Walker<TetHexBox, 2> {
  INTEGER KTH = 0;
  REAL scale = 0;  // S of the a bounds
  REAL F = 0;      // volume factor

  TetHex(const SearchCall& c, INTEGER kth) noexcept
      : Walker(c),
        KTH(kth),
        scale(kth > 0 ? rf(dbl(kHexScale) * dbl(c.S.ECHEL)) : c.S.ECHEL),
        F(kth > 0 ? kHexVolume : 1.0f) {}

  REAL step(int, int level) const noexcept { return length_step(level); }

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
  REAL reference_value(const Ref& r, int p) const noexcept { return p == 0 ? r.A : r.C; }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    return std::fabs(dbl(lo[0]) - dbl(r.A)) < 0.25 && std::fabs(dbl(lo[1]) - dbl(r.C)) < 0.25;
  }
  REAL vol_low(const Box& b) const noexcept { return rf(dbl(b.lo[0]) * b.lo[0] * b.lo[1] * F); }
  REAL vol_high(const Box& b) const noexcept { return rf(dbl(b.hi[0]) * b.hi[0] * b.hi[1] * F); }
  void inner_bounds(Box& b, int level) const noexcept {
    const double S = dbl(ECHEL);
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
  bool test(const Box& b) noexcept {
    return TEDHKL(W, lim, b.IQAMAX, b.IQAMIN, b.IQCMAX, b.IQCMIN, KTH, IND);
  }

  Ref centre(const Box& b) const noexcept {
    Ref r = ref;
    r.A = rf(dbl(b.lo[0]) + dbl(PAS[7]) / 2.0);
    r.C = rf(dbl(b.lo[1]) + dbl(PAS[7]) / 2.0);
    return r;
  }

  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    const bool hex = KTH > 0;
    const Ref c = centre(b);
    S.A = c.A;
    S.C = c.C;
    S.B = S.A;
    S.BETA = 90.0f;
    INTEGER NCALC = 0;
    clear_candidates(S, 6);
    const float top = S.QOBS(N) + S.ERRQ(N);
    const float AA = S.A * S.A, CC = S.C * S.C;
    for (int h = 0; h < lim.HMAXN; ++h) {
      for (int k = 0; k <= h; ++k) {
        const float Pp = hex ? static_cast<float>(h * k + h * h + k * k) * kHexScale
                             : static_cast<float>(h * h + k * k);
        for (int l = 0; l < lim.LMAXN; ++l) {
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
    if (!few_unindexed(S, W.max_unindexed)) return;
    call.hand_over(hex ? CrystalSystem::Hexagonal : CrystalSystem::Tetragonal, 2, NCALC);
  }
};

}  // namespace

void TETHEX(SearchState& S, SearchContext& ctx, REAL CMIN, REAL BMIN, INTEGER NC, INTEGER KTH) {
  SearchCall call(S, ctx);
  TetHex sys(call, KTH);
  S.A = 1000.0f;
  S.C = 1000.0f;
  sys.ref.A = sys.ref.C = 1000.0f;
  const bool hex = KTH > 0;
  const int N = S.NRAIES;
  const REAL D1 = rf(dbl(S.DOBS(1)) - dbl(S.ERRD(1)));
  const REAL AMIN1 = hex ? rf((dbl(S.DOBS(1)) - dbl(S.ERRD(1))) / dbl(kHexVolume)) : D1;
  // The scan reads only copies, which its enumeration captures by value: the workers of the
  // parallel scan list boxes while the replaying thread writes the walker and the state (a
  // cache line shared with them would slow every worker).
  const TetHex shape = sys;
  const double d5 = dbl(S.DOBS(5)), dN = dbl(S.DOBS(N));
  const REAL s = S.PAS0;
  // One segment per coarse interval of a: all its c.
  auto enumerate = [CMIN, BMIN, NC, s, d5, dN, D1, AMIN1, shape](std::uint64_t seg, auto&& visit) {
    const auto I = static_cast<INTEGER>(seg + 1);
    TetHexBox box;
    IndexLimits lim;
    box.lo[0] = rf(dbl(CMIN) + (I - 1) * dbl(s));
    box.hi[0] = rf(dbl(box.lo[0]) + dbl(s));
    const REAL a2 = box.hi[0];
    lim.HMAX5 = itrunc(dbl(a2) / d5 + 1.0);
    lim.HMAXN = itrunc(dbl(a2) / dN + 1.0);
    shape.enter(0, box, 1);
    // Past the last c1 with a1²·c1 within VOLMAX no box of this a is taken.
    const INTEGER NC_used = last_true(NC, [&](INTEGER K) {
      TetHexBox b = box;
      b.lo[1] = rf(dbl(CMIN) + (K - 1) * dbl(s));
      return shape.vol_low(b) <= shape.VOLMAX;
    });
    for (INTEGER K = 1; K <= NC_used; ++K) {
      box.lo[1] = rf(dbl(CMIN) + (K - 1) * dbl(s));
      box.hi[1] = rf(dbl(box.lo[1]) + dbl(s));
      const REAL c1 = box.lo[1], c2 = box.hi[1];
      if (a2 < AMIN1 && c2 < D1) continue;  // line 1 fits neither edge
      if (a2 < c1 && a2 < BMIN) continue;
      const REAL V1 = shape.vol_low(box);
      if (V1 > shape.VOLMAX) break;  // and V1 > VOLSOL, at the replay
      const REAL V2 = shape.vol_high(box);
      if (V2 < shape.VOLMIN) continue;
      lim.LMAX5 = itrunc(dbl(c2) / d5 + 1.0);
      lim.LMAXN = itrunc(dbl(c2) / dN + 1.0);
      shape.inner_bounds(box, 1);
      visit(box, lim, V1);
    }
  };
  // Past the last a1 whose box with the smallest c is within VOLMAX, no box is taken.
  const INTEGER NA_used = last_true(NC, [&](INTEGER I) {
    TetHexBox b;
    b.lo[0] = rf(dbl(CMIN) + (I - 1) * dbl(s));
    b.lo[1] = CMIN;
    return shape.vol_low(b) <= S.VOLMAX;
  });
  run_segments(sys, static_cast<std::uint64_t>(NA_used), enumerate, [](std::uint64_t) {});
  call.NITER = sys.NITER;
  call.counts();
}

}  // namespace gridex
