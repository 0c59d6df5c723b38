// The interval tests against a brute-force reference: every reflection within the same index
// limits, the same integer bounds, no early exit. With line windows that grow with the line
// number (as for ordered lines) the early exits must lose nothing. Each box is tested with
// K = 0 to 3 lines allowed unindexed: the reference passes a box when at most K lines are
// reached by no reflection (lines 1 to 5 within the small limits for K = 0, within the
// limits of stage 2 otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "search/interval.hpp"

namespace gridex {
namespace {

using i64 = std::int64_t;

// Calls its argument with every [QL, QU] of one stage.
using RangeFn = std::function<void(const std::function<void(i64, i64)>&)>;

// Whether each line is reached (+1) by a range of its stage: lines 1 to 5 by the ranges of
// stage 1 when W.max_unindexed is 0 and by those of stage 2 otherwise, lines 6 to N by those
// of stage 2. The line test is written on the centre and half-width of each window (the
// windows of these tests have even widths).
LineFlags reference(const LineWindows& W, const RangeFn& stage1, const RangeFn& stage2) {
  LineFlags IND;
  for (int i = 1; i <= W.N; ++i) IND(i) = -1;
  auto marker = [&](int first, int last) {
    return [&, first, last](i64 QL, i64 QU) {
      for (int i = first; i <= last; ++i) {
        if (QL - (W.hi[i] - W.lo[i]) / 2 <= (W.hi[i] + W.lo[i]) / 2 &&
            QU + (W.hi[i] - W.lo[i]) / 2 >= (W.hi[i] + W.lo[i]) / 2) {
          IND(i) = 1;
        }
      }
    };
  };
  (W.max_unindexed == 0 ? stage1 : stage2)(marker(1, 5));
  stage2(marker(6, W.N));
  return IND;
}

// Random ordered lines: increasing Q, errors that keep both window ends increasing. Completed,
// the windows take the fast paths of the orthorhombic and monoclinic tests; left as they are,
// the plain enumeration.
LineWindows random_lines(std::mt19937& rng, int N, i64 qmin, i64 qmax, bool complete = true) {
  std::vector<i64> q(static_cast<std::size_t>(N));
  std::uniform_int_distribution<i64> dq(qmin, qmax);
  for (auto& x : q) x = dq(rng);
  std::sort(q.begin(), q.end());
  LineWindows W;
  W.N = N;
  std::uniform_int_distribution<i64> de(2000, 60000);
  i64 e = de(rng);
  for (int i = 1; i <= N; ++i) {
    const i64 qi = q[static_cast<std::size_t>(i - 1)] + 2 * i;  // strictly increasing
    e = std::min(e, de(rng) + e / 4);
    W.lo[i] = qi - e;
    W.hi[i] = qi + e;
    if (i > 1) {
      W.lo[i] = std::max(W.lo[i], W.lo[i - 1]);
      W.hi[i] = std::max(W.hi[i], W.hi[i - 1]);
    }
  }
  if (complete) complete_line_windows(W);
  return W;
}

// The verdict of the whole enumeration: the box passes when at most K lines are unreached.
// A box that passes has exactly the unreached lines at -1; one that fails indexes no line
// that no reflection reaches. Returns the number of unreached lines.
int expect_verdict(const LineFlags& got, const LineFlags& reach, bool ok, int N, int K) {
  int unreached = 0;
  for (int i = 1; i <= N; ++i) unreached += reach(i) != 1;
  EXPECT_EQ(ok, unreached <= K) << "K = " << K << ", " << unreached << " lines unreached";
  for (int i = 1; i <= N; ++i) {
    if (ok) {
      EXPECT_EQ(got(i), reach(i)) << "K = " << K << ", line " << i;
    } else if (got(i) == 1) {
      EXPECT_EQ(reach(i), 1) << "K = " << K << ", line " << i;
    }
  }
  return unreached;
}

// Per K: boxes accepted, and boxes with exactly K and K + 1 lines unreached, where the
// budget decides.
struct Tally {
  std::array<int, 4> accepted{}, at_budget{}, over_budget{};
  void add(int K, int unreached, bool ok) {
    accepted[K] += ok;
    at_budget[K] += unreached == K;
    over_budget[K] += unreached == K + 1;
  }
  void expect_each_kind() const {
    for (int K = 0; K <= 3; ++K) {
      EXPECT_GT(accepted[K], 0) << "K = " << K;
      EXPECT_GT(at_budget[K], 0) << "K = " << K;
      EXPECT_GT(over_budget[K], 0) << "K = " << K;
    }
  }
};

struct Sizes {
  INTEGER lo1, hi1, lo2, hi2;  // integer bounds: larger first in each pair
};

// Index limits of the three-index tests for one trial: every small combination of the two
// stages.
IndexLimits three_index_limits(int trial) {
  IndexLimits lim;
  lim.HMAX5 = 1 + trial % 4;
  lim.HMAXN = lim.HMAX5 + trial % 4;
  lim.KMAX5 = 1 + (trial / 4) % 4;
  lim.KMAXN = lim.KMAX5 + (trial / 2) % 4;
  lim.LMAX5 = 1 + (trial / 16) % 4;
  lim.LMAXN = lim.LMAX5 + (trial / 7) % 4;
  return lim;
}

TEST(IntervalTest, CubicMatchesReference) {
  std::mt19937 rng(12345);
  Tally tally;
  for (int trial = 0; trial < 3000; ++trial) {
    const int N = 5 + trial % 16;
    LineWindows W = random_lines(rng, N, 1'000'000, 60'000'000);
    std::uniform_real_distribution<double> da(2.5, 12.0);
    const double a1 = da(rng), a2 = a1 + 0.5 / (1 << (trial % 7));
    const INTEGER IQAMAX = static_cast<INTEGER>(1e8 / (a1 * a1));
    const INTEGER IQAMIN = static_cast<INTEGER>(1e8 / (a2 * a2));
    IndexLimits lim;
    lim.HMAX5 = 1 + trial % 5;
    lim.HMAXN = lim.HMAX5 + trial % 7;
    auto enumerate = [&](INTEGER hmax) {
      return [=](const std::function<void(i64, i64)>& f) {
        for (i64 h = 1; h <= hmax; ++h)
          for (i64 k = 0; k <= h; ++k)
            for (i64 l = 0; l <= k; ++l) {
              const i64 M = h * h + k * k + l * l;
              f(M * IQAMIN, M * IQAMAX);
            }
      };
    };
    for (int K = 0; K <= 3; ++K) {
      W.max_unindexed = K;
      LineFlags IND;
      const bool ok = CUDHKL(W, lim, IQAMAX, IQAMIN, IND);
      tally.add(
          K,
          expect_verdict(IND, reference(W, enumerate(lim.HMAX5), enumerate(lim.HMAXN)), ok, N, K),
          ok);
    }
  }
  tally.expect_each_kind();
}

TEST(IntervalTest, TetragonalAndHexagonalMatchReference) {
  std::mt19937 rng(777);
  Tally tally;
  for (int trial = 0; trial < 4000; ++trial) {
    const int N = 5 + trial % 16;
    const INTEGER KTH = trial % 2 ? 1 : -1;
    LineWindows W = random_lines(rng, N, 500'000, 40'000'000);
    std::uniform_real_distribution<double> d(2.5, 9.0);
    const double a1 = d(rng), c1 = d(rng), s = 0.5 / (1 << (trial % 7));
    const double S = KTH > 0 ? 133333336.0 : 1e8;
    const INTEGER IQAMAX = static_cast<INTEGER>(S / (a1 * a1));
    const INTEGER IQAMIN = static_cast<INTEGER>(S / ((a1 + s) * (a1 + s)));
    const INTEGER IQCMAX = static_cast<INTEGER>(1e8 / (c1 * c1));
    const INTEGER IQCMIN = static_cast<INTEGER>(1e8 / ((c1 + s) * (c1 + s)));
    IndexLimits lim;
    lim.HMAX5 = 1 + trial % 4;
    lim.HMAXN = lim.HMAX5 + trial % 5;
    lim.LMAX5 = 1 + (trial / 3) % 4;
    lim.LMAXN = lim.LMAX5 + (trial / 5) % 5;
    auto enumerate = [&](INTEGER hmax, INTEGER lmax) {
      return [=](const std::function<void(i64, i64)>& f) {
        for (i64 h = 0; h < hmax; ++h)
          for (i64 k = 0; k <= h; ++k)
            for (i64 l = 0; l < lmax; ++l) {
              const i64 P = KTH > 0 ? h * h + h * k + k * k : h * h + k * k;
              f(P * IQAMIN + l * l * IQCMIN, P * IQAMAX + l * l * IQCMAX);
            }
      };
    };
    for (int K = 0; K <= 3; ++K) {
      W.max_unindexed = K;
      LineFlags IND;
      const bool ok = TEDHKL(W, lim, IQAMAX, IQAMIN, IQCMAX, IQCMIN, KTH, IND);
      tally.add(
          K,
          expect_verdict(
              IND, reference(W, enumerate(lim.HMAX5, lim.LMAX5), enumerate(lim.HMAXN, lim.LMAXN)),
              ok, N, K),
          ok);
    }
  }
  tally.expect_each_kind();
}

TEST(IntervalTest, OrthorhombicMatchesReference) {
  std::mt19937 rng(4242);
  Tally tally;
  for (int trial = 0; trial < 3000; ++trial) {
    const int N = 5 + trial % 16;
    LineWindows W = random_lines(rng, N, 300'000, 30'000'000, trial / 64 % 2 == 0);
    std::uniform_real_distribution<double> d(2.5, 11.0);
    const double s = 0.5 / (1 << (trial % 7));
    INTEGER mx[3], mn[3];
    for (int p = 0; p < 3; ++p) {
      const double x = d(rng);
      mx[p] = static_cast<INTEGER>(1e8 / (x * x));
      mn[p] = static_cast<INTEGER>(1e8 / ((x + s) * (x + s)));
    }
    const IndexLimits lim = three_index_limits(trial);
    auto enumerate = [&](INTEGER hm, INTEGER km, INTEGER lm) {
      return [=](const std::function<void(i64, i64)>& f) {
        for (i64 h = 0; h < hm; ++h)
          for (i64 k = 0; k < km; ++k)
            for (i64 l = 0; l < lm; ++l)
              f(h * h * mn[0] + k * k * mn[1] + l * l * mn[2],
                h * h * mx[0] + k * k * mx[1] + l * l * mx[2]);
      };
    };
    for (int K = 0; K <= 3; ++K) {
      W.max_unindexed = K;
      LineFlags IND;
      const bool ok = ORDHKL(W, lim, mx[0], mn[0], mx[1], mn[1], mx[2], mn[2], IND);
      tally.add(K,
                expect_verdict(IND,
                               reference(W, enumerate(lim.HMAX5, lim.KMAX5, lim.LMAX5),
                                         enumerate(lim.HMAXN, lim.KMAXN, lim.LMAXN)),
                               ok, N, K),
                ok);
    }
  }
  tally.expect_each_kind();
}

TEST(IntervalTest, MonoclinicMatchesReference) {
  std::mt19937 rng(99);
  Tally tally;
  for (int trial = 0; trial < 3000; ++trial) {
    const int N = 5 + trial % 16;
    LineWindows W = random_lines(rng, N, 300'000, 30'000'000, trial / 64 % 2 == 0);
    std::uniform_real_distribution<double> d(2.5, 11.0), db(1.5708, 2.2);
    const double s = 0.5 / (1 << (trial % 7)), sb = 0.0436 / (1 << (trial % 7));
    const double b1 = db(rng), b2 = b1 + sb;
    const double s1 = 1 / (std::sin(b1) * std::sin(b1)), s2 = 1 / (std::sin(b2) * std::sin(b2));
    const double t1 = std::cos(b1) * s1, t2 = std::cos(b2) * s2;
    const double a1 = d(rng), a2 = a1 + s, bb1 = d(rng), bb2 = bb1 + s, c1 = d(rng), c2 = c1 + s;
    const INTEGER IQAMIN = static_cast<INTEGER>(1e8 * s1 / (a2 * a2));
    const INTEGER IQAMAX = static_cast<INTEGER>(1e8 * s2 / (a1 * a1));
    const INTEGER IQBMIN = static_cast<INTEGER>(1e8 / (bb2 * bb2));
    const INTEGER IQBMAX = static_cast<INTEGER>(1e8 / (bb1 * bb1));
    const INTEGER IQCMIN = static_cast<INTEGER>(1e8 * s1 / (c2 * c2));
    const INTEGER IQCMAX = static_cast<INTEGER>(1e8 * s2 / (c1 * c1));
    const INTEGER IEMAX = static_cast<INTEGER>(2e8 * t1 / (a2 * c2));
    const INTEGER IEMIN = static_cast<INTEGER>(2e8 * t2 / (a1 * c1));
    ASSERT_LE(IEMIN, IEMAX);
    const IndexLimits lim = three_index_limits(trial);
    auto enumerate = [&](INTEGER hm, INTEGER km, INTEGER lm) {
      return [=](const std::function<void(i64, i64)>& f) {
        for (i64 h = 0; h < hm; ++h)
          for (i64 k = 0; k < km; ++k)
            for (i64 l = -lm; l <= lm; ++l) {
              const i64 base_lo = h * h * IQAMIN + k * k * IQBMIN + l * l * IQCMIN;
              const i64 base_hi = h * h * IQAMAX + k * k * IQBMAX + l * l * IQCMAX;
              const i64 x1 = -h * l * IEMAX, x2 = -h * l * IEMIN;
              f(base_lo + std::min(x1, x2), base_hi + std::max(x1, x2));
            }
      };
    };
    for (int K = 0; K <= 3; ++K) {
      W.max_unindexed = K;
      LineFlags IND;
      const bool ok =
          MODHKL(W, lim, IQAMIN, IQAMAX, IQCMIN, IQCMAX, IEMAX, IEMIN, IQBMIN, IQBMAX, IND);
      tally.add(K,
                expect_verdict(IND,
                               reference(W, enumerate(lim.HMAX5, lim.KMAX5, lim.LMAX5),
                                         enumerate(lim.HMAXN, lim.KMAXN, lim.LMAXN)),
                               ok, N, K),
                ok);
    }
  }
  tally.expect_each_kind();
}

// The fast paths against the plain enumeration, on the inputs where their exits are the most
// likely to go wrong: windows that touch the ends of reflection ranges or miss them by one,
// windows of zero width, repeated windows and windows the wrong way round, limits of 0 and 1,
// a cross term of 0, bounds at the edge of the fast path's range (2^30, past which the plain
// enumeration takes the box). The verdicts must be equal, and a line the fast path indexes
// must be one that a reflection of the box reaches.
struct MonoBounds {
  INTEGER A, AU, C, CU, EMAX, EMIN, B, BU;  // IQAMIN, IQAMAX, ..., IQBMIN, IQBMAX
};

// Every [QL, QU] of one stage, in no particular order.
std::vector<std::pair<i64, i64>> mono_ranges(const MonoBounds& b, INTEGER hm, INTEGER km,
                                             INTEGER lm) {
  std::vector<std::pair<i64, i64>> r;
  for (i64 h = 0; h < hm; ++h)
    for (i64 k = 0; k < km; ++k)
      for (i64 l = -lm; l <= lm; ++l) {
        const i64 lo = h * h * b.A + k * k * b.B + l * l * b.C - h * l * (l < 0 ? b.EMIN : b.EMAX);
        const i64 hi =
            h * h * b.AU + k * k * b.BU + l * l * b.CU - h * l * (l < 0 ? b.EMAX : b.EMIN);
        r.emplace_back(lo, hi);
      }
  return r;
}

std::vector<std::pair<i64, i64>> ortho_ranges(const MonoBounds& b, INTEGER hm, INTEGER km,
                                              INTEGER lm) {
  std::vector<std::pair<i64, i64>> r;
  for (i64 h = 0; h < hm; ++h)
    for (i64 k = 0; k < km; ++k)
      for (i64 l = 0; l < lm; ++l) {
        r.emplace_back(h * h * b.A + k * k * b.B + l * l * b.C,
                       h * h * b.AU + k * k * b.BU + l * l * b.CU);
      }
  return r;
}

// Which lines the ranges reach, windows taken as they are: lines 1 to 5 by those of stage 1
// when W.max_unindexed is 0 and by those of stage 2 otherwise, lines 6 to N by stage 2.
LineFlags whole(const LineWindows& W, const std::vector<std::pair<i64, i64>>& s1,
                const std::vector<std::pair<i64, i64>>& s2) {
  LineFlags IND;
  for (int i = 1; i <= W.N; ++i) IND(i) = -1;
  const auto mark = [&](const std::vector<std::pair<i64, i64>>& r, int first, int last) {
    for (const auto& [QL, QU] : r)
      for (int i = first; i <= last; ++i)
        if (QL <= W.hi[i] && QU >= W.lo[i]) IND(i) = 1;
  };
  mark(W.max_unindexed == 0 ? s1 : s2, 1, 5);
  mark(s2, 6, W.N);
  return IND;
}

// Ordered windows, a third of their ends on the ends of the given ranges (or one unit off);
// up to `foreign` of them anywhere below the highest range, often reached by none.
LineWindows edge_lines(std::mt19937& rng, int N, const std::vector<std::pair<i64, i64>>& r,
                       int foreign = 0) {
  std::vector<i64> ends;
  std::uniform_int_distribution<std::size_t> pick(0, r.size() - 1);
  std::uniform_int_distribution<int> kind(0, 8), off(-1, 1);
  std::uniform_int_distribution<i64> err(0, 40'000);
  i64 top = 0;
  for (const auto& range : r) top = std::max(top, range.second);
  std::uniform_int_distribution<i64> anywhere(0, top);
  for (int i = 0; i < N; ++i) {
    const auto& [QL, QU] = r[pick(rng)];
    const int k = kind(rng);
    const i64 q = k < 3 ? (k == 0 ? QL : QU) + off(rng) : (QL + QU) / 2 + err(rng) - 20'000;
    ends.push_back(std::max<i64>(q, 0));
  }
  for (int j = 0; j < std::min(foreign, N); ++j) ends[static_cast<std::size_t>(j)] = anywhere(rng);
  std::sort(ends.begin(), ends.end());
  LineWindows W;
  W.N = N;
  for (int i = 1; i <= N; ++i) {
    const i64 q = ends[static_cast<std::size_t>(i - 1)];
    // Zero width, q the low end, q the high end, or the ends the wrong way round.
    const int shape = kind(rng) % 4;
    W.lo[i] = shape == 2 ? std::max<i64>(q - err(rng), 0) : shape == 3 ? q + err(rng) : q;
    W.hi[i] = shape == 1 ? q + err(rng) : q;
    if (i > 1) {
      W.lo[i] = std::max(W.lo[i], W.lo[i - 1]);
      W.hi[i] = std::max(W.hi[i], W.hi[i - 1]);
    }
  }
  complete_line_windows(W);
  return W;
}

TEST(IntervalTest, FastPathsMatchThePlainEnumeration) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<INTEGER> form(100'000, 8'000'000), width(0, 400'000),
      cross(0, 3'000'000), limit(0, 5);
  Tally tally;
  for (int trial = 0; trial < 4000; ++trial) {
    MonoBounds b;
    b.A = form(rng), b.B = form(rng), b.C = form(rng);
    b.AU = b.A + width(rng), b.BU = b.B + width(rng), b.CU = b.C + width(rng);
    b.EMAX = trial % 5 == 0 ? 0 : -cross(rng) / 4;
    b.EMIN = trial % 7 == 0 ? b.EMAX : b.EMAX - cross(rng);
    if (trial % 11 == 0) b.AU = (INTEGER{1} << 30) - (trial % 2);  // just inside, or outside
    IndexLimits lim;
    lim.HMAX5 = limit(rng), lim.KMAX5 = limit(rng), lim.LMAX5 = limit(rng) % 4;
    lim.HMAXN = lim.HMAX5 + limit(rng), lim.KMAXN = lim.KMAX5 + limit(rng),
    lim.LMAXN = lim.LMAX5 + limit(rng);
    const int N = 5 + trial % 20;
    const bool mono = trial % 3 != 0;
    const auto s1 = mono ? mono_ranges(b, lim.HMAX5, lim.KMAX5, lim.LMAX5)
                         : ortho_ranges(b, lim.HMAX5, lim.KMAX5, lim.LMAX5);
    const auto s2 = mono ? mono_ranges(b, lim.HMAXN, lim.KMAXN, lim.LMAXN)
                         : ortho_ranges(b, lim.HMAXN, lim.KMAXN, lim.LMAXN);
    if (s2.empty()) continue;
    LineWindows W = edge_lines(rng, N, s2, trial % 4);
    ASSERT_TRUE(W.ordered);
    const auto test = [&](const LineWindows& w, LineFlags& IND) {
      return mono ? MODHKL(w, lim, b.A, b.AU, b.C, b.CU, b.EMAX, b.EMIN, b.B, b.BU, IND)
                  : ORDHKL(w, lim, b.AU, b.A, b.BU, b.B, b.CU, b.C, IND);
    };
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    for (int K = 0; K <= 3; ++K) {
      W.max_unindexed = K;
      LineWindows plain = W;
      plain.ordered = false;
      LineFlags fast, slow;
      const bool ok = test(W, fast);
      ASSERT_EQ(ok, test(plain, slow)) << "K = " << K;
      const LineFlags want = whole(W, s1, s2);
      tally.add(K, expect_verdict(fast, want, ok, N, K), ok);
      expect_verdict(slow, want, ok, N, K);
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Both outcomes are well represented, and the cases where the budget decides.
  tally.expect_each_kind();
  for (int K = 0; K <= 3; ++K) {
    EXPECT_GT(tally.accepted[K], 200) << "K = " << K;
    EXPECT_GT(4000 - tally.accepted[K], 200) << "K = " << K;
  }
}

// Boxes of one cell (each bound equal to its pair) with small integer forms, where the lowest
// Q of an h, or of a row, is reached exactly; each case's last lines are reached by one
// reflection only, at the very value at which a bound or an exit decides.
TEST(IntervalTest, FastPathBoundsAreExactAtTheirEdges) {
  struct Case {
    const char* what;
    INTEGER A, C, E, B;  // IQAMIN = IQAMAX, IQCMIN = IQCMAX, IEMIN = IEMAX, IQBMIN = IQBMAX
    IndexLimits lim;
    std::vector<i64> lines;  // windows of zero width
  };
  // Q(h, k, l) = A·h² + B·k² + 2l² - E·h·l. With E = -6 the lowest Q of h = 2 is 22 at l = -3,
  // above h²·(A - ceil(E²/4C)) = 20; with E = -4, Q(1, 0, -1) = 8 = A - E²/4C, the bound of
  // h = 1; with E = -7, Q(1, 0, -m) = 15, 14, 17 comes back below a top of 14.
  const Case kCases[] = {
      {"h = 2 at its lowest Q only", 10, 2, -6, 1000, {3, 3, 1, 1, 3, 3}, {22, 24, 30, 40, 54}},
      {"h = 1 reached at its bound", 10, 2, -4, 1000, {2, 2, 1, 1, 1, 1}, {2, 8, 8, 10, 16}},
      {"row (0, 1) starts at the top", 10, 2, -6, 20, {2, 2, 2, 2, 3, 3}, {2, 6, 8, 10, 20}},
      {"l < 0 comes back below the top", 20, 2, -7, 1000, {2, 2, 1, 1, 3, 3}, {2, 8, 8, 8, 14}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LineWindows W;
    W.N = static_cast<INTEGER>(c.lines.size());
    for (int i = 1; i <= W.N; ++i) W.lo[i] = W.hi[i] = c.lines[static_cast<std::size_t>(i - 1)];
    complete_line_windows(W);
    ASSERT_TRUE(W.ordered);
    LineFlags IND;
    EXPECT_TRUE(MODHKL(W, c.lim, c.A, c.A, c.C, c.C, c.E, c.E, c.B, c.B, IND));
    // One unit above the reflection that reaches the last line alone, nothing does.
    W.lo[W.N] = W.hi[W.N] = c.lines.back() + 1;
    complete_line_windows(W);
    LineWindows plain = W;
    plain.ordered = false;
    LineFlags slow;
    EXPECT_EQ(MODHKL(W, c.lim, c.A, c.A, c.C, c.C, c.E, c.E, c.B, c.B, IND),
              MODHKL(plain, c.lim, c.A, c.A, c.C, c.C, c.E, c.E, c.B, c.B, slow));
    // With one line allowed unindexed, the verdicts of the brute force: the line moved up is
    // the one left unindexed, where no other reflection reaches it.
    const MonoBounds b{c.A, c.A, c.C, c.C, c.E, c.E, c.B, c.B};
    const auto s1 = mono_ranges(b, c.lim.HMAX5, c.lim.KMAX5, c.lim.LMAX5);
    const auto s2 = mono_ranges(b, c.lim.HMAXN, c.lim.KMAXN, c.lim.LMAXN);
    for (int K = 0; K <= 1; ++K) {
      W.max_unindexed = plain.max_unindexed = K;
      const LineFlags want = whole(W, s1, s2);
      expect_verdict(IND, want, MODHKL(W, c.lim, c.A, c.A, c.C, c.C, c.E, c.E, c.B, c.B, IND), W.N,
                     K);
      expect_verdict(slow, want, MODHKL(plain, c.lim, c.A, c.A, c.C, c.C, c.E, c.E, c.B, c.B, slow),
                     W.N, K);
    }
  }
}

// Cells of small integer forms (each bound equal to its pair) and windows of zero width, with
// lines that no reflection reaches placed where each exit that used to fail the stage gives
// them up: the test must go on past it and still find the lines above. Q(h, k, l) is
// A·M (cubic, M = h² + k² + l²) or A·h² + B·k² + C·l² + e·h·l (orthorhombic: e = 0 and
// l >= 0). Every case is checked against the brute-force enumeration, for K = 0 to 3, on the
// fast path and on the plain enumeration.
TEST(IntervalTest, LinesGivenUpAtEachExit) {
  struct Case {
    const char* what;
    char sys;  // 'c' cubic, 'o' orthorhombic, 'm' monoclinic
    INTEGER A, B, C, e;
    IndexLimits lim;
    std::vector<i64> lines;
    std::vector<int> unreached;  // with K > 0, for the record: the brute force decides
  };
  // clang-format off
  const Case kCases[] = {
      // M = 1 2 3 4 5 6 8 9 10 ...: 7 is no sum of three squares; h = 3 gives it up (M >= 9).
      {"cubic: the h exit", 'c', 1, 0, 0, 0, {3, 3, 0, 0, 0, 0}, {3, 7, 8, 9, 10}, {2}},
      // M = 10 is (3, 1, 0) alone: beyond the small limit of stage 1, which K = 0 keeps.
      {"cubic: line 5 beyond the small limits", 'c', 1, 0, 0, 0, {2, 3, 0, 0, 0, 0},
       {1, 2, 3, 4, 10}, {}},
      // 15 is no sum of three squares either; h = 4 gives it up in stage 2 and finds 16.
      {"cubic: one line given up in each stage", 'c', 1, 0, 0, 0, {3, 4, 0, 0, 0, 0},
       {3, 7, 8, 9, 10, 15, 16}, {2, 6}},
      // Q = 10h² + 3k² + 100l²: 0 3 12 | 10 13 22 | 40 43 52, +100 for l = 1. Row (0, 2) at 12
      // with h = 1 at 10 gives up 5; 10, 12 and 13 are found after it.
      {"orthorhombic: the row exit", 'o', 10, 3, 100, 0, {3, 3, 3, 3, 2, 2}, {3, 5, 10, 12, 13},
       {2}},
      {"orthorhombic: two lines given up at once", 'o', 10, 3, 100, 0, {3, 3, 3, 3, 2, 2},
       {3, 4, 5, 10, 12, 13}, {2, 3}},
      // One row per h (k < 1): Q = 10h² + 3l², 0 3 12 | 10 13 22; h = 1 gives up 5.
      {"orthorhombic: the h exit", 'o', 10, 1000, 3, 0, {3, 3, 1, 1, 3, 3}, {3, 5, 10, 12, 13},
       {2}},
      {"monoclinic: a row of h = 0", 'm', 10, 3, 100, 0, {3, 3, 3, 3, 1, 1}, {3, 5, 10, 12, 13},
       {2}},
      {"monoclinic: the h exit", 'm', 10, 1000, 3, 0, {3, 3, 1, 1, 2, 2}, {3, 5, 10, 12, 13},
       {2}},
      // Row (1, 2) starts at 22 and gives up 20.
      {"monoclinic: a row of h = 1", 'm', 10, 3, 100, 0, {3, 3, 3, 3, 1, 1},
       {10, 12, 13, 20, 22}, {4}},
      // Q(1, 0, -m) = 15, 14, 17 with A = 20, C = 2, e = 7 goes down before it goes up; 16 is
      // no Q of the cell.
      {"monoclinic: l < 0 with a line given up", 'm', 20, 1000, 2, 7, {2, 2, 1, 1, 3, 3},
       {2, 8, 14, 15, 16, 17}, {5}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LineWindows W;
    W.N = static_cast<INTEGER>(c.lines.size());
    for (int i = 1; i <= W.N; ++i) W.lo[i] = W.hi[i] = c.lines[static_cast<std::size_t>(i - 1)];
    complete_line_windows(W);
    ASSERT_TRUE(W.ordered);
    const MonoBounds b{c.A, c.A, c.C, c.C, -c.e, -c.e, c.B, c.B};
    const auto ranges = [&](INTEGER hm, INTEGER km, INTEGER lm) {
      if (c.sys == 'm') return mono_ranges(b, hm, km, lm);
      if (c.sys == 'o') return ortho_ranges(b, hm, km, lm);
      std::vector<std::pair<i64, i64>> r;
      for (i64 h = 1; h <= hm; ++h)
        for (i64 k = 0; k <= h; ++k)
          for (i64 l = 0; l <= k; ++l)
            r.emplace_back((h * h + k * k + l * l) * c.A, (h * h + k * k + l * l) * c.A);
      return r;
    };
    const auto s1 = ranges(c.lim.HMAX5, c.lim.KMAX5, c.lim.LMAX5),
               s2 = ranges(c.lim.HMAXN, c.lim.KMAXN, c.lim.LMAXN);
    const auto test = [&](const LineWindows& w, LineFlags& IND) {
      switch (c.sys) {
        case 'c':
          return CUDHKL(w, c.lim, c.A, c.A, IND);
        case 'o':
          return ORDHKL(w, c.lim, c.A, c.A, c.B, c.B, c.C, c.C, IND);
        default:
          return MODHKL(w, c.lim, c.A, c.A, c.C, c.C, -c.e, -c.e, c.B, c.B, IND);
      }
    };
    for (int K = 0; K <= 3; ++K) {
      W.max_unindexed = K;
      const LineFlags want = whole(W, s1, s2);
      if (K > 0) {
        std::vector<int> unreached;
        for (int i = 1; i <= W.N; ++i)
          if (want(i) != 1) unreached.push_back(i);
        ASSERT_EQ(unreached, c.unreached);
      }
      LineWindows plain = W;
      plain.ordered = false;
      LineFlags fast, slow;
      const bool ok = test(W, fast);
      expect_verdict(fast, want, ok, W.N, K);
      expect_verdict(slow, want, test(plain, slow), W.N, K);
    }
  }
}

// A window given the wrong way round (lo above hi) is still met by a range that spans it,
// even when that range ends beyond the last bucket of Q values.
TEST(IntervalTest, FastPathMeetsAWindowTheWrongWayRound) {
  LineWindows W;
  W.N = 5;
  const i64 lo[] = {1, 2, 3, 4, 5000}, hi[] = {1, 2, 3, 4, 10};
  for (int i = 1; i <= 5; ++i) W.lo[i] = lo[i - 1], W.hi[i] = hi[i - 1];
  complete_line_windows(W);
  ASSERT_TRUE(W.ordered);
  // Q = h²·1 + k²·[5, BU] + l²·2: (1, 0, 0) = 1, (0, 0, 1) = 2, (1, 0, 1) = 3, (2, 0, 0) = 4,
  // and (0, 1, 0) spans [5, BU]; the highest QU of a reflection with QL <= 10 is BU + 4, at
  // (2, 1, 0).
  const IndexLimits lim{3, 3, 2, 2, 2, 2};
  LineFlags IND;
  EXPECT_TRUE(ORDHKL(W, lim, 1, 1, 9000, 5, 2, 2, IND));
  EXPECT_TRUE(ORDHKL(W, lim, 1, 1, 4996, 5, 2, 2, IND));
  EXPECT_FALSE(ORDHKL(W, lim, 1, 1, 4995, 5, 2, 2, IND));
  EXPECT_EQ(IND(5), -1);
}

// A window that touches QL or QU exactly is indexed; one unit further it is not.
TEST(IntervalTest, WindowEndsAreInclusive) {
  LineWindows W;
  W.N = 5;
  const INTEGER IQAMAX = 1'000'000, IQAMIN = 990'000;  // M·[990000, 1000000]
  // Lines at M = 1, 2, 3, 4, 5 with windows touching QU (odd) or QL (even).
  for (int M = 1; M <= 5; ++M) {
    const i64 QL = i64{M} * IQAMIN, QU = i64{M} * IQAMAX;
    if (M % 2) {
      W.lo[M] = QU;
      W.hi[M] = QU + 100;
    } else {
      W.lo[M] = QL - 100;
      W.hi[M] = QL;
    }
  }
  IndexLimits lim{3, 3, 0, 0, 0, 0};
  LineFlags IND;
  EXPECT_TRUE(CUDHKL(W, lim, IQAMAX, IQAMIN, IND));
  W.lo[3] += 1;  // 3·IQAMAX + 1: just above QU of M = 3, and M = 4 starts at 3 960 000
  W.hi[3] = W.lo[3] + 100;
  EXPECT_FALSE(CUDHKL(W, lim, IQAMAX, IQAMIN, IND));
  EXPECT_EQ(IND(3), -1);
}

}  // namespace
}  // namespace gridex
