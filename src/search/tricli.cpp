// TRICLI: the triclinic search over the six parameters of the reduced reciprocal cell.
//
// The parameters are those of the reciprocal metric, A = a*², B = b*², C = c*² and
// D = 2b*c* cos α*, E = 2a*c* cos β*, F = 2a*b* cos γ*, in which Q is linear: the interval
// test bounds Q over a box exactly (interval_tri.cpp). The scan covers the Niggli domain of
// the reciprocal cell (interval_tri.hpp), types I and II, so that each lattice is met once.
//
// Every box edge is a whole number of level-7 steps δ (a power of two, 1e-8 Å⁻²), held as a
// REAL: the walker's edges are exact integers below 2^24, and the integer bounds of a box are
// edge·δ, exact. Level 1 has the step 64δ, the six halvings lead to δ.
//
// The level-1 boxes are not listed one by one: there would be billions. The scan cuts the
// domain into a grid of roots, one segment each, and halves every root down to level-1
// boxes, one parameter at a time, testing each piece on the way: a piece whose test fails
// holds no level-1 box whose test passes (a box within a piece has narrower ranges of Q and
// no more reflections). The halved parameter is the one whose width, times the largest
// factor the index limits give it in Q (h² for A, kl for D, ...), is largest: the piece
// whose ranges of Q are widest along it. A level-1 box is listed only when, halved on in the
// same way with its own limits, some piece of level-2 size passes: otherwise no box of its
// walk could pass level 2, and the walk would find nothing (the counts of level 1 leave such
// boxes out). At levels 2 to 7 the walker halves all six parameters, as in every search, but
// tests within each half-loop: a half of one parameter, with the later parameters still at
// the parent's extent, is tested before its halves are tried.
//
// Volumes: V = 1/sqrt(det G*) does not grow along any one parameter, so the volume checks of
// levels 2 to 7 skip a half (as the domain checks do) rather than end the half-loop.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

#include "search/dichotomy.hpp"
#include "search/interval_tri.hpp"
#include "search/parallel.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

using i64 = std::int64_t;

constexpr int kP = 6;        // A, B, C, D, E, F
constexpr i64 kLevel1 = 64;  // the level-1 step, in level-7 steps
// Exclusion distance, in level-7 steps, for each parameter: four level-1 steps. A cell that
// indexes every line is surrounded by others that do, in a region a few windows wide along
// each parameter; with the step taken from the windows (TRICLI) this is four to eight
// half-widths of the narrowest window.
constexpr REAL kExclusion = 4 * kLevel1;
constexpr i64 kRoots = 128;          // roots along the longest of A, B, C at most
constexpr i64 kRootsD = 16;          // roots of D per type
constexpr i64 kAhead = kLevel1 / 2;  // a level-1 box is listed when a piece this wide passes

struct TriBox {
  REAL lo[kP]{}, hi[kP]{};  // A..F in level-7 steps
};

// A smallest volume rounded down to a REAL.
REAL volume_floor(double v) noexcept {
  if (!(v < static_cast<double>(std::numeric_limits<REAL>::max()))) {
    return std::numeric_limits<REAL>::max();
  }
  REAL r = rf(v);
  if (dbl(r) > v) r = std::nextafter(r, 0.0f);
  return r;
}

struct Tri : Walker<TriBox, kP> {
  i64 delta;  // level-7 step, 1e-8 Å⁻²
  TriFrame frame;
  INTEGER max_unindexed;

  Tri(const SearchCall& c, i64 d, const TriFrame& f, INTEGER k) noexcept
      : Walker(c), delta(d), frame(f), max_unindexed(k) {}

  TriBounds bounds(const Box& b) const noexcept {
    TriBounds g;
    for (std::size_t p = 0; p < kP; ++p) {
      g.lo[p] = static_cast<i64>(b.lo[p]) * delta;
      g.hi[p] = static_cast<i64>(b.hi[p]) * delta;
    }
    return g;
  }

