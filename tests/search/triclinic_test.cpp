// The triclinic search and its interval test. The test against a brute force that forms Q at
// every corner of the box; the bounds of a box against the reduced cells (gemmi's Niggli
// reduction) inside it; the search against the true cells of triclinic and monoclinic
// problems, compared as reduced cells.
#include <gtest/gtest.h>
#include <gemmi/cellred.hpp>
#include <gemmi/unitcell.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "records/writer.hpp"
#include "search/interval_tri.hpp"
#include "search/searches.hpp"
#include "search_fixture.hpp"

namespace gridex {
namespace {

using i64 = std::int64_t;

// ---- The interval test against a brute force ----------------------------------------------

struct Hkl {
  int h, k, l;
};

// One of each pair ±(hkl) within the limits, as the test enumerates them.
std::vector<Hkl> reflections(int H, int K, int L) {
  std::vector<Hkl> r;
  for (int h = 0; h <= H; ++h)
    for (int k = -K; k <= K; ++k)
      for (int l = -L; l <= L; ++l)
        if (h > 0 || k > 0 || (k == 0 && l > 0)) r.push_back({h, k, l});
  return r;
}

// The range of Q over the box from its 64 corners: the formula at each, no rule of signs.
std::pair<i64, i64> corner_range(const TriBounds& g, const Hkl& x) {
  const i64 c[6] = {i64{x.h} * x.h, i64{x.k} * x.k, i64{x.l} * x.l,
                    i64{x.k} * x.l, i64{x.h} * x.l, i64{x.h} * x.k};
  i64 lo = INT64_MAX, hi = INT64_MIN;
  for (int m = 0; m < 64; ++m) {
    i64 q = 0;
    for (std::size_t p = 0; p < 6; ++p) q += c[p] * ((m >> p) & 1 ? g.hi[p] : g.lo[p]);
    lo = std::min(lo, q);
    hi = std::max(hi, q);
  }
  return {lo, hi};
}

// Lines reached by the whole enumeration: 1..5 by the reflections of stage 1, the others by
// those of stage 2.
std::vector<bool> reached(const LineWindows& W, const TriBounds& g, const IndexLimits& lim) {
  std::vector<bool> got(static_cast<std::size_t>(W.N) + 1, false);
  const auto mark = [&](const std::vector<Hkl>& rs, int first, int last) {
    for (const Hkl& x : rs) {
      const auto [QL, QU] = corner_range(g, x);
      for (int i = first; i <= last; ++i)
        if (QL <= W.hi[i] && QU >= W.lo[i]) got[static_cast<std::size_t>(i)] = true;
    }
  };
  mark(reflections(lim.HMAX5, lim.KMAX5, lim.LMAX5), 1, std::min(W.N, 5));
  mark(reflections(lim.HMAXN, lim.KMAXN, lim.LMAXN), 6, W.N);
  return got;
}

// The metric of a cell, 1e-8 Å⁻² (A*, B*, C*, D, E, F).
std::array<double, 6> reciprocal_metric(const gemmi::UnitCell& u) {
  const gemmi::UnitCell r = u.reciprocal();
  return {1e8 * r.a * r.a,
          1e8 * r.b * r.b,
          1e8 * r.c * r.c,
          2e8 * r.b * r.c * std::cos(gemmi::rad(r.alpha)),
          2e8 * r.a * r.c * std::cos(gemmi::rad(r.beta)),
          2e8 * r.a * r.b * std::cos(gemmi::rad(r.gamma))};
}

double q_of(const std::array<double, 6>& G, const Hkl& x) {
  return G[0] * x.h * x.h + G[1] * x.k * x.k + G[2] * x.l * x.l + G[3] * x.k * x.l +
         G[4] * x.h * x.l + G[5] * x.h * x.k;
}

gemmi::UnitCell random_cell(std::mt19937& rng) {
  std::uniform_real_distribution<double> edge(3.0, 14.0), angle(60.0, 120.0);
  for (;;) {
    const gemmi::UnitCell u(edge(rng), edge(rng), edge(rng), angle(rng), angle(rng), angle(rng));
    if (u.volume > 20.0) return u;  // a proper cell, not a flat one
  }
}

// Windows around Q values, sorted, with ends that grow with the line number.
LineWindows windows_of(std::vector<double> q, std::mt19937& rng, bool ordered) {
  std::sort(q.begin(), q.end());
  std::uniform_int_distribution<i64> err(300, 20000);
  LineWindows W;
  W.N = static_cast<INTEGER>(q.size());
  for (int i = 1; i <= W.N; ++i) {
    const auto c = static_cast<i64>(q[static_cast<std::size_t>(i - 1)]);
    const i64 e = err(rng);
    W.lo[i] = c - e;
    W.hi[i] = c + e;
    if (ordered && i > 1) {
      W.lo[i] = std::max(W.lo[i], W.lo[i - 1]);
      W.hi[i] = std::max(W.hi[i], W.hi[i - 1]);
    }
  }
  if (!ordered) std::swap(W.lo[2], W.lo[W.N]);  // a window out of order: the plain marking
  complete_line_windows(W);
  return W;
}

// Random boxes around random metrics (of any sign pattern, some not even positive definite);
// windows at reflections of a cell inside the box, or anywhere; limits, unindexed lines
// allowed and the order of the windows at random. The verdict is that of the brute force, a
// line flagged reached is one it reaches, and a box that passes has flagged every line it
// reaches.
TEST(TriclinicIntervalTest, MatchesBruteForce) {
  std::mt19937 rng(2024);
  int accepted = 0, rejected = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    std::array<double, 6> G = reciprocal_metric(random_cell(rng));
    if (trial % 7 == 0) G[3] = -G[3];  // mixed signs of the cross terms
    TriBounds g;
    std::uniform_int_distribution<int> shift(0, 17);
    for (std::size_t p = 0; p < 6; ++p) {
      const auto x = static_cast<i64>(G[p]);
      g.lo[p] = x - (i64{1} << shift(rng)) + 1;
      g.hi[p] = x + (trial % 5 == 0 ? 0 : i64{1} << shift(rng));
    }
    IndexLimits lim;
    lim.HMAX5 = trial % 3;
    lim.KMAX5 = 1 + trial / 3 % 2;
    lim.LMAX5 = 1 + trial / 6 % 3;
    lim.HMAXN = lim.HMAX5 + trial / 2 % 3;
    lim.KMAXN = lim.KMAX5 + trial / 5 % 3;
    lim.LMAXN = lim.LMAX5 + trial / 11 % 2;
    const int N = 5 + trial % 16;
    std::vector<double> q;
    if (trial % 2 == 0) {
      // Q of the cell inside the box: lines 1..5 from stage 1, the others from stage 2.
      const auto s1 = reflections(lim.HMAX5, lim.KMAX5, lim.LMAX5),
                 s2 = reflections(lim.HMAXN, lim.KMAXN, lim.LMAXN);
      for (int i = 0; i < N; ++i) {
        const auto& from = i < 5 ? s1 : s2;
        const Hkl& x = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
        q.push_back(std::max(0.0, q_of(G, x)));
      }
    } else {
      std::uniform_real_distribution<double> anywhere(0.0, 4e7);
      for (int i = 0; i < N; ++i) q.push_back(anywhere(rng));
    }
    const LineWindows W = windows_of(q, rng, trial % 4 != 3);
    const INTEGER K = trial % 9 == 0 ? 2 : trial % 9 == 1 ? 1 : 0;
    LineFlags IND;
    const bool ok = TRIHKL(W, lim, g, IND, K);
    const std::vector<bool> want = reached(W, g, lim);
    int open = 0;
    for (int i = 1; i <= N; ++i) open += !want[static_cast<std::size_t>(i)];
    ASSERT_EQ(ok, open <= K);
    for (int i = 1; i <= N; ++i) {
      const bool reached_i = want[static_cast<std::size_t>(i)];
      if (IND(i) == 1) {
        ASSERT_TRUE(reached_i) << "line " << i;
      }
      if (ok) {
        ASSERT_EQ(IND(i) == 1, reached_i) << "line " << i;
      }
    }
    (ok ? accepted : rejected) += 1;
  }
  EXPECT_GT(accepted, 400);
  EXPECT_GT(rejected, 400);
}

// ---- The bounds of a box, on reduced cells -------------------------------------------------

// Random lattices, their reciprocal cells Niggli-reduced by gemmi. The reduced cell lies in
// the scanned domain and has det G* >= ABC/2; in any box around it, with lines at its lowest
// reflections and a frame that admits it, the volume bounds hold its volume, the index limits
// hold every reflection below the top windows, and the test accepts the box.
TEST(TriclinicBox, NeverRejectsABoxHoldingAReducedCellThatIndexesEveryLine) {
  std::mt19937 rng(77);
  int checked = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const gemmi::UnitCell u = random_cell(rng);
    gemmi::GruberVector gv(u.reciprocal().orth.mat);
    gv.niggli_reduce();
    const std::array<double, 6> G = {1e8 * gv.A,  1e8 * gv.B,   1e8 * gv.C,
                                     1e8 * gv.xi, 1e8 * gv.eta, 1e8 * gv.zeta};
    // The domain of the scan, and the inequality its bounds rest on.
    const double eps = 1e-6 * G[2];
    ASSERT_LE(G[0], G[1] + eps);
    ASSERT_LE(G[1], G[2] + eps);
    ASSERT_LE(std::fabs(G[3]), G[1] + eps);
    ASSERT_LE(std::fabs(G[4]), G[0] + eps);
    ASSERT_LE(std::fabs(G[5]), G[0] + eps);
    const bool type1 = G[3] > 0 && G[4] > 0 && G[5] > 0;
    ASSERT_TRUE(type1 || (G[3] <= eps && G[4] <= eps && G[5] <= eps));
    if (!type1) {
      ASSERT_LE(-G[3] - G[4] - G[5], G[0] + G[1] + eps);
    }
    const double det = G[0] * G[1] * G[2] + G[3] * G[4] * G[5] / 4 -
                       (G[0] * G[3] * G[3] + G[1] * G[4] * G[4] + G[2] * G[5] * G[5]) / 4;
    ASSERT_LE(G[0] * G[1] * G[2], 2 * det * (1 + 1e-9));

    // Lines at the 20 lowest distinct Q (within the limits any reduced cell can need).
    std::vector<double> q;
    for (const Hkl& x : reflections(12, 12, 12)) q.push_back(q_of(G, x));
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end(), [](double a, double b) { return b - a < 1.0; }),
            q.end());
    q.resize(20);
    if (G[2] > q.back()) continue;  // c* above every line: not searched
    const LineWindows W = windows_of(q, rng, true);

    TriBounds g;
    std::uniform_int_distribution<int> shift(0, trial % 2 ? 16 : 22);  // up to root sizes
    for (std::size_t p = 0; p < 6; ++p) {
      g.lo[p] = static_cast<i64>(std::floor(G[p])) - (i64{1} << shift(rng));
      g.hi[p] = static_cast<i64>(std::ceil(G[p])) + (i64{1} << shift(rng));
    }
    gemmi::GruberVector direct(u.orth.mat);
    direct.niggli_reduce();
    const double longest = std::sqrt(direct.C), shortest = std::sqrt(direct.A);
    TriFrame f;
    f.A_min = static_cast<i64>(1e8 / (longest * longest * 1.0001));
    f.A_max = W.hi[1];
    f.BC_max = W.hi[static_cast<std::size_t>(W.N)];
    f.edge_min2 = shortest * shortest * 0.999;
    f.VOLMIN = u.volume * 0.999;
    f.VOLMAX = u.volume * 1.001;
    f.top5 = W.hi[5];
    f.topN = W.hi[static_cast<std::size_t>(W.N)];
    const TriVolume v = tri_volume(g);
    ASSERT_LE(v.lo, u.volume);
    ASSERT_GE(v.hi, u.volume);
    ASSERT_TRUE(tri_admissible(g, f, v));
    const IndexLimits lim = tri_limits(g, f, v);
    for (const Hkl& x : reflections(12, 12, 12)) {
      const double Q = q_of(G, x);
      if (Q <= static_cast<double>(f.top5)) {
        ASSERT_LE(x.h, lim.HMAX5);
        ASSERT_LE(std::abs(x.k), lim.KMAX5);
        ASSERT_LE(std::abs(x.l), lim.LMAX5);
      }
      if (Q <= static_cast<double>(f.topN)) {
        ASSERT_LE(x.h, lim.HMAXN);
        ASSERT_LE(std::abs(x.k), lim.KMAXN);
        ASSERT_LE(std::abs(x.l), lim.LMAXN);
      }
    }
    LineFlags IND;
    ASSERT_TRUE(TRIHKL(W, lim, g, IND));
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

