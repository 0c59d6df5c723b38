// The four interval tests.
//
// The plain enumeration: loops run in the order the reflections are enumerated (last index
// innermost, each ascending); the early exits rely on Q growing with the innermost index. A
// line once indexed stays indexed, so a stage may end as soon as every line it examines is
// indexed: the lines' flags can no longer change. The flags of a stage are kept as bits.
//
// The fast paths of the orthorhombic and monoclinic tests, taken with ordered windows
// (LineWindows::ordered) and bounds of the usual signs. There each exit of the plain
// enumeration is exact: it leaves out only reflections that reach no line of the stage, so
// the verdict is that of the whole enumeration and does not depend on the order in which the
// reflections are visited, nor on which of them are left out for reaching no line that is
// still open. The fast paths leave out more:
//   - a reflection is tested only when its range can still meet an open line (QL <= the top
//     of the highest open window, QU >= the bottom of the lowest), and a row or an h ends as
//     soon as its lowest QL passes that top;
//   - a stage fails as soon as a lower bound of QL over every reflection still to come passes
//     the top of the lowest open window: that line can no longer be indexed;
//   - the lines a range meets come from two bucket tables of Q, not from a scan of the lines.
// The verdicts are those of the plain enumeration; a line flagged +1 is one that some
// reflection of the box reaches, but the fast paths may stop with fewer lines flagged.
//
// Unindexed lines. A box may leave up to K = W.max_unindexed lines unindexed. Each stage has
// a budget: K for stage 1, what stage 1 left of it for stage 2. Where a bound shows that no
// reflection still to come can reach the lowest open line (the exits above that failed the
// stage), that line is given up instead, and the next lowest is tried against the same bound;
// the stage fails once it has given up more lines than its budget, and ends once no line is
// left open. The verdict stays that of the whole enumeration: a line is given up only when no
// reflection to come reaches it, and lines still open when the enumeration ends are reached
// by none of it (every reflection left out reaches no open line), so the lines counted
// unindexed are exactly those no reflection reaches, and a box fails only with more than K of
// them. No cell with at most K unindexed lines is lost at any level: the Q range of a
// reflection over a sub-box lies inside its range over the parent box, so a line that no
// reflection reaches in a box is reached in none of its sub-boxes, and the index limits of
// level 1 hold for every sub-box. Stage 1 may fail only on lines that no reflection within
// the limits of stage 2 (those of the final indexing) reaches: with K > 0 it enumerates with
// those limits (the exits on Q keep the extra reflections, all above line 5 but at the edges,
// cheap), since a line of 1 to 5 missed with the small limits may be reached with the larger
// ones, and counting it against the budget could lose a cell that the final indexing hands
// over. With K = 0 the test is the classic one, small limits and all.
#include "search/interval.hpp"
#include "search/line_sets.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace gridex {
namespace {

using line_sets::bits;
using line_sets::i64;
using line_sets::lines_met;
using line_sets::u64;

constexpr i64 kNoBound = std::numeric_limits<i64>::max();

// The number of lines in `set` if at most `most`, else most + 1: a budget needs no more, and
// std::popcount is a library call on the baseline x86-64 target.
constexpr int count_upto(u64 set, int most) noexcept {
  int n = 0;
  for (; set != 0 && n <= most; set &= set - 1) ++n;
  return n;
}

// ---- The plain enumeration ----------------------------------------------------------------

// The lines first..last of one stage: those it still wants (all but the lines given up) and
// those indexed so far. With kBudget, at most `budget` lines may stay unindexed; without
// (K = 0), none, and the first line given up ends the stage.
template <bool kBudget>
class Stage {
 public:
  Stage(const LineWindows& W, int first, int last, int budget) noexcept
      : lo_(W.lo.data()),
        hi_(W.hi.data()),
        first_(first),
        last_(last),
        budget_(budget),
        want_(bits(first, last)),
        monotone_(W.monotone) {}