  REAL step(int, int level) const noexcept { return static_cast<REAL>(kLevel1 >> (level - 1)); }
  bool enter(int, Box&, int) const noexcept { return true; }
  // The half of parameter p with the later ones at the parent's extent: outside the domain or
  // the volume range, or (before the last parameter, whose own test follows) failing the test.
  // Before the last parameter, also a half whose every box the exclusion test would skip, as
  // the walk would skip them one by one (excluded_here included).
  bool prune(int p, const Box& parent, const Box& box, int level) noexcept {
    if (p + 1 < kP) {
      const auto near = [&](int q, REAL x) {
        return std::fabs(dbl(x) - dbl(reference_value(ref, q))) < dbl(kExclusion);
      };
      bool all = true;
      for (int q = 0; q < kP && all; ++q) {
        all = q <= p
                  ? near(q, box.lo[q])
                  : near(q, parent.lo[q]) && near(q, rf(dbl(parent.lo[q]) + dbl(step(q, level))));
      }
      if (all) {
        excluded_here();
        return true;
      }
    }
    Box piece = box;
    for (int q = p + 1; q < kP; ++q) {
      piece.lo[q] = parent.lo[q];
      piece.hi[q] = parent.hi[q];
    }
    const TriBounds g = bounds(piece);
    if (!tri_admissible(g, frame, tri_volume(g))) return true;
    return p + 1 < kP && !test_bounds(g);
  }
  REAL reference_value(const Ref& r, int p) const noexcept {
    switch (p) {
      case 0:
        return r.A;
      case 1:
        return r.B;
      case 2:
        return r.C;
      case 3:
        return r.D;
      case 4:
        return r.E;
      default:
        return r.F;
    }
  }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    for (int p = 0; p < kP; ++p) {
      if (!(std::fabs(dbl(lo[p]) - dbl(reference_value(r, p))) < dbl(kExclusion))) return false;
    }
    return true;
  }
  // The volume checks are made by prune (see the top of the file): these never act.
  REAL vol_low(const Box&) const noexcept { return 0.0f; }
  REAL vol_high(const Box&) const noexcept { return std::numeric_limits<REAL>::infinity(); }
  void inner_bounds(Box&, int) const noexcept {}
  bool test(const Box& b) noexcept { return test_bounds(bounds(b)); }
  bool test_bounds(const TriBounds& g) noexcept { return TRIHKL(W, lim, g, IND, max_unindexed); }

  Ref centre(const Box& b) const noexcept {
    Ref r;
    r.A = b.lo[0] + 0.5f;
    r.B = b.lo[1] + 0.5f;
    r.C = b.lo[2] + 0.5f;
    r.D = b.lo[3] + 0.5f;
    r.E = b.lo[4] + 0.5f;
    r.F = b.lo[5] + 0.5f;
    return r;
  }

  void final_index(const Box& b) {
    SearchState& S = call.S;
    const int N = S.NRAIES;
    // The cell at the centre of the box, Å⁻², and the direct cell dual to it.
    double g[kP];
    for (int p = 0; p < kP; ++p) {
      g[p] = (dbl(b.lo[p]) + 0.5) * static_cast<double>(delta) * 1e-8;
      S.GSTAR(p + 1) = rf(g[p]);
    }
    const double A = g[0], B = g[1], C = g[2], D = g[3], E = g[4], F = g[5];
    const double det = A * B * C + D * E * F / 4 - (A * D * D + B * E * E + C * F * F) / 4;
    if (!(det > 0.0)) return;  // a flat centre (the box only touches the metrics of cells)
    const double G11 = (B * C - D * D / 4) / det, G22 = (A * C - E * E / 4) / det,
                 G33 = (A * B - F * F / 4) / det;
    const double G23 = (E * F / 4 - A * D / 2) / det, G13 = (D * F / 4 - B * E / 2) / det,
                 G12 = (D * E / 4 - C * F / 2) / det;
    const double a = std::sqrt(G11), bb = std::sqrt(G22), c = std::sqrt(G33);
    const double deg = 45.0 / std::atan(1.0);
    S.A = rf(a);
    S.B = rf(bb);
    S.C = rf(c);
    S.ALPHA = rf(std::acos(G23 / (bb * c)) * deg);
    S.BETA = rf(std::acos(G13 / (a * c)) * deg);
    S.GAMMA = rf(std::acos(G12 / (a * bb)) * deg);

    // Candidates: the reflections whose exact range over the box meets a window, as the test
    // saw them; Q at the centre. NCALC counts those at the centre up to QOBS(N).
    const TriBounds t = bounds(b);
    const i64 top = W.hi[static_cast<std::size_t>(N)];
    const double qmax = dbl(S.QOBS(N));
    INTEGER NCALC = 0;
    clear_candidates(S, 11);
    for (i64 h = 0; h <= lim.HMAXN; ++h) {
      for (i64 k = h == 0 ? 0 : -i64{lim.KMAXN}; k <= lim.KMAXN; ++k) {
        for (i64 l = h == 0 && k == 0 ? 1 : -i64{lim.LMAXN}; l <= lim.LMAXN; ++l) {
          const i64 f[kP] = {h * h, k * k, l * l, k * l, h * l, h * k};
          i64 QL = 0, QU = 0;
          double q = 0;
          for (std::size_t p = 0; p < kP; ++p) {
            const i64 x = f[p] * t.lo[p], y = f[p] * t.hi[p];
            QL += std::min(x, y);
            QU += std::max(x, y);
            q += static_cast<double>(f[p]) * g[p];
          }
          if (QL > top) continue;
          if (q <= qmax) ++NCALC;
          for (int i = 1; i <= N; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (QL <= W.hi[u] && QU >= W.lo[u]) {
              record_candidate(S, i, 10, rf(q), static_cast<REAL>(h), static_cast<REAL>(k),
                               static_cast<REAL>(l));
            }
          }
        }
      }
    }
    int missing = 0;
    for (int i = 1; i <= N; ++i) missing += S.QC(i, 1) < 0.0f;
    if (missing > max_unindexed) return;
    call.hand_over(CrystalSystem::Triclinic, 6, NCALC);
  }
};

