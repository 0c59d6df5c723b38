// TRIHKL, the triclinic interval test, and the bounds of a triclinic box.
//
// Why the test never rejects a box that holds a cell indexing every line. Q is linear in the
// six parameters: Q(hkl) = h²A + k²B + l²C + (kl)D + (hl)E + (hk)F. Over a box lo <= p <= hi
// of each parameter, a term c·p with a fixed integer c lies between c·lo and c·hi, the smaller
// of the two at the end that the sign of c selects (lo for c >= 0, hi for c < 0); the sum of
// the six smaller ends is QL, of the larger ends QU, so QL <= Q <= QU for every cell of the
// box. The products and sums are of integers, exact in 64 bits (|c| <= 2·limit² <= 2^21 with
// the limits below 1000, parameters below 2^32). A cell of the box indexes line i when some
// reflection has Q within the window
// [lo_i, hi_i]; that reflection has |h| <= sqrt(Q)·|a| and likewise for k and l, so it lies
// within the limits of tri_limits for a reduced cell of the box, and its QL <= Q <= hi_i and
// QU >= Q >= lo_i: the line test passes for it. Every line is then reached, and the test
// accepts the box.
//
// The exits of the enumeration lose nothing either. Along l within one (h, k) row, each of
// the two branches l > 0 and l < 0 gives QL = base + m²·C_lo + m·s with m = |l|, convex in m;
// a branch is left only at an m where QL is above the top of the open windows and grows from
// there on. A stage ends early only when more lines than may stay unindexed lie below a
// lower bound of QL over every reflection still to come (Floors). QL is formed exactly, so
// the verdict is that of the whole enumeration within the limits.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "search/interval_tri.hpp"
#include "search/line_sets.hpp"