  // Line test of the stage's open lines (wanted, not yet indexed), for [QL, QU]; true once
  // none is left. With monotone windows the first line above the range ends the scan.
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
  // Every reflection still to come has QL >= low: the lowest open lines whose windows end
  // below it are given up, one after the other. True when that ends the stage: more lines
  // given up than the budget, or none left open. (The stage has an open line.)
  bool give_up(i64 low) noexcept {
    if (low <= hi_[std::countr_zero(want_ & ~got_)]) return false;
    if constexpr (kBudget) {
      do {
        want_ &= ~(want_ & ~got_ & (~(want_ & ~got_) + 1));  // the lowest open line
        if (++given_up_ > budget_) return true;
      } while (want_ != got_ && low > hi_[std::countr_zero(want_ & ~got_)]);
      return want_ == got_;
    }
    return true;
  }
  // Lines unindexed once the enumeration is over (given up, or reached by no reflection):
  // their number if within the budget, more than the budget otherwise.
  int unindexed() const noexcept {
    if constexpr (kBudget) return count_upto(bits(first_, last_) & ~got_, budget_);
    return got_ == want_ ? 0 : 1;
  }
  void publish(LineFlags& IND) const noexcept {
    for (int i = first_; i <= last_; ++i) IND(i) = (got_ >> i) & 1 ? 1 : -1;
  }

 private:
  const i64* lo_;
  const i64* hi_;
  int first_, last_, budget_, given_up_ = 0;
  u64 want_, got_ = 0;
  bool monotone_;
};

// The two stages around one enumeration: enumerate(stage, limits, hi_exit, lo_skip) marks
// the lines of the stage, with the index limits of stage 1 (limits = 1) or of stage 2
// (limits = 2); IND is written once at the end. K = 0 is instantiated apart (kBudget false).
template <bool kBudget, class Enumerate>
bool two_stages_of(const LineWindows& W, LineFlags& IND, Enumerate& enumerate) noexcept {
  const int N = W.N, K = kBudget ? W.max_unindexed : 0;
  Stage<kBudget> s1(W, 1, 5, K);
  enumerate(s1, kBudget ? 2 : 1, W.hi[5], W.lo[1]);
  s1.publish(IND);
  const int left = K - s1.unindexed();  // the budget of stage 2
  if (left < 0) {
    for (int i = 6; i <= N; ++i) IND(i) = -1;
    return false;
  }
  if (N <= 5) return true;
  Stage<kBudget> s2(W, 6, N, left);
  enumerate(s2, 2, W.hi[static_cast<std::size_t>(N)], W.lo[6]);
  s2.publish(IND);
  return s2.unindexed() <= left;
}

template <class Enumerate>
bool two_stages(const LineWindows& W, LineFlags& IND, Enumerate&& enumerate) noexcept {
  return W.max_unindexed > 0 ? two_stages_of<true>(W, IND, enumerate)
                             : two_stages_of<false>(W, IND, enumerate);
}

// ---- Fast paths ---------------------------------------------------------------------------

// The open lines of one stage of a fast test, the three window ends that bound what can
// still be indexed, and the lines given up: with kBudget at most `budget` of them, without
// (K = 0) none, the first line lost ending the stage.
template <bool kBudget>
struct OpenLines {
  const LineWindows& W;
  u64 open;
  i64 bottom;  // lo of the lowest open line
  i64 low_hi;  // hi of the lowest open line
  i64 top;     // hi of the highest open line
  u64 given_up = 0;
  int given_up_count = 0, budget;

  OpenLines(const LineWindows& w, int first, int last, int budget_) noexcept
      : W(w),
        open(bits(first, last)),
        bottom(w.lo[static_cast<std::size_t>(first)]),
        low_hi(w.hi[static_cast<std::size_t>(first)]),
        top(w.hi[static_cast<std::size_t>(last)]),
        budget(budget_) {}