// The grid of roots, and the halving of one root down to the level-1 boxes. Copied into every
// worker: it holds what the scan reads (the windows, the frame, the list of roots), never the
// state.
struct RootScan {
  // A root of the grid that may hold a cell of the domain: its indices along A, B, C, D (E
  // and F have one root per type).
  struct Root {
    std::int32_t index[4];
    bool type2;
  };

  LineWindows W;
  TriFrame frame;
  i64 delta;
  INTEGER max_unindexed;
  i64 size[kP];   // root edge, level-7 steps: 64·2^r
  i64 first[kP];  // the roots along p start at first·size
  i64 count[kP];  // roots along p (type II mirrors D, E, F below 0)
  const std::vector<Root>* roots = nullptr;
  // The search's stop request, or none. The halving of one root can take minutes before it
  // lists a box (every box of lines near 180° passes); on a stop request it lists no more,
  // and the search, which then holds only part of its boxes, throws SearchStopped on the
  // calling thread once the scan has ended. (Throwing from here, on a worker, would take the
  // scan's failure path, which a loaded run once left waiting for ever.)
  const std::atomic<bool>* stop = nullptr;

  bool stopped() const noexcept { return stop != nullptr && stop->load(std::memory_order_relaxed); }

  // The box of grid indices j (D, E, F mirrored for type II).
  void box(const std::int32_t* j, bool type2, i64* lo, i64* w) const noexcept {
    for (int p = 0; p < kP; ++p) {
      i64 x = j[p] + first[p];
      if (type2 && p >= 3) x = -1 - x;  // [-(x+1)·size, -x·size]
      lo[p] = x * size[p];
      w[p] = size[p];
    }
  }

  // Segment seg: root seg of the list.
  template <class Visit>
  void enumerate(std::uint64_t seg, Visit&& visit) const {
    const Root& r = (*roots)[seg];
    const std::int32_t j[kP] = {r.index[0], r.index[1], r.index[2], r.index[3], 0, 0};
    i64 lo[kP], w[kP];
    box(j, r.type2, lo, w);
    LineFlags IND;
    halve(lo, w, visit, IND);
  }

  // The roots that may hold a cell of the domain, in scan order: type I first, then A, B, C,
  // D with D innermost. A, B and C share one grid, so A <= B <= C leaves only the roots of
  // indices a <= b <= c.
  void list_roots(std::vector<Root>& out) const {
    for (int t = 0; t < 2; ++t) {
      for (std::int32_t a = 0; a < count[0]; ++a) {
        for (std::int32_t b = a; b < count[1]; ++b) {
          for (std::int32_t c = b; c < count[2]; ++c) {
            for (std::int32_t d = 0; d < count[3]; ++d) {
              const std::int32_t j[kP] = {a, b, c, d, 0, 0};
              i64 lo[kP], w[kP];
              box(j, t == 1, lo, w);
              TriBounds g;
              for (std::size_t p = 0; p < kP; ++p) {
                g.lo[p] = lo[p] * delta;
                g.hi[p] = (lo[p] + w[p]) * delta;
              }
              if (tri_admissible(g, frame, tri_volume(g))) out.push_back({{a, b, c, d}, t == 1});
            }
          }
        }
      }
    }
  }