namespace gridex {
namespace {

using line_sets::bits;
using line_sets::i64;
using line_sets::lines_met;
using line_sets::u64;

constexpr int kA = 0, kB = 1, kC = 2, kD = 3, kE = 4, kF = 5;

// ---- Bounds of the box ---------------------------------------------------------------------

struct Interval {
  double lo, hi;
};
Interval mul(Interval a, Interval b) noexcept {
  const double p1 = a.lo * b.lo, p2 = a.lo * b.hi, p3 = a.hi * b.lo, p4 = a.hi * b.hi;
  return {std::min({p1, p2, p3, p4}), std::max({p1, p2, p3, p4})};
}
Interval square(Interval a) noexcept {
  if (a.lo >= 0.0) return {a.lo * a.lo, a.hi * a.hi};
  if (a.hi <= 0.0) return {a.hi * a.hi, a.lo * a.lo};
  return {0.0, std::max(a.lo * a.lo, a.hi * a.hi)};
}
double magnitude(Interval a) noexcept {
  return std::max(std::fabs(a.lo), std::fabs(a.hi));
}
// The smallest |p| over the box.
i64 least_abs(const TriBounds& g, int p) noexcept {
  const auto u = static_cast<std::size_t>(p);
  return g.lo[u] > 0 ? g.lo[u] : g.hi[u] < 0 ? -g.hi[u] : 0;
}
Interval param(const TriBounds& g, int p) noexcept {
  const auto u = static_cast<std::size_t>(p);
  return {static_cast<double>(g.lo[u]), static_cast<double>(g.hi[u])};
}

// det G* over the reduced cells of the box, in (1e-8 Å⁻²)³, rounded outward:
// det = ABC + DEF/4 - (AD² + BE² + CF²)/4 by interval arithmetic, within A·B·C/2 .. A·B·C.
// Double arithmetic on integers below 2^32: each product is within a relative 2^-52 of the
// exact one; the margin covers that many times over.
Interval det_bounds(const TriBounds& g) noexcept {
  const Interval A = param(g, kA), B = param(g, kB), C = param(g, kC);
  const Interval D = param(g, kD), E = param(g, kE), F = param(g, kF);
  // A, B, C of the scan are never negative: their products are end by end.
  const bool positive = A.lo >= 0.0 && B.lo >= 0.0 && C.lo >= 0.0;
  const auto times = [&](Interval x, Interval y) {
    return positive && y.lo >= 0.0 ? Interval{x.lo * y.lo, x.hi * y.hi} : mul(x, y);
  };
  const Interval abc = times(times(A, B), C), def = mul(mul(D, E), F);
  const Interval ad = times(A, square(D)), be = times(B, square(E)), cf = times(C, square(F));
  const double lo = abc.lo + def.lo / 4 - (ad.hi + be.hi + cf.hi) / 4;
  const double hi = abc.hi + def.hi / 4 - (ad.lo + be.lo + cf.lo) / 4;
  const double size =
      magnitude(abc) + magnitude(def) / 4 + (magnitude(ad) + magnitude(be) + magnitude(cf)) / 4;
  const double pad = size * 1e-12;
  // The reduced cells of the box have A, B, C > 0 (a box reaching below 0 holds no others).
  const double minkowski = std::max(A.lo, 0.0) * std::max(B.lo, 0.0) * std::max(C.lo, 0.0) / 2;
  const double hadamard = A.hi * B.hi * C.hi;
  return {std::max(lo - pad, minkowski * (1 - 1e-12)), std::min(hi + pad, hadamard * (1 + 1e-12))};
}

// Upper bounds of |a|², |b|², |c|² over the reduced cells of the box, in 1/(1e-8 Å⁻²):
// |a|² = (BC - D²/4)/det, and at most 2/A (header); A, B, C taken at least A_min.
struct DualEdges {
  double a2, b2, c2;
};
DualEdges dual_edges(const TriBounds& g, const Interval& det, i64 A_min) noexcept {
  const auto at_least = [&](int p) {
    return static_cast<double>(std::max(g.lo[static_cast<std::size_t>(p)], A_min));
  };
  DualEdges e{2.0 / at_least(kA), 2.0 / at_least(kB), 2.0 / at_least(kC)};
  if (det.lo > 0.0) {
    const auto sq4 = [&](int p) {
      const auto m = static_cast<double>(least_abs(g, p));
      return m * m / 4;
    };
    const auto hi = [&](int p) { return static_cast<double>(g.hi[static_cast<std::size_t>(p)]); };
    e.a2 = std::min(e.a2, (hi(kB) * hi(kC) - sq4(kD)) / det.lo);
    e.b2 = std::min(e.b2, (hi(kA) * hi(kC) - sq4(kE)) / det.lo);
    e.c2 = std::min(e.c2, (hi(kA) * hi(kB) - sq4(kF)) / det.lo);
  }
  constexpr double kOut = 1 + 1e-9;
  return {e.a2 * kOut, e.b2 * kOut, e.c2 * kOut};
}

// The largest index n with n² <= top·edge², edge² in 1/(1e-8 Å⁻²), rounded up. At most 999,
// which keeps the products of the test within 64 bits: with A >= A_min the limit is
// sqrt(2·top/A_min), above 999 only for spacings some 700 times shorter than the longest
// edge allowed.
INTEGER index_limit(i64 top, double edge2) noexcept {
  const double x = std::sqrt(std::max(0.0, static_cast<double>(top) * edge2)) * (1 + 1e-9);
  return x >= 999.0 ? INTEGER{999} : static_cast<INTEGER>(x);
}

// ---- The enumeration -----------------------------------------------------------------------

// The open lines of one stage, with the lowest bottom and the highest top of their windows:
// a reflection whose range misses [bottom, top] reaches none of them.
template <bool kOrdered>
struct OpenLines {
  const LineWindows& W;
  u64 open;
  i64 bottom = 0, top = 0;
  i64 low_hi = 0;  // hi of the lowest open line: the least that can still be lost