  // Line test of one reflection with QL <= top and QU >= bottom; true once every line is
  // indexed. (Whether a range meets an open line is hard to predict: the ends are formed
  // again whether or not it did.)
  bool mark(i64 QL, i64 QU) noexcept {
    open &= ~lines_met(W, QL, QU);
    if (open == 0) return true;
    const auto i = static_cast<std::size_t>(std::countr_zero(open));
    bottom = W.lo[i];
    low_hi = W.hi[i];
    top = W.hi[static_cast<std::size_t>(63 - std::countl_zero(open))];
    return false;
  }
  // The same when the range may lie outside the open windows.
  bool visit(i64 QL, i64 QU) noexcept { return QL <= top && QU >= bottom && mark(QL, QU); }
  // Every reflection still to come, in this h with QL >= `low` and in the later h with
  // QL >= `later`, lies above the lowest open window: that line can no longer be indexed.
  bool lost(i64 low, i64 later) const noexcept { return low > low_hi && later > low_hi; }
  // After lost(low, later): gives up the lowest open line, and the next ones as long as the
  // same bounds pass their windows. True when that ends the stage: more lines given up than
  // the budget, or none left open. (The highest open line stays the same until then.)
  bool give_up(i64 low, i64 later) noexcept {
    if constexpr (kBudget) {
      const i64 bound = std::min(low, later);
      do {
        given_up |= open & (~open + 1);
        open &= open - 1;
        if (open == 0 || ++given_up_count > budget) return true;
        const auto i = static_cast<std::size_t>(std::countr_zero(open));
        bottom = W.lo[i];
        low_hi = W.hi[i];
      } while (bound > low_hi);
      return false;
    }
    return true;
  }
  // The lines of the stage left unindexed when it ends, and when it is complete.
  u64 unindexed() const noexcept { return kBudget ? open | given_up : open; }
  u64 complete() const noexcept { return kBudget ? given_up : 0; }
};

// IND(first..last) = -1, four lines at a time: the last four are written again when the
// count is not a multiple of four.
inline void unset(LineFlags& IND, int first, int last) noexcept {
  static constexpr std::array<INTEGER, 4> kUnset{-1, -1, -1, -1};
  if (last - first < 3) {
    for (int i = first; i <= last; ++i) IND(i) = -1;
    return;
  }
  for (int i = first; i + 3 <= last; i += 4) std::memcpy(&IND(i), kUnset.data(), sizeof(kUnset));
  std::memcpy(&IND(last - 3), kUnset.data(), sizeof(kUnset));
}

// Index limits in 0 .. 1023, for the fast paths.
inline bool small_limits(const IndexLimits& lim) noexcept {
  const auto u = [](INTEGER x) { return static_cast<std::uint32_t>(x); };
  return (u(lim.HMAX5) | u(lim.HMAXN) | u(lim.KMAX5) | u(lim.KMAXN) | u(lim.LMAX5) | u(lim.LMAXN)) <
         1024;
}

// IND(1..N), N >= 4, from the bits of the lines left open: -1 open, +1 indexed. Four lines
// at a time: the last four are written again when N is not a multiple of four.
void publish_open(LineFlags& IND, u64 open, int N) noexcept {
  static constexpr auto kFlags = [] {
    std::array<std::array<INTEGER, 4>, 16> t{};
    for (unsigned b = 0; b < 16; ++b) {
      for (unsigned j = 0; j < 4; ++j) t[b][j] = (b >> j) & 1 ? -1 : 1;
    }
    return t;
  }();
  for (int i = 1; i + 3 <= N; i += 4) {
    std::memcpy(&IND(i), kFlags[(open >> i) & 15].data(), sizeof(kFlags[0]));
  }
  std::memcpy(&IND(N - 3), kFlags[(open >> (N - 3)) & 15].data(), sizeof(kFlags[0]));
}

// Both stages of a fast test: stage(first, budgeted, last, h, k, l limits, budget) returns
// the lines of the stage left unindexed, 0 when it is complete. With K > 0 stage 1 takes the
// limits of stage 2 (see the top of the file). K = 0 is instantiated apart (kBudget false), so
// that the classic test keeps code of its own, with nothing of the budget in its loops.
template <bool kBudget, class StageFn>
bool fast_two_stages(const LineWindows& W, const IndexLimits& lim, LineFlags& IND,
                     StageFn& stage) noexcept {
  const int N = W.N, K = kBudget ? W.max_unindexed : 0;
  constexpr std::integral_constant<bool, kBudget> budgeted{};
  u64 open = stage(std::integral_constant<int, 1>{}, budgeted, 5, kBudget ? lim.HMAXN : lim.HMAX5,
                   kBudget ? lim.KMAXN : lim.KMAX5, kBudget ? lim.LMAXN : lim.LMAX5, K);
  const int left = K - count_upto(open, K);  // the budget of stage 2
  if (left < 0) {
    publish_open(IND, open, 5);
    unset(IND, 6, N);  // a stage 1 that fails leaves lines 6..N unindexed
    return false;
  }
  if (N > 5) {
    open |=
        stage(std::integral_constant<int, 6>{}, budgeted, N, lim.HMAXN, lim.KMAXN, lim.LMAXN, left);
  }
  publish_open(IND, open, N);
  return count_upto(open, K) <= K;
}

// One stage of the fast orthorhombic test, lines kFirst..last. Every form is >= 0: QL grows
// with each index, and is at least h²·A over an h and the later ones, kl over a row and the
// later k of its h.
template <int kFirst, bool kBudget>
u64 ortho_stage(const LineWindows& W, int last, i64 hmax, i64 kmax, i64 lmax, int budget, i64 A,
                i64 AU, i64 B, i64 BU, i64 C, i64 CU) noexcept {
  OpenLines<kBudget> st(W, kFirst, last, budget);
  for (i64 h = 0; h < hmax; ++h) {
    const i64 hl = h * h * A, hu = h * h * AU;
    if (hl > st.low_hi && st.give_up(hl, hl)) break;  // QL >= h²·A from here on
    const i64 later = h + 1 < hmax ? (h + 1) * (h + 1) * A : kNoBound;
    // Rows k = 0, 1, ...: kl = hl + k²·B and ku = hu + k²·BU step by (2k + 1)·B; in a row
    // QL = kl + l²·C and QU = ku + l²·CU step by (2l + 1)·C.
    for (i64 k = 0, kl = hl, ku = hu, dl = B, du = BU; k < kmax;
         ++k, kl += dl, ku += du, dl += 2 * B, du += 2 * BU) {
      if (kl > st.top) break;
      if (st.lost(kl, later) && st.give_up(kl, later)) return st.unindexed();
      for (i64 l = 0, QL = kl, QU = ku, dL = C, dU = CU; l < lmax;
           ++l, QL += dL, QU += dU, dL += 2 * C, dU += 2 * CU) {
        if (QL > st.top) break;
        if (QU >= st.bottom && st.mark(QL, QU)) return st.complete();
      }
    }
  }
  return st.unindexed();
}

// The monoclinic form of one box. With l = ±m, m >= 0:
//   QL(+m) = kl + m²·C + m·h·ep      QU(+m) = ku + m²·CU + m·h·en
//   QL(-m) = kl + m²·C - m·h·en      QU(-m) = ku + m²·CU - m·h·ep
// where kl = h²·A + k²·B, ku = h²·AU + k²·BU, en = -IEMIN >= 0 and ep = -IEMAX >= 0. QL(+m)
// grows with m; QL(-m) is convex in m. Every reflection of an h has
//   QL >= h²·A - h²·en²/(4·C) >= h²·hb,  hb = A - ceil(en² / (4·C)),
// a bound that grows with h when hb > 0 (a positive form) and never passes anything when
// hb <= 0.
struct MonoForm {
  i64 A, AU, B, BU, C, CU, en, ep, hb;
};

// The fast path applies when every exit of the plain enumeration is exact and every
// product of the fast path stays far inside 64 bits: each bound at most 2^30, the index
// limits below 1024, ceil(en² / (4·C)) below 2^40.
bool mono_form(INTEGER IQAMIN, INTEGER IQAMAX, INTEGER IQCMIN, INTEGER IQCMAX, INTEGER IEMAX,
               INTEGER IEMIN, INTEGER IQBMIN, INTEGER IQBMAX, MonoForm& f) noexcept {
  // Every bound in 0 .. 2^30 (IQCMIN from 1): a negative one turns into a huge unsigned.
  const auto u = [](i64 x) { return static_cast<u64>(x); };
  if ((u(IQAMIN) | u(IQBMIN) | u(IQAMAX) | u(IQBMAX) | u(IQCMAX) | u(-i64{IEMIN}) | u(-i64{IEMAX}) |
       u(i64{IQCMIN} - 1)) >= u(i64{1} << 30)) {
    return false;
  }
  f.A = IQAMIN;
  f.AU = IQAMAX;
  f.B = IQBMIN;
  f.BU = IQBMAX;
  f.C = IQCMIN;
  f.CU = IQCMAX;
  f.en = -i64{IEMIN};
  f.ep = -i64{IEMAX};
  // dq = ceil(en² / c4) from a double quotient made exact: a 64-bit division is slow.
  const i64 c4 = 4 * f.C, e2 = f.en * f.en;
  i64 dq = static_cast<i64>(static_cast<double>(e2) / static_cast<double>(c4));
  while (dq * c4 < e2) ++dq;
  while ((dq - 1) * c4 >= e2) --dq;
  f.hb = f.A - dq;
  return dq < (i64{1} << 40);
}

// One stage of the fast monoclinic test, lines kFirst..last, the rows of h = 0 first. For
// h = 0 the negative l give the ranges of the positive ones and are left out.
template <int kFirst, bool kBudget>
u64 mono_stage(const MonoForm& form, const LineWindows& W, int last, i64 hmax, i64 kmax, i64 lmax,
               int budget) noexcept {
  const MonoForm f = form;  // a copy the compiler can keep in registers
  OpenLines<kBudget> st(W, kFirst, last, budget);
  if (hmax <= 0) return st.open;
  const i64 C2 = 2 * f.C, CU2 = 2 * f.CU, B2 = 2 * f.B, BU2 = 2 * f.BU;
  // l = 0, 1, ... of one row, as long as QL (which grows with l) stays below the top; true
  // once the stage is complete.
  const auto positive = [&](i64 kl, i64 ku, i64 xn, i64 xp) {
    if (st.visit(kl, ku)) return true;
    i64 QL = kl, QU = ku, dL = f.C + xp, dU = f.CU + xn;
    for (i64 m = 1; m <= lmax; ++m) {
      QL += dL;
      if (QL > st.top) break;
      QU += dU;
      if (QU >= st.bottom && st.mark(QL, QU)) return true;
      dL += C2;
      dU += CU2;
    }
    return false;
  };
  // A lower bound of QL over every h after h.
  const auto later = [&](i64 h) { return h + 1 < hmax ? (h + 1) * (h + 1) * f.hb : kNoBound; };
  // Rows k = 0, 1, ...: kl = hl + k²·B and ku = hu + k²·BU step by (2k + 1)·B.
  i64 next = later(0);
  for (i64 k = 0, kl = 0, ku = 0, dl = f.B, du = f.BU; k < kmax;
       ++k, kl += dl, ku += du, dl += B2, du += BU2) {
    if (kl > st.top) break;  // kl is the lowest QL of the row and of the later k
    if (st.lost(kl, next) && st.give_up(kl, next)) return st.unindexed();
    if (positive(kl, ku, 0, 0)) return st.complete();
  }
  // The lowest QL - kl of a row of h is g = min(0, C·m² - h·en·m over m = 1..lmax), taken at
  // m0, which only moves up as h grows.
  i64 m0 = 1;
  for (i64 h = 1; h < hmax; ++h) {
    const i64 floor = h * h * f.hb;  // the lowest QL of this h and of the later ones
    if (floor > st.low_hi && st.give_up(floor, floor)) break;
    next = later(h);
    const i64 hl = h * h * f.A, hu = h * h * f.AU, xn = h * f.en, xp = h * f.ep;
    while (m0 < lmax && f.C * (2 * m0 + 1) < xn) ++m0;
    const i64 g = std::min(i64{0}, (f.C * m0 - xn) * m0);
    for (i64 k = 0, kl = hl, ku = hu, dl = f.B, du = f.BU; k < kmax;
         ++k, kl += dl, ku += du, dl += B2, du += BU2) {
      const i64 low = kl + g;  // the lowest QL of the row and of the later k
      if (low > st.top) break;
      if (st.lost(low, next) && st.give_up(low, next)) return st.unindexed();
      if (positive(kl, ku, xn, xp)) return st.complete();
      // l = -1, -2, ...: QL goes down, then up.
      i64 QL = kl, QU = ku, dL = f.C - xn, dU = f.CU - xp;
      for (i64 m = 1; m <= lmax; ++m) {
        QL += dL;
        QU += dU;
        if (QL > st.top) {
          if (dL + C2 >= 0) break;  // the next steps go up
        } else if (QU >= st.bottom && st.mark(QL, QU)) {
          return st.complete();
        }
        dL += C2;
        dU += CU2;
      }
    }
  }
  return st.unindexed();
}

}  // namespace

