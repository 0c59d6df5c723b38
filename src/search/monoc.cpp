// MONOC: the monoclinic search over β (outermost, radians), a, b and c, with b unique.
#include <algorithm>
#include <cmath>

#include "search/dichotomy.hpp"
#include "search/parallel.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

// The first j in from..to with x/j <= d, or to + 1: the number of index values to try.
INTEGER first_divisor(REAL x, REAL d, INTEGER from, INTEGER to) noexcept {
  for (INTEGER j = from; j <= to; ++j) {
    if (dbl(x) / j <= dbl(d)) return j;
  }
  return to + 1;
}

struct MonoBox {
  REAL lo[4]{}, hi[4]{};  // β, a, b, c
  // Angular factors of the β interval: s = 1/sin²β, t = cos β·s; and sin β at both ends.
  REAL s1 = 0, s2 = 0, t1 = 0, t2 = 0, sin1 = 0, sin2 = 0;
  INTEGER IQAMIN = 0, IQAMAX = 0, IQBMIN = 0, IQBMAX = 0, IQCMIN = 0, IQCMAX = 0;
  INTEGER IEMAX = 0, IEMIN = 0;
  // Level 7: the same eight quantities unscaled, for the final indexing.
  REAL ra_min = 0, ra_max = 0, rb_min = 0, rb_max = 0, rc_min = 0, rc_max = 0;
  REAL e_max = 0, e_min = 0;
};

struct Mono : Walker<MonoBox, 4> {
  REAL PASBET;  // angular step of level 1, radians

  Mono(const SearchCall& c, REAL pasbet) noexcept : Walker(c), PASBET(pasbet) {}

  REAL step(int p, int level) const noexcept {
    if (p == 0) return rf(dbl(PASBET) / static_cast<double>(1 << (level - 1)));
    return length_step(level);
  }

  void angles(Box& b) const noexcept {
    b.sin1 = std::sin(b.lo[0]);
    b.sin2 = std::sin(b.hi[0]);
    b.s1 = rf(1.0 / (dbl(b.sin1) * b.sin1));
    b.s2 = rf(1.0 / (dbl(b.sin2) * b.sin2));
    b.t1 = rf(dbl(std::cos(b.lo[0])) * b.s1);
    b.t2 = rf(dbl(std::cos(b.hi[0])) * b.s2);
  }
  void a_bounds(Box& b, int level) const noexcept {
    const double S = dbl(ECHEL);
    const double a1 = b.lo[1], a2 = b.hi[1];
    b.IQAMIN = itrunc(S * b.s1 / (a2 * a2));
    b.IQAMAX = itrunc(S * b.s2 / (a1 * a1));
    if (level == 7) {
      b.ra_min = rf(b.s1 / (a2 * a2));
      b.ra_max = rf(b.s2 / (a1 * a1));
    }
  }
  void b_bounds(Box& b, int level) const noexcept {
    const double S = dbl(ECHEL);
    const double b1 = b.lo[2], b2 = b.hi[2];
    b.IQBMIN = itrunc(S / (b2 * b2));
    b.IQBMAX = itrunc(S / (b1 * b1));
    if (level == 7) {
      b.rb_min = rf(1.0 / (b2 * b2));
      b.rb_max = rf(1.0 / (b1 * b1));
    }
  }
  void inner_bounds(Box& b, int level) const noexcept {
    const double S = dbl(ECHEL);
    const double a1 = b.lo[1], a2 = b.hi[1], c1 = b.lo[3], c2 = b.hi[3];
    b.IQCMIN = itrunc(S * b.s1 / (c2 * c2));
    b.IQCMAX = itrunc(S * b.s2 / (c1 * c1));
    b.IEMAX = itrunc(2.0 * S * b.t1 / (a2 * c2));
    b.IEMIN = itrunc(2.0 * S * b.t2 / (a1 * c1));
    if (level == 7) {
      b.rc_min = rf(b.s1 / (c2 * c2));
      b.rc_max = rf(b.s2 / (c1 * c1));
      b.e_max = rf(2.0 * b.t1 / (a2 * c2));
      b.e_min = rf(2.0 * b.t2 / (a1 * c1));
    }
  }

