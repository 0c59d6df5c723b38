#pragma once
// The interval tests: does some reflection of some cell inside a box index each observed
// line? Q is an integer in units of 1e-8 Å⁻²; the range [QL, QU] of a reflection over the box
// is formed exactly in 64 bits and meets the window of line i when
//   QL - IERRQ(i) <= IQOBS(i) <= QU + IERRQ(i)   (both ends included).
// Pure functions of the box bounds, the index limits and the lines: no allocation, no I/O; no
// decision rests on floating point. Two stages: lines 1 to 5 with the small limits, then lines
// 6 to N.

#include <array>
#include <cstdint>

#include "search/search_state.hpp"

namespace gridex {

/// The observed lines as the interval tests see them: the integer windows, 1-based.
struct LineWindows {
  INTEGER N = 0;
  // K: how many lines a box may leave unindexed and still pass (SearchState::max_unindexed;
  // 0 in the classic program).
  INTEGER max_unindexed = 0;
  std::array<std::int64_t, kMaxLines + 1> lo{};  // IQOBS(i) - IERRQ(i)
  std::array<std::int64_t, kMaxLines + 1> hi{};  // IQOBS(i) + IERRQ(i)
  // Both window ends non-decreasing with i (the usual case for ordered lines): the lines that
  // a range [QL, QU] reaches are then one run of consecutive lines.
  bool monotone = false;
  // Five lines or more, monotone, and every window end >= 0: the orthorhombic and monoclinic
  // tests then take their fast paths.
  bool ordered = false;
  // Ordered windows only: Q in buckets [j·2^shift, (j+1)·2^shift), j < kQBuckets (the last
  // bucket open above, every window below it); for bucket j, the first line with hi at or
  // above its start and the last line with lo at or below its end. The lines a range
  // [QL, QU] meets start at or after first_hi of QL's bucket and end at or before last_lo of
  // QU's, usually right there.
  static constexpr int kQBuckets = 1024;
  int shift = 0;
  std::array<std::uint8_t, kQBuckets> first_hi{}, last_lo{};
};
/// The windows of the lines of the state, with the derived fields.
LineWindows line_windows(const SearchState& S) noexcept;
/// The derived fields (monotone, ordered, the buckets) from N, lo and hi: for windows made
/// by hand.
void complete_line_windows(LineWindows& W) noexcept;

/// Index limits of one level-1 box: the number of values 0, 1, ... tried for each index in
/// stage 1 (…5) and stage 2 (…N); the cubic and monoclinic searches read them their own way.
struct IndexLimits {
  INTEGER HMAX5 = 0, HMAXN = 0, KMAX5 = 0, KMAXN = 0, LMAX5 = 0, LMAXN = 0;
};

using LineFlags = Arr1<INTEGER, kMaxLines>;

// Each test returns whether at most K = W.max_unindexed lines are left unindexed, and sets
// IND(i) = +1 for the lines found indexed and -1 for the others. With K = 0 (the classic
// test) stage 1 takes the small limits and every line must be indexed. With K > 0 stage 1
// takes the limits of stage 2, so that a line counts as unindexed only when no reflection
// within the limits of the final indexing reaches it. A test stops once every line left is
// indexed, and once more than K lines can no longer be indexed (a stage that fails leaves
// lines 6..N at -1, stage 1 that fails leaves them all): the verdict is that of the whole
// enumeration, and a line at +1 is one that the whole enumeration indexes. A box that passes
// has IND(i) = -1 exactly for the lines that no reflection of the box reaches.

/// Cubic: M = h² + k² + l², h = 1..limit, h >= k >= l >= 0.
bool CUDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            LineFlags& IND) noexcept;

/// Tetragonal (KTH <= 0: h² + k²) or hexagonal (KTH > 0: h² + hk + k², the 4/3 in the a
/// bounds) with l²·c term; h = 0..limit-1, k = 0..h, l = 0..limit-1.
bool TEDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            INTEGER IQCMAX, INTEGER IQCMIN, INTEGER KTH, LineFlags& IND) noexcept;

/// Orthorhombic: h²/a² + k²/b² + l²/c², each index 0..limit-1.
bool ORDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            INTEGER IQBMAX, INTEGER IQBMIN, INTEGER IQCMAX, INTEGER IQCMIN,
            LineFlags& IND) noexcept;

/// Monoclinic: h²A* + k²B* + l²C* - hlE with E <= 0; h, k = 0..limit-1, l = -limit..+limit.
/// Each pair of bounds smallest first; IEMAX is the E nearest to 0.
bool MODHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMIN, INTEGER IQAMAX,
            INTEGER IQCMIN, INTEGER IQCMAX, INTEGER IEMAX, INTEGER IEMIN, INTEGER IQBMIN,
            INTEGER IQBMAX, LineFlags& IND) noexcept;

}  // namespace gridex