  OpenLines(const LineWindows& w, int first, int last) noexcept : W(w), open(bits(first, last)) {
    ends();
  }
  void ends() noexcept {
    if constexpr (kOrdered) {
      bottom = W.lo[static_cast<std::size_t>(std::countr_zero(open))];
      low_hi = W.hi[static_cast<std::size_t>(std::countr_zero(open))];
      top = W.hi[static_cast<std::size_t>(63 - std::countl_zero(open))];
    } else {
      bottom = low_hi = std::numeric_limits<i64>::max();
      top = std::numeric_limits<i64>::min();
      for (u64 m = open; m != 0; m &= m - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(m));
        bottom = std::min(bottom, W.lo[i]);
        low_hi = std::min(low_hi, W.hi[i]);
        top = std::max(top, W.hi[i]);
      }
    }
  }
  // Line test of [QL, QU] against the open lines; true once none is left open.
  bool visit(i64 QL, i64 QU) noexcept {
    if (QL > top || QU < bottom) return false;
    u64 met = 0;
    if constexpr (kOrdered) {
      met = lines_met(W, QL, QU);
    } else {
      for (u64 m = open; m != 0; m &= m - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(m));
        if (QL <= W.hi[i] && QU >= W.lo[i]) met |= u64{1} << i;
      }
    }
    if ((open & met) == 0) return false;
    open &= ~met;
    if (open == 0) return true;
    ends();
    return false;
  }
};

// One branch of a row: l = ±m, m = 1..L, with QL = bl + m²·Clo + m·sl, QU = bu + m²·Chi + m·su.
// QL is convex in m: past the top while it grows, it stays past.
template <class Open>
[[gnu::always_inline]] inline bool branch(Open& st, i64 bl, i64 bu, i64 sl, i64 su, i64 Clo,
                                          i64 Chi, i64 L) noexcept {
  i64 QL = bl, QU = bu, dL = Clo + sl, dU = Chi + su;
  for (i64 m = 1; m <= L; ++m) {
    QL += dL;
    QU += dU;
    if (QL > st.top) {
      if (dL + 2 * Clo >= 0) return false;
    } else if (st.visit(QL, QU)) {
      return true;
    }
    dL += 2 * Clo;
    dU += 2 * Chi;
  }
  return false;
}