// ---- The search ----------------------------------------------------------------------------

struct Handed {
  float A, B, C, ALPHA, BETA, GAMMA;
  std::array<float, 6> GSTAR;
  int ISYST, NPARAM, NCALC;
  bool operator==(const Handed&) const = default;
};

// Records every cell handed over, and checks the candidate table at each hand-over: every
// line has a candidate (but for those that may stay unindexed), the list of a line ends at a
// free slot, and each candidate's Q is that of its indices in the handed-over metric.
class TriclinicRecorder final : public Handover {
 public:
  int unindexed_allowed = 0;
  std::vector<Handed> found;
  HandoverReply on_cell(const CellCandidate& cell) override {
    const SearchState& S = cell.lines;
    Handed x{S.A,         S.B,       S.C, S.ALPHA, S.BETA, S.GAMMA, {}, code(cell.system),
             cell.NPARAM, cell.NCALC};
    for (int p = 0; p < 6; ++p) x.GSTAR[static_cast<std::size_t>(p)] = S.GSTAR(p + 1);
    found.push_back(x);
    int empty = 0;
    for (int i = 1; i <= S.NRAIES; ++i) {
      empty += S.QC(i, 1) < 0.0f;
      EXPECT_LT(S.QC(i, 11), 0.0f);
      for (int j = 1; j <= 10 && S.QC(i, j) >= 0.0f; ++j) {
        const double h = S.H(i, j), k = S.K(i, j), l = S.L(i, j);
        const double q = S.GSTAR(1) * h * h + S.GSTAR(2) * k * k + S.GSTAR(3) * l * l +
                         S.GSTAR(4) * k * l + S.GSTAR(5) * h * l + S.GSTAR(6) * h * k;
        EXPECT_NEAR(S.QC(i, j), q, 1e-6 * q) << "line " << i << " slot " << j;
      }
    }
    EXPECT_LE(empty, unindexed_allowed);
    return {};
  }
};

