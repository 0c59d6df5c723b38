#pragma once
// The dichotomy scheme shared by the searches. A search supplies its own level-1 scan (its
// pruning rules differ) and a walker type for levels 2 to 7, derived from Walker and meeting
// the concept SearchWalker below.
//
// Halves are visited lower first, in the parameter order, depth first. Edges come from the
// parent's lower edge by p1 = parent p1 + (m - 1)·s, p2 = p1 + s, never by repeated addition.
//
// A walker runs in one of two modes. Walking for real, it keeps the exclusion reference as
// the search does and at level 7 indexes and hands over through the state. Speculating (for
// the parallel scan), it touches no shared state: it starts from the reference a search call
// starts from, records the level-7 boxes that reach the final indexing, and, up to the first
// of them, the lower edges of every box whose outcome an exclusion would have changed (boxes
// accepted, and boxes that left their half-loop on the volume), or that a box was excluded by
// the starting reference itself. Replayed in scan order with
// the true reference, a speculation whose recorded edges are all outside the exclusion
// distance is exactly what walking for real would have done.

#include <algorithm>
#include <array>
#include <concepts>
#include <vector>

#include "records/writer.hpp"
#include "search/context.hpp"
#include "search/interval.hpp"
#include "search/numeric.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// The last cell found, the reference of the exclusion test: edges (Å) and, for the
/// monoclinic search, the angle (radians). The triclinic search keeps there its six
/// reciprocal parameters A, B, C, D, E, F, in steps of its level 7 (BETSOL unused).
struct Ref {
  REAL A = 0, B = 0, C = 0, BETSOL = 0;
  REAL D = 0, E = 0, F = 0;
  bool operator==(const Ref&) const = default;
};

/// The per-call part common to every search: the state, the windows of the lines, records.
/// Walkers read it; only the thread that replays the scan writes through it.
struct SearchCall {
  SearchState& S;
  SearchContext& ctx;
  const LineWindows W;
  std::array<INTEGER, 8> NITER{};  // NITER(1..7) of the call, index 0 unused

  SearchCall(SearchState& s, SearchContext& c) noexcept : S(s), ctx(c), W(line_windows(s)) {}

  /// Hands the cell of the state over, takes the new ceiling, writes the separator
  /// ('0', 50X, 9('-')/).
  void hand_over(CrystalSystem system, INTEGER NPARAM, INTEGER NCALC) const;
  /// At the end of the call: the seven counts.
  void counts() const;
};

/// What a speculative walk of one level-1 box found.
template <class Box, int P>
struct Findings {
  bool accepted = false;                    // the level-1 test passed
  std::array<INTEGER, 8> NITER{};           // boxes accepted below it, by level (level 1 included)
  std::vector<Box> finals;                  // level-7 boxes that reached the final indexing
  std::vector<std::array<REAL, P>> guards;  // lower edges that an exclusion could change
  // Their bounding box, when there are some: of every such edge, kept or not.
  std::array<REAL, P> guards_min{}, guards_max{};
  // Valid only from the reference the speculation started from: a box excluded by that
  // reference.
  bool guards_full = false;
  // More edges than kMaxGuards: those beyond it are only in the bounding box.
  bool guards_overflow = false;

  static constexpr std::size_t kMaxGuards = 4096;
  void clear() noexcept {
    accepted = false;
    NITER.fill(0);
    finals.clear();
    guards.clear();
    guards_full = false;
    guards_overflow = false;
  }
};

/// The state every walker carries; a speculating walker owns all of it. Each walker is on
/// cache lines of its own: the replaying thread writes its walker while workers run beside it.
template <class BoxT, int NP>
struct alignas(64) Walker {
  using Box = BoxT;
  static constexpr int P = NP;

  const SearchCall& call;
  // Copies of what the walk reads of the call: a walker never reads the state, which the
  // replaying thread keeps writing (a cache line shared with it would slow every worker).
  const LineWindows W;
  const std::array<REAL, 8> PAS;  // the length step of level 1..7: PAS0 .. PAS6
  const REAL ECHEL, VOLMIN, VOLMAX;
  IndexLimits lim{};                // limits of the level-1 box being walked
  LineFlags IND{};                  // result of the last interval test
  std::array<INTEGER, 8> NITER{};   // boxes accepted, by level
  Ref ref{};                        // the exclusion reference
  Findings<Box, P>* rec = nullptr;  // speculating: where the findings go
  bool guarding = true;             // speculating: no level-7 box indexed yet
  const std::atomic<bool>* stop;    // the search's stop request, or none

  explicit Walker(const SearchCall& c) noexcept
      : call(c),
        W(c.W),
        PAS{0, c.S.PAS0, c.S.PAS1, c.S.PAS2, c.S.PAS3, c.S.PAS4, c.S.PAS5, c.S.PAS6},
        ECHEL(c.S.ECHEL),
        VOLMIN(c.S.VOLMIN),
        VOLMAX(c.S.VOLMAX),
        stop(c.ctx.options.stop) {}