// Lower bounds of QL, per unit of h² and of k², from the corner metrics of the box. For a
// reflection with h >= 0, the signs of kl, hl and hk fix which end of D, E and F its QL takes:
// over one of the four sign patterns of (k, l), QL is the form x·M·x of one corner metric M
// (A, B, C at their lower ends, each of D, E, F at one end). When M is positive definite,
// its least value over every x with first component h is h²·det M / (BC - D²/4) of M; over
// x = (0, k, l), k²·(BC - D²/4)/C. Where a corner is not positive definite the bound is 0.
struct Floors {
  double per_h2 = 0.0;  // QL >= h²·per_h2 for every reflection of that h
  double per_k2 = 0.0;  // QL >= k²·per_k2 for every reflection (0, k, l)
};
Floors floors(const TriBounds& g) noexcept {
  const auto v = [&](std::int64_t x) { return static_cast<double>(x); };
  const double A = v(g.lo[kA]), B = v(g.lo[kB]), C = v(g.lo[kC]);
  if (!(A > 0.0 && B > 0.0 && C > 0.0)) return {};
  Floors f{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  // Relative rounding of a few products of integers below 2^31, and a margin over it.
  constexpr double kTight = 1 - 1e-9;
  for (int corner = 0; corner < 4; ++corner) {
    const bool k_neg = corner & 1, l_neg = corner & 2;
    // kl >= 0 takes lo of D, kl < 0 hi; likewise hl for E (h >= 0: the sign of l), hk for F.
    const double D = v(k_neg == l_neg ? g.lo[kD] : g.hi[kD]) / 2;
    const double E = v(l_neg ? g.hi[kE] : g.lo[kE]) / 2;
    const double F = v(k_neg ? g.hi[kF] : g.lo[kF]) / 2;
    const double minor = B * C - D * D;
    const double det = A * minor - F * (F * C - D * E) + E * (F * D - B * E);
    const double size = A * B * C + std::fabs(F * D * E) * 2 + A * D * D + B * E * E + C * F * F;
    const double det_lo = det - size * 1e-12, minor_lo = minor - B * C * 1e-12;
    if (!(det_lo > 0.0 && minor_lo > 0.0)) return {};
    f.per_h2 = std::min(f.per_h2, det_lo / (minor + B * C * 1e-12) * kTight);
    f.per_k2 = std::min(f.per_k2, minor_lo / C * kTight);
  }
  return f;
}

// The floors of a box, formed when first asked for: a floor is never above the QL of (h, 0,
// 0) or (0, k, 0), which is enough to tell most of the time that nothing is lost.
class LazyFloors {
 public:
  explicit LazyFloors(const TriBounds& g) noexcept : g_(g) {}
  const Floors& get() noexcept {
    if (!done_) {
      f_ = floors(g_);
      done_ = true;
    }
    return f_;
  }

 private:
  const TriBounds& g_;
  Floors f_;
  bool done_ = false;
};

// One stage over lines first..last; returns the lines left open. Ends early, returning the
// open lines, once more than `spare` of them are lost: below every QL still to come.
template <bool kOrdered>
u64 stage(const LineWindows& W, const TriBounds& g, LazyFloors& fl, int first, int last, i64 H,
          i64 K, i64 L, int spare) noexcept {
  OpenLines<kOrdered> st(W, first, last);
  const i64 Alo = g.lo[kA], Ahi = g.hi[kA], Blo = g.lo[kB], Bhi = g.hi[kB];
  const i64 Clo = g.lo[kC], Chi = g.hi[kC], Dlo = g.lo[kD], Dhi = g.hi[kD];
  const i64 Elo = g.lo[kE], Ehi = g.hi[kE], Flo = g.lo[kF], Fhi = g.hi[kF];
  // Whether more than `spare` open lines end below `floor`.
  const auto lost = [&](double floor) {
    if (!(floor > static_cast<double>(st.low_hi))) return false;
    int n = 0;
    for (u64 m = st.open; m != 0; m &= m - 1) {
      n += static_cast<double>(W.hi[static_cast<std::size_t>(std::countr_zero(m))]) < floor;
    }
    return n > spare;
  };
  for (i64 h = 0; h <= H; ++h) {
    const i64 hAl = h * h * Alo, hAu = h * h * Ahi, hEl = h * Elo, hEu = h * Ehi;  // h >= 0
    // The floor of h is at most the QL of (h, 0, 0): ask for it only when that is high.
    if (h > 0 && hAl > st.low_hi && lost(static_cast<double>(h * h) * fl.get().per_h2)) {
      return st.open;
    }
    for (i64 k = h == 0 ? 0 : -K; k <= K; ++k) {
      if (h == 0 && k > 0 && std::min(k * k * Blo, Alo) > st.low_hi &&
          lost(std::min(static_cast<double>(k * k) * fl.get().per_k2, fl.get().per_h2))) {
        return st.open;
      }
      const i64 hk = h * k;
      // (h, k, 0): the terms of A, B, F.
      const i64 bl = hAl + k * k * Blo + (hk >= 0 ? hk * Flo : hk * Fhi);
      const i64 bu = hAu + k * k * Bhi + (hk >= 0 ? hk * Fhi : hk * Flo);
      // The factor of l in the D and E terms: kD + hE between pl and pu.
      const i64 pl = (k >= 0 ? k * Dlo : k * Dhi) + hEl;
      const i64 pu = (k >= 0 ? k * Dhi : k * Dlo) + hEu;
      if (h == 0 && k == 0) {
        // (0, 0, l), l > 0 only.
        if (branch(st, 0, 0, 0, 0, Clo, Chi, L)) return 0;
        continue;
      }
      if (st.visit(bl, bu)) return 0;
      // l > 0: l·(kD + hE) is smallest with pl; l < 0: with pu.
      if (branch(st, bl, bu, pl, pu, Clo, Chi, L)) return 0;
      if (branch(st, bl, bu, -pu, -pl, Clo, Chi, L)) return 0;
    }
  }
  return st.open;
}

template <bool kOrdered>
bool two_stages(const LineWindows& W, const IndexLimits& lim, const TriBounds& g, LineFlags& IND,
                INTEGER max_unindexed) noexcept {
  const int N = W.N;
  const int last1 = std::min(N, 5);
  LazyFloors fl(g);
  u64 open = stage<kOrdered>(W, g, fl, 1, last1, lim.HMAX5, lim.KMAX5, lim.LMAX5, max_unindexed);
  bool ok = std::popcount(open) <= max_unindexed;
  if (!ok) {
    open |= bits(last1 + 1, N);  // a stage 1 that fails leaves lines 6..N unindexed
  } else if (N > 5) {
    open |= stage<kOrdered>(W, g, fl, 6, N, lim.HMAXN, lim.KMAXN, lim.LMAXN,
                            max_unindexed - std::popcount(open));
    ok = std::popcount(open) <= max_unindexed;
  }
  for (int i = 1; i <= N; ++i) IND(i) = (open >> i) & 1 ? -1 : 1;
  return ok;
}

}  // namespace

