// The four interval tests. Loops run in the order the reflections are enumerated (last index
// innermost, each ascending); the early exits rely on Q growing with the innermost index.
//
// A line once indexed stays indexed, so a stage may end as soon as every line it examines is
// indexed: the lines' flags can no longer change. The flags of a stage are kept as bits.
#include "search/interval.hpp"

#include <bit>

namespace gridex {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

constexpr u64 bits(int first, int last) noexcept {
  return first > last ? 0 : ((~u64{0} >> (63 - last)) & (~u64{0} << first));
}

// The lines first..last of one stage and which of them are indexed so far.
class Stage {
 public:
  Stage(const LineWindows& W, int first, int last) noexcept
      : lo_(W.lo.data()), hi_(W.hi.data()), first_(first), last_(last),
        want_(bits(first, last)), monotone_(W.monotone) {}

  // Line test of the stage's lines not yet indexed, for [QL, QU]; true once every line is
  // indexed. With monotone windows the first line above the range ends the scan.
  bool mark(i64 QL, i64 QU) noexcept {
    for (u64 m = want_ & ~got_; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      if (QU < lo_[i]) {
        if (monotone_) break;
        continue;
      }
      if (QL <= hi_[i]) got_ |= u64{1} << i;
    }
    return got_ == want_;
  }
  bool complete() const noexcept { return got_ == want_; }
  // The top of the window of the lowest line not yet indexed (the stage is incomplete).
  i64 lowest_open_hi() const noexcept { return hi_[std::countr_zero(want_ & ~got_)]; }
  void publish(LineFlags& IND) const noexcept {
    for (int i = first_; i <= last_; ++i) IND(i) = (got_ >> i) & 1 ? 1 : -1;
  }

 private:
  const i64* lo_;
  const i64* hi_;
  int first_, last_;
  u64 want_, got_ = 0;
  bool monotone_;
};

inline void unset(LineFlags& IND, int first, int last) noexcept {
  for (int i = first; i <= last; ++i) IND(i) = -1;
}

// The two stages around one enumeration: enumerate(stage, number, hi_exit, lo_skip) marks
// the lines of the stage; IND is written once at the end.
template <class Enumerate>
bool two_stages(const LineWindows& W, LineFlags& IND, Enumerate&& enumerate) noexcept {
  const int N = W.N;
  Stage s1(W, 1, 5);
  enumerate(s1, 1, W.hi[5], W.lo[1]);
  s1.publish(IND);
  if (!s1.complete()) {
    unset(IND, 6, N);
    return false;
  }
  if (N <= 5) return true;
  Stage s2(W, 6, N);
  enumerate(s2, 2, W.hi[static_cast<std::size_t>(N)], W.lo[6]);
  s2.publish(IND);
  return s2.complete();
}

}  // namespace

LineWindows line_windows(const SearchState& S) noexcept {
  LineWindows W;
  W.N = S.NRAIES;
  W.monotone = true;
  for (int i = 1; i <= S.NRAIES; ++i) {
    const auto u = static_cast<std::size_t>(i);
    W.lo[u] = i64{S.IQOBS(i)} - S.IERRQ(i);
    W.hi[u] = i64{S.IQOBS(i)} + S.IERRQ(i);
    if (i > 1 && (W.lo[u] < W.lo[u - 1] || W.hi[u] < W.hi[u - 1])) W.monotone = false;
  }
  return W;
}

bool CUDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            LineFlags& IND) noexcept {
  return two_stages(W, IND, [&](Stage& st, int stage, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = stage == 1 ? lim.H5 : lim.HN;
    for (i64 h = 1; h <= hmax; ++h) {
      // Every later reflection has QL >= h²·IQAMIN: past the lowest line still open, the
      // stage cannot be completed.
      if (h * h * IQAMIN > st.lowest_open_hi()) return;
      for (i64 k = 0; k <= h; ++k) {
        for (i64 l = 0; l <= k; ++l) {
          const i64 M = h * h + k * k + l * l;
          const i64 QL = M * IQAMIN, QU = M * IQAMAX;
          // Stage 1 tests the exit first, stage 2 the skip first: neither marks a line, and
          // every later l passes the exit too, so the outcome is the same.
          if (QL > hi_exit) break;
          if (QU < lo_skip) continue;
          if (st.mark(QL, QU)) return;
        }
      }
    }
  });
}