LineWindows line_windows(const SearchState& S) noexcept {
  LineWindows W;
  W.N = S.NRAIES;
  W.max_unindexed = S.max_unindexed;
  for (int i = 1; i <= S.NRAIES; ++i) {
    const auto u = static_cast<std::size_t>(i);
    W.lo[u] = i64{S.IQOBS(i)} - S.IERRQ(i);
    W.hi[u] = i64{S.IQOBS(i)} + S.IERRQ(i);
  }
  complete_line_windows(W);
  return W;
}

void complete_line_windows(LineWindows& W) noexcept {
  const int N = W.N;
  W.monotone = true;
  for (std::size_t u = 2; u <= static_cast<std::size_t>(N); ++u) {
    if (W.lo[u] < W.lo[u - 1] || W.hi[u] < W.hi[u - 1]) W.monotone = false;
  }
  W.ordered = W.monotone && N >= 5 && N <= kMaxLines && W.lo[1] >= 0 && W.hi[1] >= 0;
  if (!W.ordered) return;
  // Buckets wide enough for the last window to end below the last bucket.
  const auto nb = LineWindows::kQBuckets;
  const auto uN = static_cast<std::size_t>(N);
  int s = 0;
  while ((W.hi[uN] >> s) >= nb - 1) ++s;
  W.shift = s;
  const auto unb = static_cast<std::size_t>(nb);
  const auto bucket = [&](i64 q) {  // q >= 0
    return static_cast<std::size_t>(std::min(q >> s, i64{nb - 1}));
  };
  const auto line = [](std::size_t i) { return static_cast<std::uint8_t>(i); };
  // first_hi: line i for the buckets that start in (hi(i - 1), hi(i)], N + 1 above hi(N).
  std::uint8_t* const fh = W.first_hi.data();
  std::size_t j = 0;
  for (std::size_t i = 1; i <= uN; ++i) {
    const std::size_t upto = bucket(W.hi[i]) + 1;
    if (upto > j) {
      std::fill(fh + j, fh + upto, line(i));
      j = upto;
    }
  }
  std::fill(fh + j, fh + unb, line(uN + 1));
  // last_lo: line i - 1 for the buckets below that of lo(i) not given to an earlier line;
  // every line for the last bucket.
  std::uint8_t* const ll = W.last_lo.data();
  j = 0;
  for (std::size_t i = 1; i <= uN; ++i) {
    const std::size_t from = bucket(W.lo[i]);
    if (from > j) {
      std::fill(ll + j, ll + from, line(i - 1));
      j = from;
    }
  }
  std::fill(ll + j, ll + unb, line(uN));
}

