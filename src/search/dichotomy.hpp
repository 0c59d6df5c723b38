#pragma once
// The dichotomy scheme shared by the four searches. A search supplies its own level-1 scan
// (its pruning rules differ) and a System type for levels 2 to 7:
//
//   static constexpr int P;                    scanned parameters, outermost first
//   struct Box { REAL lo[P], hi[P]; ... };     edges of one box and what is formed from them
//   REAL step(int p, int level);               step of parameter p at level 2..7
//   bool enter(int p, Box&, int level);        half of parameter p entered: form what depends
//                                              on it; false leaves that half-loop
//   bool excluded(const Box&);                 within the exclusion distance of the last cell
//   REAL vol_low(const Box&), vol_high(...);   smallest and largest volume of the box
//   void inner_bounds(Box&, int level);        bounds of the innermost parameter
//   bool test(const Box&);                     the interval test (fills S.IND)
//   void final_index(const Box&);              level 7: candidates and hand-over
//
// Halves are visited lower first, in the parameter order, depth first. Edges come from the
// parent's lower edge by p1 = parent p1 + (m - 1)·s, p2 = p1 + s, never by repeated addition.

#include <array>

#include "records/writer.hpp"
#include "search/handover.hpp"
#include "search/interval.hpp"
#include "search/numeric.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// The per-call part common to every search: counts, windows, records.
struct SearchCall {
  SearchState& S;
  SearchContext& ctx;
  LineWindows W;
  IndexLimits lim;
  std::array<INTEGER, 8> NITER{};  // NITER(1..7), index 0 unused

  SearchCall(SearchState& s, SearchContext& c) noexcept : S(s), ctx(c), W(line_windows(s)) {}

  /// Step of the lengths at level 1..7: PAS0 .. PAS6.
  REAL length_step(int level) const noexcept;
  /// After each hand-over: ('0', 50X, 9('-')/).
  void separator();
  /// At the end of the call: the seven counts.
  void counts();
  /// Copies the index limits of the level-1 box into the state (HMAX5 .. LMAXN).
  void publish_limits() noexcept;
};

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

/// Whether every line has at least one candidate.
inline bool every_line_indexed(const SearchState& S) noexcept {
  for (int i = 1; i <= S.NRAIES; ++i) {
    if (S.QC(i, 1) < 0.0f) return false;
  }
  return true;
}

template <class Sys>
void accept_box(Sys& sys, const typename Sys::Box& box, int level);

/// Half-loops of levels 2..7 over parameters p..P-1 of `box`, children of `parent`.
template <class Sys, int p>
void halves(Sys& sys, const typename Sys::Box& parent, typename Sys::Box& box, int level) {
  const REAL s = sys.step(p, level);
  for (int m = 1; m <= 2; ++m) {
    box.lo[p] = rf(dbl(parent.lo[p]) + (m - 1) * dbl(s));
    box.hi[p] = rf(dbl(box.lo[p]) + dbl(s));
    if (!sys.enter(p, box, level)) break;
    if constexpr (p + 1 < Sys::P) {
      halves<Sys, p + 1>(sys, parent, box, level);
    } else {
      if (sys.excluded(box)) continue;
      // Smallest volume above VOLMAX: the upper half of this loop only grows.
      if (sys.vol_low(box) > sys.call.S.VOLMAX) break;
      if (sys.vol_high(box) < sys.call.S.VOLMIN) continue;
      sys.inner_bounds(box, level);
      if (!sys.test(box)) continue;
      accept_box(sys, box, level);
    }
  }
}

/// A box accepted at `level`: counted, then halved at once, or at level 7 indexed.
template <class Sys>
void accept_box(Sys& sys, const typename Sys::Box& box, int level) {
  ++sys.call.NITER[static_cast<std::size_t>(level)];
  if (level < 7) {
    typename Sys::Box child = box;
    halves<Sys, 0>(sys, box, child, level + 1);
  } else {
    sys.final_index(box);
  }
}

}  // namespace gridex