TriVolume tri_volume(const TriBounds& g) noexcept {
  const Interval det = det_bounds(g);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // V = 1/sqrt(det G*), det in (1e-8 Å⁻²)³ = 1e-24 Å⁻⁶.
  const double lo = det.hi > 0.0 ? 1e12 / std::sqrt(det.hi) : kInf;
  const double hi = det.lo > 0.0 ? 1e12 / std::sqrt(det.lo) : kInf;
  return {lo * (1 - 1e-9), hi * (1 + 1e-9), det.lo, det.hi};
}

bool tri_admissible(const TriBounds& g, const TriFrame& f, const TriVolume& v) noexcept {
  const auto& lo = g.lo;
  const auto& hi = g.hi;
  if (hi[kA] < f.A_min || lo[kA] > f.A_max || lo[kB] > f.BC_max || lo[kC] > f.BC_max) {
    return false;
  }
  if (lo[kA] > hi[kB] || lo[kB] > hi[kC]) return false;  // A <= B <= C
  const i64 d = least_abs(g, kD), e = least_abs(g, kE), fm = least_abs(g, kF);
  if (d > hi[kB] || e > hi[kA] || fm > hi[kA]) return false;
  // D, E, F of one sign: none of type I (all > 0) when one is < 0, of type II when one is > 0.
  const bool positive = lo[kD] > 0 || lo[kE] > 0 || lo[kF] > 0;
  const bool negative = hi[kD] < 0 || hi[kE] < 0 || hi[kF] < 0;
  if (positive && negative) return false;
  if (hi[kD] <= 0 && hi[kE] <= 0 && hi[kF] <= 0 && d + e + fm > hi[kA] + hi[kB]) return false;
  if (v.lo > f.VOLMAX || v.hi < f.VOLMIN) return false;
  if (f.edge_min2 > 0.0) {
    // The shortest lattice vector is at most the shortest of a, b, c.
    const DualEdges de = dual_edges(g, {v.det_lo, v.det_hi}, f.A_min);
    if (std::min({de.a2, de.b2, de.c2}) * 1e8 < f.edge_min2) return false;
  }
  return true;
}

IndexLimits tri_limits(const TriBounds& g, const TriFrame& f, const TriVolume& v) noexcept {
  const DualEdges e = dual_edges(g, {v.det_lo, v.det_hi}, f.A_min);
  IndexLimits lim;
  lim.HMAX5 = index_limit(f.top5, e.a2);
  lim.KMAX5 = index_limit(f.top5, e.b2);
  lim.LMAX5 = index_limit(f.top5, e.c2);
  lim.HMAXN = index_limit(f.topN, e.a2);
  lim.KMAXN = index_limit(f.topN, e.b2);
  lim.LMAXN = index_limit(f.topN, e.c2);
  return lim;
}

bool TRIHKL(const LineWindows& W, const IndexLimits& lim, const TriBounds& g, LineFlags& IND,
            INTEGER max_unindexed) noexcept {
  assert(W.N >= 1 && W.N <= kMaxLines);
  if (W.ordered) return two_stages<true>(W, lim, g, IND, max_unindexed);
  return two_stages<false>(W, lim, g, IND, max_unindexed);
}

}  // namespace gridex