struct Reduced {
  double a, b, c, alpha, beta, gamma;
};

Reduced niggli(double a, double b, double c, double alpha, double beta, double gamma) {
  gemmi::GruberVector gv(gemmi::UnitCell(a, b, c, alpha, beta, gamma).orth.mat);
  gv.niggli_reduce();
  const auto p = gv.cell_parameters();
  return {p[0], p[1], p[2], p[3], p[4], p[5]};
}

// Within 1 % on the edges and 1° on the angles: a cell handed over is the centre of a
// level-7 box, unrefined, anywhere in the region of cells that index every line (the data
// cases judge refined cells to 0.3 % and 0.3°).
bool same_lattice(const Reduced& x, const Reduced& y) {
  const auto len = [](double u, double v) { return std::fabs(u - v) <= 0.01 * v; };
  const auto ang = [](double u, double v) { return std::fabs(u - v) <= 1.0; };
  return len(x.a, y.a) && len(x.b, y.b) && len(x.c, y.c) && ang(x.alpha, y.alpha) &&
         ang(x.beta, y.beta) && ang(x.gamma, y.gamma);
}

struct DataCase {
  SearchState S;
  Reduced truth;
  double volume;
};

DataCase data_case(const std::string& name, int max_lines = kMaxLines) {
  const std::string dir = std::string(GRIDEX_DATA_DIR) + "/" + name;
  std::ifstream f(dir + "/truth.json");
  const nlohmann::json t = nlohmann::json::parse(f);
  const auto& n = t.at("niggli_primitive");
  return {testing::lines_from_file(dir + "/GRIDEX.DAT", max_lines),
          niggli(n.at("a"), n.at("b"), n.at("c"), n.at("alpha"), n.at("beta"), n.at("gamma")),
          t.at("primitive_volume")};
}