  // The bounds of the box lo .. lo + w (in level-7 steps), in integer Q.
  TriBounds bounds(const i64* lo, const i64* w) const noexcept {
    TriBounds g;
    for (std::size_t p = 0; p < kP; ++p) {
      g.lo[p] = lo[p] * delta;
      g.hi[p] = (lo[p] + w[p]) * delta;
    }
    return g;
  }

  // The parameter to halve: of those wider than `min_width`, the one whose width moves Q the
  // most with the index limits of the box; -1 when none is wider.
  static int widest(const IndexLimits& lim, const i64* w, i64 min_width) noexcept {
    const i64 factor[kP] = {i64{lim.HMAXN} * lim.HMAXN, i64{lim.KMAXN} * lim.KMAXN,
                            i64{lim.LMAXN} * lim.LMAXN, i64{lim.KMAXN} * lim.LMAXN,
                            i64{lim.HMAXN} * lim.LMAXN, i64{lim.HMAXN} * lim.KMAXN};
    int split = -1;
    i64 most = 0;
    for (int p = 0; p < kP; ++p) {
      const i64 x = std::max<i64>(factor[p], 1) * w[p];
      if (w[p] > min_width && x > most) {
        most = x;
        split = p;
      }
    }
    return split;
  }

  // Whether some piece of a level-1 box, halved as the roots are down to pieces of kAhead
  // level-7 steps, passes the test with the limits of the box (those of its walk): when none
  // does, no box below it can, and the walk would find nothing.
  bool promising(i64* lo, i64* w, const IndexLimits& lim, LineFlags& IND) const {
    const TriBounds g = bounds(lo, w);
    if (!tri_admissible(g, frame, tri_volume(g))) return false;
    if (!TRIHKL(W, lim, g, IND, max_unindexed)) return false;
    const int split = widest(lim, w, kAhead);
    if (split < 0) return true;
    const i64 keep_lo = lo[split], keep_w = w[split];
    w[split] = keep_w / 2;
    bool found = promising(lo, w, lim, IND);
    if (!found) {
      lo[split] = keep_lo + keep_w / 2;
      found = promising(lo, w, lim, IND);
    }
    lo[split] = keep_lo;
    w[split] = keep_w;
    return found;
  }

  template <class Visit>
  void halve(i64* lo, i64* w, Visit& visit, LineFlags& IND) const {
    if (stopped()) return;
    const TriBounds g = bounds(lo, w);
    const TriVolume v = tri_volume(g);
    if (!tri_admissible(g, frame, v)) return;
    const IndexLimits lim = tri_limits(g, frame, v);
    const int split = widest(lim, w, kLevel1);
    if (split < 0) {  // a level-1 box
      if (!promising(lo, w, lim, IND)) return;
      TriBox box;
      for (int p = 0; p < kP; ++p) {
        box.lo[p] = static_cast<REAL>(lo[p]);
        box.hi[p] = static_cast<REAL>(lo[p] + w[p]);
      }
      visit(box, lim, volume_floor(v.lo));
      return;
    }
    if (!TRIHKL(W, lim, g, IND, max_unindexed)) return;
    const i64 keep_lo = lo[split], keep_w = w[split];
    w[split] = keep_w / 2;
    halve(lo, w, visit, IND);
    lo[split] = keep_lo + keep_w / 2;
    halve(lo, w, visit, IND);
    lo[split] = keep_lo;
    w[split] = keep_w;
  }
};

}  // namespace