  REAL length_step(int level) const noexcept { return PAS[static_cast<std::size_t>(level)]; }

  // A box skipped as excluded by the reference a speculation started from: from any other
  // reference the walk may differ in ways no recorded edge can tell.
  void excluded_here() noexcept {
    if (rec != nullptr && guarding) rec->guards_full = true;
  }

  void guard(const Box& b) {
    if (rec == nullptr || !guarding) return;
    std::array<REAL, P> e;
    for (int p = 0; p < P; ++p) e[static_cast<std::size_t>(p)] = b.lo[p];
    if (rec->guards.empty()) {
      rec->guards_min = rec->guards_max = e;
    } else {
      for (std::size_t p = 0; p < static_cast<std::size_t>(P); ++p) {
        rec->guards_min[p] = std::min(rec->guards_min[p], e[p]);
        rec->guards_max[p] = std::max(rec->guards_max[p], e[p]);
      }
    }
    if (rec->guards.size() >= Findings<Box, P>::kMaxGuards) {
      rec->guards_overflow = true;
      return;
    }
    rec->guards.push_back(e);
  }
};

/// What a search's walker supplies to the scheme (besides what Walker holds):
///   P                        scanned parameters, outermost first; Box has lo[P], hi[P]
///   step(p, level)           step of parameter p at level 2..7
///   enter(p, box, level)     half of parameter p entered: form what depends on it; false
///                            leaves that half-loop
///   excluded(lo, ref)        lower edges within the exclusion distance of the last cell
///                            found: for each parameter, |lo[p] - reference_value(ref, p)|
///                            below a distance
///   reference_value(ref, p)  the value of the reference parameter p is compared with
///   vol_low(box), vol_high   smallest and largest volume of the box
///   prune(p, parent, box, level)  optional: after enter, true skips the half of parameter p
///                            just entered (the next half is still tried; the parameters
///                            after p are the parent's); only for halves that hold no box
///                            the test could accept, whatever the reference
///   inner_bounds(box, level) bounds of the innermost parameter
///   test(box)                the interval test (fills IND)
///   centre(box)              level 7: the cell at the centre of the box
///   final_index(box)         level 7: candidates and hand-over (state)
template <class W>
concept SearchWalker = std::derived_from<W, Walker<typename W::Box, W::P>> &&
    requires(W& w, const W& cw, typename W::Box& box, const typename W::Box& cbox, const Ref& r,
             const REAL* lo, int p, int level) {
  { cw.step(p, level) } -> std::convertible_to<REAL>;
  { cw.enter(p, box, level) } -> std::same_as<bool>;
  { cw.excluded(lo, r) } -> std::same_as<bool>;
  { cw.reference_value(r, p) } -> std::convertible_to<REAL>;
  { cw.vol_low(cbox) } -> std::convertible_to<REAL>;
  { cw.vol_high(cbox) } -> std::convertible_to<REAL>;
  cw.inner_bounds(box, level);
  { w.test(cbox) } -> std::same_as<bool>;
  { cw.centre(cbox) } -> std::same_as<Ref>;
  w.final_index(cbox);
};

template <SearchWalker Sys>
void accept_box(Sys& sys, const typename Sys::Box& box, int level);

/// Half-loops of levels 2..7 over parameters p..P-1 of `box`, children of `parent`.
template <SearchWalker Sys, int p>
void halves(Sys& sys, const typename Sys::Box& parent, typename Sys::Box& box, int level) {
  const REAL s = sys.step(p, level);
  for (int m = 1; m <= 2; ++m) {
    box.lo[p] = rf(dbl(parent.lo[p]) + (m - 1) * dbl(s));
    box.hi[p] = rf(dbl(box.lo[p]) + dbl(s));
    if (!sys.enter(p, box, level)) break;
    if constexpr (requires { sys.prune(p, parent, box, level); }) {
      if (sys.prune(p, parent, box, level)) continue;
    }
    if constexpr (p + 1 < Sys::P) {
      halves<Sys, p + 1>(sys, parent, box, level);
    } else {
      if (sys.excluded(box.lo, sys.ref)) {
        sys.excluded_here();
        continue;
      }
      // Smallest volume above VOLMAX: the upper half of this loop only grows.
      if (sys.vol_low(box) > sys.VOLMAX) {
        sys.guard(box);
        break;
      }
      if (sys.vol_high(box) < sys.VOLMIN) continue;
      sys.inner_bounds(box, level);
      if (!sys.test(box)) continue;
      sys.guard(box);
      accept_box(sys, box, level);
    }
  }
}

/// A box accepted at `level`: counted, then halved at once, or at level 7 indexed.
template <SearchWalker Sys>
void accept_box(Sys& sys, const typename Sys::Box& box, int level) {
  if (sys.stop != nullptr && sys.stop->load(std::memory_order_relaxed)) throw SearchStopped{};
  ++sys.NITER[static_cast<std::size_t>(level)];
  if (level < 7) {
    typename Sys::Box child = box;
    halves<Sys, 0>(sys, box, child, level + 1);
  } else if (sys.rec != nullptr) {
    sys.rec->finals.push_back(box);
    sys.ref = sys.centre(box);
    sys.guarding = false;
  } else {
    sys.ref = sys.centre(box);
    sys.final_index(box);
  }
}