struct SearchRun {
  std::vector<Handed> found;
  std::vector<std::string> listing;
};

SearchRun run_tricli(SearchState S, double vmin, double vmax, const TriclinicLimits& lim,
                     int threads) {
  S.VOLMIN = static_cast<float>(vmin);
  S.VOLMAX = S.VOLSOL = static_cast<float>(vmax);
  StringSink listing;
  TriclinicRecorder h;
  h.unindexed_allowed = lim.max_unindexed;
  SearchContext ctx{listing, h};
  ctx.options.threads = threads;
  TRICLI(S, ctx, lim);
  return {h.found, listing.records};
}

bool finds(const SearchRun& r, const Reduced& truth) {
  for (const Handed& x : r.found) {
    if (same_lattice(niggli(x.A, x.B, x.C, x.ALPHA, x.BETA, x.GAMMA), truth)) return true;
  }
  return false;
}

// The two triclinic problems with the limits a user would give (edges up to 20 Å, volumes up
// to 1.2 times the cell's): the true lattice is handed over, as system 6 with six free
// parameters, and the listing and the cells do not depend on the number of threads.
TEST(TriclinicSearch, FindsTheTrueTriclinicCells) {
  for (const char* name : {"imperfect/znbpo-triclinic", "imperfect/kapundaite-triclinic"}) {
    SCOPED_TRACE(name);
    const DataCase d = data_case(name);
    const SearchRun one = run_tricli(d.S, 0.0, 1.2 * d.volume, {}, 1);
    EXPECT_TRUE(finds(one, d.truth)) << one.found.size() << " cells handed over";
    for (const Handed& x : one.found) {
      EXPECT_EQ(x.ISYST, 6);
      EXPECT_EQ(x.NPARAM, 6);
      EXPECT_GT(x.NCALC, 0);
    }
    ASSERT_GE(one.listing.size(), 2u);
    EXPECT_EQ(one.listing[one.listing.size() - 2],
              "0          NOMBRE D ITERATIONS DANS LES 7 DICHOTOMIES");
    for (int threads : {2, 5}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const SearchRun many = run_tricli(d.S, 0.0, 1.2 * d.volume, {}, threads);
      EXPECT_EQ(many.found, one.found);
      EXPECT_EQ(many.listing, one.listing);
    }
  }
}

