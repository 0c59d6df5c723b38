// The interval tests against a brute-force reference: every reflection within the same index
// limits, the same integer bounds, no early exit. With line windows that grow with the line
// number (as for ordered lines) the early exits must lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "search/interval.hpp"

namespace gridex {
namespace {

using i64 = std::int64_t;

// Marks lines first..last hit by any [QL, QU] produced by `each`.
using RangeFn = std::function<void(const std::function<void(i64, i64)>&)>;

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
  stage1(marker(1, 5));
  for (int i = 1; i <= 5; ++i) {
    if (IND(i) != 1) return IND;
  }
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

// The verdict of the whole enumeration, and no line indexed that it does not index; an
// accepted box has every line indexed.
void expect_same(const LineFlags& got, const LineFlags& want, bool ok, int N) {
  bool all = true;
  for (int i = 1; i <= N; ++i) {
    if (got(i) == 1) {
      ASSERT_EQ(want(i), 1) << "line " << i;
    }
    all = all && want(i) == 1;
  }
  EXPECT_EQ(ok, all);
}

struct Sizes {
  INTEGER lo1, hi1, lo2, hi2;  // integer bounds: larger first in each pair
};

TEST(IntervalTest, CubicMatchesReference) {
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int N = 5 + trial % 16;
    const LineWindows W = random_lines(rng, N, 1'000'000, 60'000'000);
    std::uniform_real_distribution<double> da(2.5, 12.0);
    const double a1 = da(rng), a2 = a1 + 0.5 / (1 << (trial % 7));
    const INTEGER IQAMAX = static_cast<INTEGER>(1e8 / (a1 * a1));
    const INTEGER IQAMIN = static_cast<INTEGER>(1e8 / (a2 * a2));
    IndexLimits lim;
    lim.H5 = 1 + trial % 5;
    lim.HN = lim.H5 + trial % 7;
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
    LineFlags IND;
    const bool ok = CUDHKL(W, lim, IQAMAX, IQAMIN, IND);
    expect_same(IND, reference(W, enumerate(lim.H5), enumerate(lim.HN)), ok, N);
    accepted += ok;
  }
  EXPECT_GT(accepted, 0);
}

TEST(IntervalTest, TetragonalAndHexagonalMatchReference) {
  std::mt19937 rng(777);
  int accepted = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int N = 5 + trial % 16;
    const INTEGER KTH = trial % 2 ? 1 : -1;
    const LineWindows W = random_lines(rng, N, 500'000, 40'000'000);
    std::uniform_real_distribution<double> d(2.5, 9.0);
    const double a1 = d(rng), c1 = d(rng), s = 0.5 / (1 << (trial % 7));
    const double S = KTH > 0 ? 133333336.0 : 1e8;
    const INTEGER IQAMAX = static_cast<INTEGER>(S / (a1 * a1));
    const INTEGER IQAMIN = static_cast<INTEGER>(S / ((a1 + s) * (a1 + s)));
    const INTEGER IQCMAX = static_cast<INTEGER>(1e8 / (c1 * c1));
    const INTEGER IQCMIN = static_cast<INTEGER>(1e8 / ((c1 + s) * (c1 + s)));
    IndexLimits lim;
    lim.H5 = 1 + trial % 4;
    lim.HN = lim.H5 + trial % 5;
    lim.L5 = 1 + (trial / 3) % 4;
    lim.LN = lim.L5 + (trial / 5) % 5;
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
    LineFlags IND;
    const bool ok = TEDHKL(W, lim, IQAMAX, IQAMIN, IQCMAX, IQCMIN, KTH, IND);
    expect_same(IND, reference(W, enumerate(lim.H5, lim.L5), enumerate(lim.HN, lim.LN)), ok, N);
    accepted += ok;
  }
  EXPECT_GT(accepted, 0);
}

TEST(IntervalTest, OrthorhombicMatchesReference) {
  std::mt19937 rng(4242);
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int N = 5 + trial % 16;
    const LineWindows W = random_lines(rng, N, 300'000, 30'000'000, trial / 64 % 2 == 0);
    std::uniform_real_distribution<double> d(2.5, 11.0);
    const double s = 0.5 / (1 << (trial % 7));
    INTEGER mx[3], mn[3];
    for (int p = 0; p < 3; ++p) {
      const double x = d(rng);
      mx[p] = static_cast<INTEGER>(1e8 / (x * x));
      mn[p] = static_cast<INTEGER>(1e8 / ((x + s) * (x + s)));
    }
    IndexLimits lim;
    lim.H5 = 1 + trial % 4;
    lim.HN = lim.H5 + trial % 4;
    lim.K5 = 1 + (trial / 4) % 4;
    lim.KN = lim.K5 + (trial / 2) % 4;
    lim.L5 = 1 + (trial / 16) % 4;
    lim.LN = lim.L5 + (trial / 7) % 4;
    auto enumerate = [&](INTEGER hm, INTEGER km, INTEGER lm) {
      return [=](const std::function<void(i64, i64)>& f) {
        for (i64 h = 0; h < hm; ++h)
          for (i64 k = 0; k < km; ++k)
            for (i64 l = 0; l < lm; ++l)
              f(h * h * mn[0] + k * k * mn[1] + l * l * mn[2],
                h * h * mx[0] + k * k * mx[1] + l * l * mx[2]);
      };
    };
    LineFlags IND;
    const bool ok = ORDHKL(W, lim, mx[0], mn[0], mx[1], mn[1], mx[2], mn[2], IND);
    expect_same(IND,
                reference(W, enumerate(lim.H5, lim.K5, lim.L5),
                          enumerate(lim.HN, lim.KN, lim.LN)),
                ok, N);
    accepted += ok;
  }
  EXPECT_GT(accepted, 0);
}

TEST(IntervalTest, MonoclinicMatchesReference) {
  std::mt19937 rng(99);
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int N = 5 + trial % 16;
    const LineWindows W = random_lines(rng, N, 300'000, 30'000'000, trial / 64 % 2 == 0);
    std::uniform_real_distribution<double> d(2.5, 11.0), db(1.5708, 2.2);
    const double s = 0.5 / (1 << (trial % 7)), sb = 0.0436 / (1 << (trial % 7));
    const double b1 = db(rng), b2 = b1 + sb;
    const double s1 = 1 / (std::sin(b1) * std::sin(b1)), s2 = 1 / (std::sin(b2) * std::sin(b2));
    const double t1 = std::cos(b1) * s1, t2 = std::cos(b2) * s2;
    const double a1 = d(rng), a2 = a1 + s, bb1 = d(rng), bb2 = bb1 + s, c1 = d(rng),
                 c2 = c1 + s;
    const INTEGER IQAMIN = static_cast<INTEGER>(1e8 * s1 / (a2 * a2));
    const INTEGER IQAMAX = static_cast<INTEGER>(1e8 * s2 / (a1 * a1));
    const INTEGER IQBMIN = static_cast<INTEGER>(1e8 / (bb2 * bb2));
    const INTEGER IQBMAX = static_cast<INTEGER>(1e8 / (bb1 * bb1));
    const INTEGER IQCMIN = static_cast<INTEGER>(1e8 * s1 / (c2 * c2));
    const INTEGER IQCMAX = static_cast<INTEGER>(1e8 * s2 / (c1 * c1));
    const INTEGER IEMAX = static_cast<INTEGER>(2e8 * t1 / (a2 * c2));
    const INTEGER IEMIN = static_cast<INTEGER>(2e8 * t2 / (a1 * c1));
    ASSERT_LE(IEMIN, IEMAX);
    IndexLimits lim;
    lim.H5 = 1 + trial % 4;
    lim.HN = lim.H5 + trial % 4;
    lim.K5 = 1 + (trial / 4) % 4;
    lim.KN = lim.K5 + (trial / 2) % 4;
    lim.L5 = 1 + (trial / 16) % 4;
    lim.LN = lim.L5 + (trial / 7) % 4;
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
    LineFlags IND;
    const bool ok =
        MODHKL(W, lim, IQAMIN, IQAMAX, IQCMIN, IQCMAX, IEMAX, IEMIN, IQBMIN, IQBMAX, IND);
    expect_same(IND,
                reference(W, enumerate(lim.H5, lim.K5, lim.L5),
                          enumerate(lim.HN, lim.KN, lim.LN)),
                ok, N);
    accepted += ok;
  }
  EXPECT_GT(accepted, 0);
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

// Flags of the whole enumeration, windows taken as they are.
LineFlags whole(const LineWindows& W, const std::vector<std::pair<i64, i64>>& s1,
                const std::vector<std::pair<i64, i64>>& s2) {
  LineFlags IND;
  for (int i = 1; i <= W.N; ++i) IND(i) = -1;
  const auto mark = [&](const std::vector<std::pair<i64, i64>>& r, int first, int last) {
    for (const auto& [QL, QU] : r)
      for (int i = first; i <= last; ++i)
        if (QL <= W.hi[i] && QU >= W.lo[i]) IND(i) = 1;
  };
  mark(s1, 1, 5);
  for (int i = 1; i <= 5; ++i)
    if (IND(i) != 1) return IND;
  mark(s2, 6, W.N);
  return IND;
}

// Ordered windows, a third of their ends on the ends of the given ranges (or one unit off).
LineWindows edge_lines(std::mt19937& rng, int N, const std::vector<std::pair<i64, i64>>& r) {
  std::vector<i64> ends;
  std::uniform_int_distribution<std::size_t> pick(0, r.size() - 1);
  std::uniform_int_distribution<int> kind(0, 8), off(-1, 1);
  std::uniform_int_distribution<i64> err(0, 40'000);
  for (int i = 0; i < N; ++i) {
    const auto& [QL, QU] = r[pick(rng)];
    const int k = kind(rng);
    const i64 q = k < 3 ? (k == 0 ? QL : QU) + off(rng) : (QL + QU) / 2 + err(rng) - 20'000;
    ends.push_back(std::max<i64>(q, 0));
  }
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
  int fast_ok = 0, fast_fail = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    MonoBounds b;
    b.A = form(rng), b.B = form(rng), b.C = form(rng);
    b.AU = b.A + width(rng), b.BU = b.B + width(rng), b.CU = b.C + width(rng);
    b.EMAX = trial % 5 == 0 ? 0 : -cross(rng) / 4;
    b.EMIN = trial % 7 == 0 ? b.EMAX : b.EMAX - cross(rng);
    if (trial % 11 == 0) b.AU = (INTEGER{1} << 30) - (trial % 2);  // just inside, or outside
    IndexLimits lim;
    lim.H5 = limit(rng), lim.K5 = limit(rng), lim.L5 = limit(rng) % 4;
    lim.HN = lim.H5 + limit(rng), lim.KN = lim.K5 + limit(rng), lim.LN = lim.L5 + limit(rng);
    const int N = 5 + trial % 20;
    const bool mono = trial % 3 != 0;
    const auto s1 =
        mono ? mono_ranges(b, lim.H5, lim.K5, lim.L5) : ortho_ranges(b, lim.H5, lim.K5, lim.L5);
    const auto s2 =
        mono ? mono_ranges(b, lim.HN, lim.KN, lim.LN) : ortho_ranges(b, lim.HN, lim.KN, lim.LN);
    if (s2.empty()) continue;
    const LineWindows W = edge_lines(rng, N, s2);
    ASSERT_TRUE(W.ordered);
    LineWindows plain = W;
    plain.ordered = false;
    const auto test = [&](const LineWindows& w, LineFlags& IND) {
      return mono ? MODHKL(w, lim, b.A, b.AU, b.C, b.CU, b.EMAX, b.EMIN, b.B, b.BU, IND)
                  : ORDHKL(w, lim, b.AU, b.A, b.BU, b.B, b.CU, b.C, IND);
    };
    LineFlags fast, slow;
    const bool ok = test(W, fast);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ASSERT_EQ(ok, test(plain, slow));
    const LineFlags want = whole(W, s1, s2);
    for (int i = 1; i <= N; ++i) {
      if (fast(i) == 1) {
        ASSERT_EQ(want(i), 1) << "line " << i;
      }
      if (ok) {
        ASSERT_EQ(fast(i), 1) << "line " << i;
      }
    }
    (ok ? fast_ok : fast_fail) += 1;
  }
  // Both outcomes are well represented.
  EXPECT_GT(fast_ok, 200);
  EXPECT_GT(fast_fail, 200);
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