  bool enter(int p, Box& b, int level) const noexcept {
    if (p == 0)
      angles(b);
    else if (p == 1)
      a_bounds(b, level);
    else if (p == 2)
      b_bounds(b, level);
    return true;
  }
  REAL reference_value(const Ref& r, int p) const noexcept {
    return p == 0 ? r.BETSOL : p == 1 ? r.A : p == 2 ? r.B : r.C;
  }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    return std::fabs(dbl(lo[1]) - dbl(r.A)) < 0.1 && std::fabs(dbl(lo[2]) - dbl(r.B)) < 0.1 &&
           std::fabs(dbl(lo[3]) - dbl(r.C)) < 0.1 && std::fabs(dbl(lo[0]) - dbl(r.BETSOL)) < 0.009;
  }
  REAL vol_low(const Box& b) const noexcept {
    return rf(dbl(b.lo[1]) * b.lo[2] * b.lo[3] * b.sin2);
  }
  REAL vol_high(const Box& b) const noexcept {
    return rf(dbl(b.hi[1]) * b.hi[2] * b.hi[3] * b.sin1);
  }
  bool test(const Box& b) noexcept {
    return MODHKL(W, lim, b.IQAMIN, b.IQAMAX, b.IQCMIN, b.IQCMAX, b.IEMAX, b.IEMIN, b.IQBMIN,
                  b.IQBMAX, IND);
  }

  // The centre of the box; BETSOL in radians.
  Ref centre(const Box& b) const noexcept {
    const double half = dbl(PAS[7]) / 2.0;
    return {rf(dbl(b.lo[1]) + half), rf(dbl(b.lo[2]) + half), rf(dbl(b.lo[3]) + half),
            rf(dbl(b.lo[0]) + (dbl(PASBET) / 64.0) / 2.0)};
  }

  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    const Ref c = centre(b);
    S.A = c.A;
    S.B = c.B;
    S.C = c.C;
    const REAL BETSOL = c.BETSOL;
    S.BETA = rf(dbl(BETSOL) * dbl(S.RADDEG));
    INTEGER NCALC = 0;
    clear_candidates(S, 11);
    // Q of a candidate with the cell at the centre of the box, in REAL arithmetic.
    const float sb = std::sin(BETSOL);
    const float sigma = sb * sb;
    const float cb = std::cos(BETSOL);
    const float Aas = S.A * S.A * sigma, BB = S.B * S.B, Ccs = S.C * S.C * sigma;
    const float ACs = -S.A * S.C * sigma;
    const float top = S.QOBS(N), err = S.ERRQ(N);
    for (int h = 0; h < lim.HMAXN; ++h) {
      const auto h2 = static_cast<float>(h * h);
      for (int k = 0; k < lim.KMAXN; ++k) {
        const auto k2 = static_cast<float>(k * k);
        // For h = 0 the negative l repeat the positive ones: only l >= 0.
        for (int l = (h == 0 ? 0 : -lim.LMAXN); l <= lim.LMAXN; ++l) {
          const auto l2 = static_cast<float>(l * l);
          const auto hl = static_cast<float>(h * l);
          const float lower = h2 * b.ra_min + k2 * b.rb_min + l2 * b.rc_min;
          const float upper = h2 * b.ra_max + k2 * b.rb_max + l2 * b.rc_max;
          float Qlo, Qhi;
          if (l < 0) {
            Qlo = lower - hl * b.e_min;
            if (Qlo - err > top) continue;
            Qhi = upper - hl * b.e_max;
          } else {
            Qlo = lower - hl * b.e_max;
            if (Qlo - err > top) break;
            Qhi = upper - hl * b.e_min;
          }
          if (Qhi + S.ERRQ(1) < S.QOBS(1)) continue;
          ++NCALC;
          const float q =
              ((h2 / Aas + k2 / BB) + l2 / Ccs) + static_cast<float>(2 * h * l) * cb / ACs;
          for (int i = 1; i <= N; ++i) {
            if (S.QOBS(i) - S.ERRQ(i) <= Qhi && S.QOBS(i) + S.ERRQ(i) >= Qlo) {
              record_candidate(S, i, 10, q, static_cast<float>(h), static_cast<float>(k),
                               static_cast<float>(l));
            }
          }
        }
      }
    }
    if (!few_unindexed(S, W.max_unindexed)) return;
    call.hand_over(CrystalSystem::Monoclinic, 4, NCALC);
  }
};

}  // namespace