/// Walks one accepted level-1 box for real.
template <SearchWalker Sys>
void walk(Sys& sys, const typename Sys::Box& box) {
  accept_box(sys, box, 1);
}

/// Speculates one level-1 box that passed the checks before its interval test: the test,
/// and when it passes the walk below it from the reference `start`.
template <SearchWalker Sys>
void speculate(Sys& sys, const typename Sys::Box& box, const Ref& start,
               Findings<typename Sys::Box, Sys::P>& out) {
  out.clear();
  sys.rec = &out;
  sys.ref = start;
  sys.guarding = true;
  sys.NITER.fill(0);
  try {
    out.accepted = sys.test(box);
    if (out.accepted) accept_box(sys, box, 1);
  } catch (const SearchStopped&) {
    // A stop request: the speculation ends here with nothing to replay, and the replaying
    // thread stops at its next box or segment. An exception out of a worker's fill would take
    // the scan's failure path, which a loaded run once left waiting for ever.
    out.clear();
  }
  out.NITER = sys.NITER;
  sys.rec = nullptr;
}

/// Whether a speculation made from the reference `start` holds for the true reference
/// `actual`: the same reference, or no recorded box within its exclusion distance. F is
/// Findings, or any view with the same members (the parallel scan keeps them in its own
/// arrays).
template <SearchWalker Sys, class F>
bool holds(const Sys& sys, const F& f, const Ref& start, const Ref& actual) {
  if (actual == start) return true;
  if (f.guards_full) return false;
  if (f.guards.empty()) return true;
  // The exclusion is a conjunction over the parameters of |edge - reference| below a
  // distance: no edge of the bounding box is nearer the reference, parameter by parameter,
  // than its point nearest the reference (and rounding keeps that order), so when that point
  // is not excluded no recorded edge is.
  std::array<REAL, Sys::P> nearest;
  for (std::size_t p = 0; p < static_cast<std::size_t>(Sys::P); ++p) {
    nearest[p] = std::clamp(sys.reference_value(actual, static_cast<int>(p)), f.guards_min[p],
                            f.guards_max[p]);
  }
  if (!sys.excluded(nearest.data(), actual)) return true;
  if (f.guards_overflow) return false;
  for (const auto& e : f.guards) {
    if (sys.excluded(e.data(), actual)) return false;
  }
  return true;
}

/// Replays a speculation for real: its counts, and the final indexing of its level-7 boxes.
template <SearchWalker Sys, class F>
void replay(Sys& sys, const F& f) {
  for (int n = 1; n <= 7; ++n)
    sys.NITER[static_cast<std::size_t>(n)] += f.NITER[static_cast<std::size_t>(n)];
  for (const auto& b : f.finals) {
    sys.ref = sys.centre(b);
    sys.final_index(b);
  }
}

/// The last n in 1..count with pred(n), for a predicate that holds up to some n and not after
/// it; 0 when it does not hold for 1. A search uses it to stop its coarse scan where the
/// smallest volume of every later box is above VOLMAX (those boxes are skipped one by one in
/// the scan as written, which with absurd edge limits would take practically for ever).
template <class Pred>
INTEGER last_true(INTEGER count, Pred&& pred) {
  if (count <= 0 || !pred(INTEGER{1})) return 0;
  INTEGER lo = 1, hi = count;  // pred(lo) holds
  while (lo < hi) {
    const INTEGER mid = lo + (hi - lo + 1) / 2;
    if (pred(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

/// First free slot among 1..usable of line i receives (q, h, k, l); a full line drops it.
inline void record_candidate(SearchState& S, int i, int usable, REAL q, REAL h, REAL k,
                             REAL l) noexcept {
  for (int j = 1; j <= usable; ++j) {
    if (S.QC(i, j) < 0.0f) {
      S.QC(i, j) = q;
      S.H(i, j) = h;
      S.K(i, j) = k;
      S.L(i, j) = l;
      return;
    }
  }
}

/// Clears candidates 1..slots of every line.
inline void clear_candidates(SearchState& S, int slots) noexcept {
  for (int i = 1; i <= S.NRAIES; ++i) {
    for (int j = 1; j <= slots; ++j) S.QC(i, j) = -1.0f;
  }
}

/// Whether at most K lines have no candidate (K = 0: every line has one). A line without
/// candidate keeps QC(i, 1) = -1.
inline bool few_unindexed(const SearchState& S, INTEGER K) noexcept {
  INTEGER without = 0;
  for (int i = 1; i <= S.NRAIES; ++i) {
    if (S.QC(i, 1) < 0.0f && ++without > K) return false;
  }
  return true;
}

}  // namespace gridex
