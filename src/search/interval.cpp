// The four interval tests. Loops run in the order the reflections are enumerated (last index
// innermost, each ascending); the early exits rely on Q growing with the innermost index.
#include "search/interval.hpp"

namespace gridex {
namespace {

using i64 = std::int64_t;

// Line test of lines first..last for the range [QL, QU].
inline void mark(const LineWindows& W, int first, int last, i64 QL, i64 QU,
                 LineFlags& IND) noexcept {
  for (int i = first; i <= last; ++i) {
    if (QL <= W.hi[static_cast<std::size_t>(i)] && QU >= W.lo[static_cast<std::size_t>(i)]) {
      IND(i) = 1;
    }
  }
}

inline void clear(LineFlags& IND, int N) noexcept {
  for (int i = 1; i <= N; ++i) IND(i) = -1;
}

inline bool all_indexed(const LineFlags& IND, int first, int last) noexcept {
  for (int i = first; i <= last; ++i) {
    if (IND(i) != 1) return false;
  }
  return true;
}

inline i64 lo_of(const LineWindows& W, int i) noexcept { return W.lo[static_cast<std::size_t>(i)]; }
inline i64 hi_of(const LineWindows& W, int i) noexcept { return W.hi[static_cast<std::size_t>(i)]; }

}  // namespace

LineWindows line_windows(const SearchState& S) noexcept {
  LineWindows W;
  W.N = S.NRAIES;
  for (int i = 1; i <= S.NRAIES; ++i) {
    W.lo[static_cast<std::size_t>(i)] = i64{S.IQOBS(i)} - S.IERRQ(i);
    W.hi[static_cast<std::size_t>(i)] = i64{S.IQOBS(i)} + S.IERRQ(i);
  }
  return W;
}

bool CUDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            LineFlags& IND) noexcept {
  const int N = W.N;
  clear(IND, N);
  // Stage 1: lines 1 to 5; QL past the window of line 5 ends the l loop.
  const i64 hi5 = hi_of(W, 5), lo1 = lo_of(W, 1);
  for (i64 h = 1; h <= lim.H5; ++h) {
    for (i64 k = 0; k <= h; ++k) {
      for (i64 l = 0; l <= k; ++l) {
        const i64 M = h * h + k * k + l * l;
        const i64 QL = M * IQAMIN, QU = M * IQAMAX;
        if (QL > hi5) break;
        if (QU < lo1) continue;
        mark(W, 1, 5, QL, QU, IND);
      }
    }
  }
  if (!all_indexed(IND, 1, 5)) return false;
  if (N <= 5) return true;
  // Stage 2: lines 6 to N.
  const i64 hiN = hi_of(W, N), lo6 = lo_of(W, 6);
  for (i64 h = 1; h <= lim.HN; ++h) {
    for (i64 k = 0; k <= h; ++k) {
      for (i64 l = 0; l <= k; ++l) {
        const i64 M = h * h + k * k + l * l;
        const i64 QL = M * IQAMIN, QU = M * IQAMAX;
        if (QU < lo6) continue;
        if (QL > hiN) break;
        mark(W, 6, N, QL, QU, IND);
      }
    }
  }
  return all_indexed(IND, 6, N);
}

bool TEDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            INTEGER IQCMAX, INTEGER IQCMIN, INTEGER KTH, LineFlags& IND) noexcept {
  const int N = W.N;
  const bool hex = KTH > 0;
  clear(IND, N);
  const i64 hi5 = hi_of(W, 5), lo1 = lo_of(W, 1);
  for (i64 h = 0; h < lim.H5; ++h) {
    for (i64 k = 0; k <= h; ++k) {
      const i64 P = hex ? h * h + h * k + k * k : h * h + k * k;
      const i64 pl = P * IQAMIN, pu = P * IQAMAX;
      for (i64 l = 0; l < lim.L5; ++l) {
        const i64 QL = pl + l * l * IQCMIN, QU = pu + l * l * IQCMAX;
        if (QL > hi5) break;
        if (QU < lo1) continue;
        mark(W, 1, 5, QL, QU, IND);
      }
    }
  }
  if (!all_indexed(IND, 1, 5)) return false;
  if (N <= 5) return true;
  const i64 hiN = hi_of(W, N), lo6 = lo_of(W, 6);
  for (i64 h = 0; h < lim.HN; ++h) {
    for (i64 k = 0; k <= h; ++k) {
      const i64 P = hex ? h * h + h * k + k * k : h * h + k * k;
      const i64 pl = P * IQAMIN, pu = P * IQAMAX;
      for (i64 l = 0; l < lim.LN; ++l) {
        const i64 QL = pl + l * l * IQCMIN, QU = pu + l * l * IQCMAX;
        if (QL > hiN) break;
        if (QU < lo6) continue;
        mark(W, 6, N, QL, QU, IND);
      }
    }
  }
  return all_indexed(IND, 6, N);
}