// With a level-7 step of 64 (1e-8 Å⁻²), half the one taken from these windows, the
// exclusion distance (four level-1 steps: 16384) is smaller than the region of cells around
// the solution that index every line: the cell is handed over several times, in the same
// order whatever the number of threads, and each cell lies outside the exclusion distance of
// the one before it on some parameter.
TEST(TriclinicSearch, SeveralCellsInScanOrderWhateverTheThreads) {
  const DataCase d = data_case("imperfect/kapundaite-triclinic");
  TriclinicLimits lim;
  lim.step = 64;
  const SearchRun one = run_tricli(d.S, 0.0, 540.0, lim, 1);
  ASSERT_GE(one.found.size(), 3u);
  const double distance = (4 * 64 - 0.5) * 64 * 1e-8;  // from a lower edge to the last centre
  for (std::size_t n = 1; n < one.found.size(); ++n) {
    double far = 0;
    for (std::size_t p = 0; p < 6; ++p) {
      far = std::max(far, std::fabs(double(one.found[n].GSTAR[p]) - one.found[n - 1].GSTAR[p]));
    }
    EXPECT_GE(far, distance * (1 - 1e-4)) << "cells " << n << " and " << n + 1;
  }
  for (int threads : {3, 8}) {
    const SearchRun many = run_tricli(d.S, 0.0, 540.0, lim, threads);
    EXPECT_EQ(many.found, one.found) << threads << " threads";
    EXPECT_EQ(many.listing, one.listing) << threads << " threads";
  }
}