bool TEDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            INTEGER IQCMAX, INTEGER IQCMIN, INTEGER KTH, LineFlags& IND) noexcept {
  const bool hex = KTH > 0;
  return two_stages(W, IND, [&](Stage& st, int stage, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = stage == 1 ? lim.H5 : lim.HN, lmax = stage == 1 ? lim.L5 : lim.LN;
    for (i64 h = 0; h < hmax; ++h) {
      if (h * h * IQAMIN > st.lowest_open_hi()) return;  // QL >= h²·IQAMIN from here on
      for (i64 k = 0; k <= h; ++k) {
        const i64 P = hex ? h * h + h * k + k * k : h * h + k * k;
        const i64 pl = P * IQAMIN, pu = P * IQAMAX;
        for (i64 l = 0; l < lmax; ++l) {
          const i64 QL = pl + l * l * IQCMIN, QU = pu + l * l * IQCMAX;
          if (QL > hi_exit) break;
          if (QU < lo_skip) continue;
          if (st.mark(QL, QU)) return;
        }
      }
    }
  });
}

bool ORDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            INTEGER IQBMAX, INTEGER IQBMIN, INTEGER IQCMAX, INTEGER IQCMIN,
            LineFlags& IND) noexcept {
  return two_stages(W, IND, [&](Stage& st, int stage, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = stage == 1 ? lim.H5 : lim.HN, kmax = stage == 1 ? lim.K5 : lim.KN,
              lmax = stage == 1 ? lim.L5 : lim.LN;
    for (i64 h = 0; h < hmax; ++h) {
      const i64 hl = h * h * IQAMIN, hu = h * h * IQAMAX;
      if (hl > st.lowest_open_hi()) return;  // QL >= h²·IQAMIN from here on
      for (i64 k = 0; k < kmax; ++k) {
        const i64 kl = hl + k * k * IQBMIN, ku = hu + k * k * IQBMAX;
        // The lowest Q of (h, k, 0) past the window: so are all later k of this h.
        if (kl > hi_exit) break;
        for (i64 l = 0; l < lmax; ++l) {
          const i64 QL = kl + l * l * IQCMIN;
          if (QL > hi_exit) break;
          const i64 QU = ku + l * l * IQCMAX;
          if (QU < lo_skip) continue;
          if (st.mark(QL, QU)) return;
        }
      }
    }
  });
}

bool MODHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMIN, INTEGER IQAMAX,
            INTEGER IQCMIN, INTEGER IQCMAX, INTEGER IEMAX, INTEGER IEMIN, INTEGER IQBMIN,
            INTEGER IQBMAX, LineFlags& IND) noexcept {
  // A lower bound of QL over every k and l for one h: with e = |IEMIN| >= |IEMAX|,
  //   QL >= h²·IQAMIN + l²·IQCMIN - h·|l|·e >= h²·(4·IQAMIN·IQCMIN - e²) / (4·IQCMIN),
  // which grows with h when the form is positive. Once it passes the window of the lowest
  // line not yet indexed, no later reflection of the stage can index that line: the stage
  // cannot be completed, and the box fails as it would after the whole enumeration.
  // (Taken only with the bounds below 2^30, so that every product stays exact in 64 bits.)
  constexpr i64 kSmall = i64{1} << 30;
  const i64 e = -i64{IEMIN};
  const bool small = IQAMIN < kSmall && IQCMIN < kSmall && e < kSmall;
  const i64 c4 = 4 * i64{IQCMIN};
  const i64 num = small ? c4 * IQAMIN - e * e : 0;
  const bool bounded = small && IQCMIN > 0 && IEMIN <= 0 && IEMAX <= 0 && num > 0;
  return two_stages(W, IND, [&](Stage& st, int stage, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = stage == 1 ? lim.H5 : lim.HN, kmax = stage == 1 ? lim.K5 : lim.KN,
              lmax = stage == 1 ? lim.L5 : lim.LN;
    for (i64 h = 0; h < hmax; ++h) {
      if (bounded && h > 0 && (h * h) * (num / c4) > st.lowest_open_hi()) return;
      const i64 hl = h * h * IQAMIN, hu = h * h * IQAMAX;
      // The cross term -h·l·E has the sign of h·l: for l < 0 its low end uses IEMIN, for
      // l >= 0 IEMAX (E <= 0 over the box).
      const i64 en = h * IEMIN, ep = h * IEMAX;
      for (i64 k = 0; k < kmax; ++k) {
        const i64 kl = hl + k * k * IQBMIN, ku = hu + k * k * IQBMAX;
        for (i64 l = -lmax; l < 0; ++l) {
          const i64 QL = kl + l * l * IQCMIN - l * en;
          if (QL > hi_exit) continue;  // Q does not grow with l while l < 0
          const i64 QU = ku + l * l * IQCMAX - l * ep;
          if (QU < lo_skip) continue;
          if (st.mark(QL, QU)) return;
        }
        for (i64 l = 0; l <= lmax; ++l) {
          const i64 QL = kl + l * l * IQCMIN - l * ep;
          if (QL > hi_exit) break;
          const i64 QU = ku + l * l * IQCMAX - l * en;
          if (QU < lo_skip) continue;
          if (st.mark(QL, QU)) return;
        }
      }
    }
  });
}

}  // namespace gridex