bool ORDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            INTEGER IQBMAX, INTEGER IQBMIN, INTEGER IQCMAX, INTEGER IQCMIN,
            LineFlags& IND) noexcept {
  const int N = W.N;
  clear(IND, N);
  const i64 hi5 = hi_of(W, 5), lo1 = lo_of(W, 1);
  for (i64 h = 0; h < lim.H5; ++h) {
    const i64 hl = h * h * IQAMIN, hu = h * h * IQAMAX;
    for (i64 k = 0; k < lim.K5; ++k) {
      const i64 kl = hl + k * k * IQBMIN, ku = hu + k * k * IQBMAX;
      // The lowest Q of (h, k, 0) past the window: so are all later k of this h.
      if (kl > hi5) break;
      for (i64 l = 0; l < lim.L5; ++l) {
        const i64 QL = kl + l * l * IQCMIN;
        if (QL > hi5) break;
        const i64 QU = ku + l * l * IQCMAX;
        if (QU < lo1) continue;
        mark(W, 1, 5, QL, QU, IND);
      }
    }
  }
  if (!all_indexed(IND, 1, 5)) return false;
  if (N <= 5) return true;
  const i64 hiN = hi_of(W, N), lo6 = lo_of(W, 6);
  for (i64 h = 0; h < lim.HN; ++h) {
    const i64 hl = h * h * IQAMIN, hu = h * h * IQAMAX;
    for (i64 k = 0; k < lim.KN; ++k) {
      const i64 kl = hl + k * k * IQBMIN, ku = hu + k * k * IQBMAX;
      if (kl > hiN) break;
      for (i64 l = 0; l < lim.LN; ++l) {
        const i64 QU = ku + l * l * IQCMAX;
        if (QU < lo6) continue;
        const i64 QL = kl + l * l * IQCMIN;
        if (QL > hiN) break;
        mark(W, 6, N, QL, QU, IND);
      }
    }
  }
  return all_indexed(IND, 6, N);
}

namespace {

// One stage of the monoclinic test: lines first..last, QL past the window of line `exit_line`
// leaves the l loop for l >= 0 (Q grows with l there) and only skips an l < 0; QU below the
// window of line `first` skips the reflection.
inline void mono_stage(const LineWindows& W, int first, int last, INTEGER hlim, INTEGER klim,
                       INTEGER llim, INTEGER IQAMIN, INTEGER IQAMAX, INTEGER IQCMIN,
                       INTEGER IQCMAX, INTEGER IEMAX, INTEGER IEMIN, INTEGER IQBMIN,
                       INTEGER IQBMAX, LineFlags& IND) noexcept {
  const i64 hi_exit = hi_of(W, last), lo_skip = lo_of(W, first);
  for (i64 h = 0; h < hlim; ++h) {
    const i64 hl = h * h * IQAMIN, hu = h * h * IQAMAX;
    for (i64 k = 0; k < klim; ++k) {
      const i64 kl = hl + k * k * IQBMIN, ku = hu + k * k * IQBMAX;
      for (i64 l = -llim; l <= llim; ++l) {
        const i64 hl_ = h * l;
        // The cross term -h·l·E has the sign of h·l: its low end uses the E of that sign.
        const i64 QL = kl + l * l * IQCMIN - hl_ * (l < 0 ? IEMIN : IEMAX);
        if (QL > hi_exit) {
          if (l < 0) continue;
          break;
        }
        const i64 QU = ku + l * l * IQCMAX - hl_ * (l < 0 ? IEMAX : IEMIN);
        if (QU < lo_skip) continue;
        mark(W, first, last, QL, QU, IND);
      }
    }
  }
}

}  // namespace

bool MODHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMIN, INTEGER IQAMAX,
            INTEGER IQCMIN, INTEGER IQCMAX, INTEGER IEMAX, INTEGER IEMIN, INTEGER IQBMIN,
            INTEGER IQBMAX, LineFlags& IND) noexcept {
  const int N = W.N;
  clear(IND, N);
  mono_stage(W, 1, 5, lim.H5, lim.K5, lim.L5, IQAMIN, IQAMAX, IQCMIN, IQCMAX, IEMAX, IEMIN,
             IQBMIN, IQBMAX, IND);
  if (!all_indexed(IND, 1, 5)) return false;
  if (N <= 5) return true;
  mono_stage(W, 6, N, lim.HN, lim.KN, lim.LN, IQAMIN, IQAMAX, IQCMIN, IQCMAX, IEMAX, IEMIN,
             IQBMIN, IQBMAX, IND);
  return all_indexed(IND, 6, N);
}

}  // namespace gridex