void TRICLI(SearchState& S, SearchContext& ctx, const TriclinicLimits& limits) {
  SearchCall call(S, ctx);
  const int N = S.NRAIES;
  assert(N >= 5 && limits.edge_max > 0.0f && limits.max_unindexed >= 0);
  const LineWindows& W = call.W;
  const auto top = [&](int i) { return W.hi[static_cast<std::size_t>(i)]; };

  TriFrame frame;
  // d(100) = 1/sqrt(A) is at most the longest edge of the reduced direct cell.
  frame.A_min = static_cast<i64>(1e8 / (dbl(limits.edge_max) * dbl(limits.edge_max)));
  // At most max_unindexed lines unindexed: one of the lines 1 .. max_unindexed + 1 is, and
  // every reflection has Q >= A.
  frame.A_max = top(std::min(N, limits.max_unindexed + 1));
  frame.BC_max = top(N);
  if (limits.edge_min > 0.0f) {
    // |c|² <= 2/C (interval_tri.hpp) and the shortest lattice vector is at most |c|.
    const double e2 = dbl(limits.edge_min) * dbl(limits.edge_min);
    frame.BC_max = std::min(frame.BC_max, static_cast<i64>(2e8 / e2));
    frame.edge_min2 = e2;
  }
  frame.VOLMIN = dbl(S.VOLMIN);
  frame.VOLMAX = dbl(S.VOLMAX);
  frame.top5 = top(5);
  frame.topN = top(N);

  // The level-7 step: given, or 1/32 of the narrowest window's half-width (rounded down to a
  // power of two), so that level 1 (64 steps) is about one window wide: coarser boxes pass
  // the test nearly always, and are better halved one parameter at a time, the widest in Q
  // first, as the roots are. Large enough for every edge to stay below 2^22 steps (exact as a
  // REAL, with room for the roots).
  i64 delta = limits.step;
  if (delta <= 0) {
    i64 narrowest = std::numeric_limits<i64>::max();
    for (int i = 1; i <= N; ++i) narrowest = std::min<i64>(narrowest, S.IERRQ(i));
    delta = std::max<i64>(
        static_cast<i64>(std::bit_floor(static_cast<std::uint64_t>(std::max<i64>(narrowest, 1)))) /
            32,
        1);
  }
  assert(std::has_single_bit(static_cast<std::uint64_t>(delta)));
  while (std::max(frame.BC_max, frame.A_max) / delta >= (i64{1} << 22)) delta *= 2;

  Tri sys(call, delta, frame, limits.max_unindexed);
  sys.ref.A = sys.ref.B = sys.ref.C = sys.ref.D = sys.ref.E = sys.ref.F = -1.0e7f;  // far away

  // Roots: A, B and C in a grid of one size, 64·2^r level-7 steps with at most kRoots of
  // them along the longest range, D in kRootsD, E and F in one per type: the work gathers
  // where the volume is large (A, B, C small) and spreads over D, which the grid cuts into
  // segments of a few milliseconds at most. A from A_min to A_max, B and C from A_min to
  // BC_max; |D| up to BC_max, |E| and |F| up to A_max (type II mirrors them below 0). Only the
  // roots that may hold a cell of the domain are listed, one segment each.
  RootScan scan{W, frame, delta, limits.max_unindexed, {}, {}, {}, nullptr, ctx.options.stop};
  const i64 from[kP] = {frame.A_min, frame.A_min, frame.A_min, 0, 0, 0};
  const i64 to[kP] = {frame.A_max,  frame.BC_max, frame.BC_max,
                      frame.BC_max, frame.A_max,  frame.A_max};
  i64 grid = kLevel1;
  while ((frame.BC_max / delta + 1) / grid - frame.A_min / delta / grid + 1 > kRoots) grid *= 2;
  for (int p = 0; p < kP; ++p) {
    const i64 a = from[p] / delta, b = to[p] / delta + 1;  // in level-7 steps
    i64 size = grid;
    if (p >= 3) {
      size = kLevel1;
      while (size * (p == 3 ? kRootsD : 1) < b) size *= 2;
    }
    scan.size[p] = size;
    scan.first[p] = a / size;
    scan.count[p] = (b - 1) / size - a / size + 1;
  }
  std::vector<RootScan::Root> roots;  // once per call
  if (frame.A_max >= frame.A_min) scan.list_roots(roots);
  scan.roots = &roots;
  const std::uint64_t NS = roots.size();
  if (NS > 0) {
    run_segments(
        sys, NS, [scan](std::uint64_t seg, auto&& visit) { scan.enumerate(seg, visit); },
        [](std::uint64_t) {});
  }
  if (scan.stopped()) throw SearchStopped{};
  call.NITER = sys.NITER;
  call.counts();
}

}  // namespace gridex
