// ORTHOR: the orthorhombic search over a >= b >= c.
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/parallel.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

struct OrthoBox {
  REAL lo[3]{}, hi[3]{};           // a, b, c
  INTEGER IQMAX[3]{}, IQMIN[3]{};  // int(ECHEL/p1²), int(ECHEL/p2²)
  REAL R1[3]{}, R2[3]{};           // level 7: 1/p1², 1/p2²
};

struct Ortho : Walker<OrthoBox, 3> {
  using Walker::Walker;

  REAL step(int, int level) const noexcept { return length_step(level); }

  void bounds(Box& b, int p, int level) const noexcept {
    const double S = dbl(ECHEL);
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
  REAL reference_value(const Ref& r, int p) const noexcept {
    return p == 0 ? r.A : p == 1 ? r.B : r.C;
  }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    return std::fabs(dbl(lo[0]) - dbl(r.A)) < 0.25 && std::fabs(dbl(lo[1]) - dbl(r.B)) < 0.25 &&
           std::fabs(dbl(lo[2]) - dbl(r.C)) < 0.25;
  }
  REAL vol_low(const Box& b) const noexcept { return rf(dbl(b.lo[0]) * b.lo[1] * b.lo[2]); }
  REAL vol_high(const Box& b) const noexcept { return rf(dbl(b.hi[0]) * b.hi[1] * b.hi[2]); }
  void inner_bounds(Box& b, int level) const noexcept { bounds(b, 2, level); }
  bool test(const Box& b) noexcept {
    return ORDHKL(W, lim, b.IQMAX[0], b.IQMIN[0], b.IQMAX[1], b.IQMIN[1], b.IQMAX[2], b.IQMIN[2],
                  IND);
  }

  Ref centre(const Box& b) const noexcept {
    const double half = dbl(PAS[7]) / 2.0;
    Ref r = ref;
    r.A = rf(dbl(b.lo[0]) + half);
    r.B = rf(dbl(b.lo[1]) + half);
    r.C = rf(dbl(b.lo[2]) + half);
    return r;
  }

  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    const Ref c = centre(b);
    S.A = c.A;
    S.B = c.B;
    S.C = c.C;
    S.BETA = 90.0f;
    INTEGER NCALC = 0;
    clear_candidates(S, 11);
    const float AA = S.A * S.A, BB = S.B * S.B, CC = S.C * S.C;
    for (int h = 0; h < lim.HMAXN; ++h) {
      const auto h2 = static_cast<float>(h * h);
      for (int k = 0; k < lim.KMAXN; ++k) {
        const auto k2 = static_cast<float>(k * k);
        for (int l = 0; l < lim.LMAXN; ++l) {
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
    if (!few_unindexed(S, W.max_unindexed)) return;
    call.hand_over(CrystalSystem::Orthorhombic, 3, NCALC);
  }
};

}  // namespace

void ORTHOR(SearchState& S, SearchContext& ctx, REAL AMIN, REAL BMIN, REAL CMIN, INTEGER NA,
            INTEGER NB, INTEGER NC) {
  SearchCall call(S, ctx);
  Ortho sys(call);
  S.A = S.B = S.C = 1000.0f;
  sys.ref.A = sys.ref.B = sys.ref.C = 1000.0f;
  const int N = S.NRAIES;
  const double d5 = dbl(S.DOBS(5)), dN = dbl(S.DOBS(N));
  // The scan reads only copies, which its enumeration captures by value: the workers of the
  // parallel scan list boxes while the replaying thread writes the walker and the state (a
  // cache line shared with them would slow every worker).
  const Ortho shape = sys;
  const REAL s = S.PAS0;
  // Where the smallest volume with the smallest other edges passes VOLMAX, and where b1 passes
  // the largest a2 left, no later box is taken: the coarse scan stops there.
  auto edge = [&](REAL from, INTEGER n) { return rf(dbl(from) + (n - 1) * dbl(s)); };
  const INTEGER NA_used = last_true(NA, [&](INTEGER I) {
    OrthoBox b;
    b.lo[0] = edge(AMIN, I);
    b.lo[1] = BMIN;
    b.lo[2] = CMIN;
    return shape.vol_low(b) <= S.VOLMAX;
  });
  const REAL a2_last = rf(dbl(edge(AMIN, NA_used)) + dbl(s));
  const INTEGER NB_used = NA_used == 0 ? 0 : last_true(NB, [&](INTEGER J) {
    OrthoBox b;
    b.lo[0] = AMIN;
    b.lo[1] = edge(BMIN, J);
    b.lo[2] = CMIN;
    return dbl(b.lo[1]) - dbl(a2_last) <= 0.0 && shape.vol_low(b) <= S.VOLMAX;
  });
  // One segment per coarse (a, b) interval: all its c.
  auto enumerate = [NB_used, AMIN, BMIN, CMIN, NC, s, d5, dN, shape](std::uint64_t seg,
                                                                     auto&& visit) {
    const auto I = static_cast<INTEGER>(seg / static_cast<std::uint64_t>(NB_used) + 1);
    const auto J = static_cast<INTEGER>(seg % static_cast<std::uint64_t>(NB_used) + 1);
    OrthoBox box;
    IndexLimits lim;
    box.lo[0] = rf(dbl(AMIN) + (I - 1) * dbl(s));
    box.hi[0] = rf(dbl(box.lo[0]) + dbl(s));
    box.lo[1] = rf(dbl(BMIN) + (J - 1) * dbl(s));
    // b1 above a2 ends the b loop: this J and every later one.
    if (dbl(box.lo[1]) - dbl(box.hi[0]) > 0.0) return;
    lim.HMAX5 = itrunc(dbl(box.hi[0]) / d5 + 1.0);
    lim.HMAXN = itrunc(dbl(box.hi[0]) / dN + 1.0);
    shape.bounds(box, 0, 1);
    box.hi[1] = rf(dbl(box.lo[1]) + dbl(s));
    lim.KMAX5 = itrunc(dbl(box.hi[1]) / d5 + 1.0);
    lim.KMAXN = itrunc(dbl(box.hi[1]) / dN + 1.0);
    shape.bounds(box, 1, 1);
    for (INTEGER K = 1; K <= NC; ++K) {
      box.lo[2] = rf(dbl(CMIN) + (K - 1) * dbl(s));
      box.hi[2] = rf(dbl(box.lo[2]) + dbl(s));
      if (dbl(box.hi[1]) - dbl(box.lo[2]) < 0.0) break;
      const REAL V1 = shape.vol_low(box);
      if (V1 > shape.VOLMAX) break;  // and V1 > VOLSOL, at the replay
      if (shape.vol_high(box) < shape.VOLMIN) continue;
      lim.LMAX5 = itrunc(dbl(box.hi[2]) / d5 + 1.0);
      lim.LMAXN = itrunc(dbl(box.hi[2]) / dN + 1.0);
      shape.bounds(box, 2, 1);
      visit(box, lim, V1);
    }
  };
  const std::uint64_t NS =
      static_cast<std::uint64_t>(NA_used) * static_cast<std::uint64_t>(NB_used);
  run_segments(sys, NS, enumerate, [](std::uint64_t) {});
  call.NITER = sys.NITER;
  call.counts();
}

}  // namespace gridex