bool CUDHKL(const LineWindows& W, const IndexLimits& lim, INTEGER IQAMAX, INTEGER IQAMIN,
            LineFlags& IND) noexcept {
  return two_stages(W, IND, [&](auto& st, int limits, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = limits == 1 ? lim.HMAX5 : lim.HMAXN;
    for (i64 h = 1; h <= hmax; ++h) {
      // Every later reflection has QL >= h²·IQAMIN: the open lines below it are given up.
      if (st.give_up(h * h * IQAMIN)) return;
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
  return two_stages(W, IND, [&](auto& st, int limits, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = limits == 1 ? lim.HMAX5 : lim.HMAXN,
              lmax = limits == 1 ? lim.LMAX5 : lim.LMAXN;
    for (i64 h = 0; h < hmax; ++h) {
      if (st.give_up(h * h * IQAMIN)) return;  // QL >= h²·IQAMIN from here on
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
  // Fast path: every bound in 0 .. 2^30 - 1 (a negative one turns into a huge unsigned).
  const auto u = [](i64 x) { return static_cast<u64>(x); };
  if (W.ordered && small_limits(lim) &&
      (u(IQAMAX) | u(IQAMIN) | u(IQBMAX) | u(IQBMIN) | u(IQCMAX) | u(IQCMIN)) < u(i64{1} << 30)) {
    const auto stage = [&](auto first, auto budgeted, int last, i64 hm, i64 km, i64 lm,
                           int budget) {
      return ortho_stage<decltype(first)::value, decltype(budgeted)::value>(
          W, last, hm, km, lm, budget, IQAMIN, IQAMAX, IQBMIN, IQBMAX, IQCMIN, IQCMAX);
    };
    return W.max_unindexed > 0 ? fast_two_stages<true>(W, lim, IND, stage)
                               : fast_two_stages<false>(W, lim, IND, stage);
  }
  return two_stages(W, IND, [&](auto& st, int limits, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = limits == 1 ? lim.HMAX5 : lim.HMAXN,
              kmax = limits == 1 ? lim.KMAX5 : lim.KMAXN,
              lmax = limits == 1 ? lim.LMAX5 : lim.LMAXN;
    for (i64 h = 0; h < hmax; ++h) {
      const i64 hl = h * h * IQAMIN, hu = h * h * IQAMAX;
      if (st.give_up(hl)) return;  // QL >= h²·IQAMIN from here on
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
  MonoForm f;
  if (W.ordered && small_limits(lim) &&
      mono_form(IQAMIN, IQAMAX, IQCMIN, IQCMAX, IEMAX, IEMIN, IQBMIN, IQBMAX, f)) {
    const auto stage = [&](auto first, auto budgeted, int last, i64 hm, i64 km, i64 lm,
                           int budget) {
      return mono_stage<decltype(first)::value, decltype(budgeted)::value>(f, W, last, hm, km, lm,
                                                                           budget);
    };
    return W.max_unindexed > 0 ? fast_two_stages<true>(W, lim, IND, stage)
                               : fast_two_stages<false>(W, lim, IND, stage);
  }
  // A lower bound of QL over every k and l for one h: with e = |IEMIN| >= |IEMAX|,
  //   QL >= h²·IQAMIN + l²·IQCMIN - h·|l|·e >= h²·(4·IQAMIN·IQCMIN - e²) / (4·IQCMIN),
  // which grows with h when the form is positive. Once it passes the window of the lowest
  // open line, no later reflection of the stage can index that line: it is given up, as it
  // would stay unindexed after the whole enumeration.
  // (Taken only with the bounds below 2^30, so that every product stays exact in 64 bits.)
  constexpr i64 kSmall = i64{1} << 30;
  const i64 e = -i64{IEMIN};
  const bool small = IQAMIN < kSmall && IQCMIN < kSmall && e < kSmall;
  const i64 c4 = 4 * i64{IQCMIN};
  const i64 num = small ? c4 * IQAMIN - e * e : 0;
  const bool bounded = small && IQCMIN > 0 && IEMIN <= 0 && IEMAX <= 0 && num > 0;
  return two_stages(W, IND, [&](auto& st, int limits, i64 hi_exit, i64 lo_skip) {
    const i64 hmax = limits == 1 ? lim.HMAX5 : lim.HMAXN,
              kmax = limits == 1 ? lim.KMAX5 : lim.KMAXN,
              lmax = limits == 1 ? lim.LMAX5 : lim.LMAXN;
    for (i64 h = 0; h < hmax; ++h) {
      if (bounded && h > 0 && st.give_up((h * h) * (num / c4))) return;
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