// A monoclinic lattice (C-centred jadeite, reduced primitive cell with b = c) is found by the
// triclinic search too, in its reduced form.
TEST(TriclinicSearch, FindsAMonoclinicLattice) {
  const DataCase d = data_case("jadeite");
  TriclinicLimits lim;
  lim.edge_max = 7.0f;
  lim.edge_min = 5.0f;
  const SearchRun r = run_tricli(d.S, 190.0, 215.0, lim, 4);
  EXPECT_TRUE(finds(r, d.truth)) << r.found.size() << " cells handed over";
}

// A foreign line, far from every reflection of the true cell: the cell is found only when one
// line may stay unindexed.
TEST(TriclinicSearch, OneLineMayStayUnindexed) {
  const DataCase d = data_case("imperfect/znbpo-triclinic");
  // Lines 7 .. 21 move up one place; the new line 7 at 16.90° lies between the reflections at
  // 15.34° and 18.47° of the cell.
  SearchState S = d.S;
  const auto shift = [](auto& a, int N) {
    for (int i = N + 1; i > 7; --i) a(i) = a(i - 1);
  };
  const int N = S.NRAIES;
  shift(S.DOBS, N), shift(S.QOBS, N), shift(S.IQOBS, N), shift(S.TH2OBS, N), shift(S.ERRD, N),
      shift(S.ERRQ, N), shift(S.IERRQ, N);
  const double d7 = 1.5406 / 2.0 / std::sin(16.90 / 2.0 * M_PI / 180.0);
  S.NRAIES = N + 1;
  S.DOBS(7) = static_cast<float>(d7);
  S.QOBS(7) = static_cast<float>(1.0 / (d7 * d7));
  S.IQOBS(7) = static_cast<INTEGER>(1e8 * static_cast<double>(S.QOBS(7)));
  S.ERRQ(7) = S.ERRQ(6);
  S.IERRQ(7) = S.IERRQ(6);
  TriclinicLimits lim;
  EXPECT_FALSE(finds(run_tricli(S, 0.0, 420.0, lim, 4), d.truth));
  lim.max_unindexed = 1;
  EXPECT_TRUE(finds(run_tricli(S, 0.0, 420.0, lim, 4), d.truth));
}

// Volumes below any cell that could index the lines: nothing is handed over, and the counts
// line holds seven zeros.
TEST(TriclinicSearch, NothingBelowTheSmallestCell) {
  const DataCase d = data_case("imperfect/znbpo-triclinic");
  const SearchRun r = run_tricli(d.S, 0.0, 20.0, {}, 1);
  EXPECT_TRUE(r.found.empty());
  std::string zeros(11, ' ');
  for (int i = 0; i < 7; ++i) zeros.append(12, ' ').append("0");
  ASSERT_FALSE(r.listing.empty());
  EXPECT_EQ(r.listing.back(), zeros);
}

}  // namespace
}  // namespace gridex