void MONOC(SearchState& S, SearchContext& ctx, REAL ADEB, INTEGER NA, INTEGER NB, REAL BCDEB,
           INTEGER NC, REAL BETSUP, REAL BETINF) {
  static const Layout kAngleHeading(
      "' ', 20X, 'DOMAINE ANGLE EXAMINE :', 5X, 'BETA MINIMUM=', F10.2, 'DEGRES', 5X, "
      "'BETA MAXIMUM=', F10.2, 'DEGRES'");
  SearchCall call(S, ctx);
  Mono sys(call, rf(2.5 * dbl(S.DEGRAD)));
  S.A = S.B = S.C = 100.0f;
  sys.ref = {100.0f, 100.0f, 100.0f, 3.0f};
  const int N = S.NRAIES;
  const INTEGER NBETA = itrunc((dbl(BETSUP) - dbl(BETINF)) / dbl(sys.PASBET) + 1.0);
  // The scan reads only copies, which its enumeration captures by value: the workers of the
  // parallel scan list boxes while the replaying thread writes the walker and the state (a
  // cache line shared with them would slow every worker).
  const Mono shape = sys;
  const REAL s = S.PAS0;
  const REAL D1 = S.DOBS(1), D5 = S.DOBS(5), DN = S.DOBS(N);
  auto beta_box = [BETINF, PASBET = shape.PASBET](INTEGER IB, MonoBox& box) {
    box.lo[0] = rf(dbl(BETINF) + (IB - 1) * dbl(PASBET));
    box.hi[0] = rf(dbl(box.lo[0]) + dbl(PASBET));
  };
  auto heading = [&](INTEGER IB) {
    MonoBox box;
    beta_box(IB, box);
    write(ctx.listing, kAngleHeading,
          {rf(dbl(box.lo[0]) * dbl(S.RADDEG)), rf(dbl(box.hi[0]) * dbl(S.RADDEG))});
  };
  // With the smallest sin β2 of the angular steps (when positive), the smallest volume with
  // the smallest other edges bounds the a and b intervals that can hold a box: the coarse
  // scan stops where it passes VOLMAX.
  INTEGER NA_used = NA, NB_used = NB;
  {
    REAL smin = 1.0f;
    for (INTEGER IB = 1; IB <= NBETA; ++IB) {
      MonoBox b;
      beta_box(IB, b);
      smin = std::min(smin, std::sin(b.hi[0]));
    }
    if (smin > 0.0f) {
      auto volume = [&](REAL a1, REAL b1) {
        MonoBox b;
        b.lo[1] = a1;
        b.lo[2] = b1;
        b.lo[3] = BCDEB;
        b.sin2 = smin;
        return shape.vol_low(b);
      };
      NA_used = last_true(NA, [&](INTEGER I) {
        return volume(rf(dbl(ADEB) + (I - 1) * dbl(s)), BCDEB) <= S.VOLMAX;
      });
      NB_used = last_true(NB, [&](INTEGER J) {
        return volume(ADEB, rf(dbl(BCDEB) + (J - 1) * dbl(s))) <= S.VOLMAX;
      });
    }
  }
  // One segment per coarse (β, a, b) interval: all its c.
  const std::uint64_t per_beta =
      NA_used > 0 && NB_used > 0
          ? static_cast<std::uint64_t>(NA_used) * static_cast<std::uint64_t>(NB_used)
          : 0;
  auto enumerate = [per_beta, NB_used, beta_box, shape, ADEB, BCDEB, s, D1, D5, DN, NC](
                       std::uint64_t seg, auto&& visit) {
    const auto IB = static_cast<INTEGER>(seg / per_beta + 1);
    const auto I = static_cast<INTEGER>(seg % per_beta / static_cast<std::uint64_t>(NB_used) + 1);
    const auto J = static_cast<INTEGER>(seg % static_cast<std::uint64_t>(NB_used) + 1);
    MonoBox box;
    IndexLimits lim;
    beta_box(IB, box);
    shape.angles(box);
    const REAL sin1 = box.sin1;
    box.lo[1] = rf(dbl(ADEB) + (I - 1) * dbl(s));
    box.hi[1] = rf(dbl(box.lo[1]) + dbl(s));
    box.lo[2] = rf(dbl(BCDEB) + (J - 1) * dbl(s));
    box.hi[2] = rf(dbl(box.lo[2]) + dbl(s));
    // The largest spacing fits neither edge.
    if (D1 > box.hi[1] && D1 > box.hi[2]) return;
    const REAL xa = rf(dbl(box.hi[1]) * sin1);
    lim.HMAX5 = first_divisor(xa, D5, 1, 10);
    lim.HMAXN = first_divisor(xa, DN, lim.HMAX5, 20);
    shape.a_bounds(box, 1);
    lim.KMAX5 = first_divisor(box.hi[2], D5, 1, 10);
    lim.KMAXN = first_divisor(box.hi[2], DN, lim.KMAX5, 20);
    shape.b_bounds(box, 1);
    for (INTEGER K = 1; K <= NC; ++K) {
      box.lo[3] = rf(dbl(BCDEB) + (K - 1) * dbl(s));
      box.hi[3] = rf(dbl(box.lo[3]) + dbl(s));
      if (box.lo[1] < box.lo[3]) break;  // level 1 keeps c1 <= a1
      const REAL V1 = shape.vol_low(box);
      if (V1 > shape.VOLMAX) break;  // and V1 > VOLSOL, at the replay
      if (shape.vol_high(box) < shape.VOLMIN) continue;
      const REAL xc = rf(dbl(box.hi[3]) * sin1);
      lim.LMAX5 = first_divisor(xc, D5, 1, 10);
      lim.LMAXN = first_divisor(xc, DN, lim.LMAX5, 20);
      shape.inner_bounds(box, 1);
      visit(box, lim, V1);
    }
  };
  if (per_beta == 0) {
    for (INTEGER IB = 1; IB <= NBETA; ++IB) heading(IB);  // every angular step is headed
  } else {
    const std::uint64_t NS = NBETA > 0 ? static_cast<std::uint64_t>(NBETA) * per_beta : 0;
    run_segments(sys, NS, enumerate, [&](std::uint64_t seg) {
      if (seg % per_beta == 0) heading(static_cast<INTEGER>(seg / per_beta + 1));
    });
  }
  call.NITER = sys.NITER;
  call.counts();
}

}  // namespace gridex
