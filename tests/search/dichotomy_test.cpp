// Speculation against walking for real, on a one-parameter system whose interval test passes
// every box: a level-1 box is then walked to all 64 of its level-7 boxes except those the
// exclusion test removes, so that the reference alone decides what is found. Whatever the
// reference a speculation started from, the parallel scan's rule (replay it when it holds,
// walk for real otherwise) must find the same level-7 boxes as walking for real.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "records/writer.hpp"
#include "search/dichotomy.hpp"

namespace gridex {
namespace {

struct LineBox {
  REAL lo[1]{}, hi[1]{};
};

struct Line : Walker<LineBox, 1> {
  std::vector<REAL> found;  // lower edges of the level-7 boxes indexed for real

  using Walker::Walker;
  REAL step(int, int level) const noexcept {
    return rf(1.0 / static_cast<double>(1 << (level - 1)));
  }
  bool enter(int, Box&, int) const noexcept { return true; }
  REAL reference_value(const Ref& r, int) const noexcept { return r.A; }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    return std::fabs(dbl(lo[0]) - dbl(r.A)) < 0.1;
  }
  REAL vol_low(const Box& b) const noexcept { return b.lo[0]; }
  REAL vol_high(const Box& b) const noexcept { return b.hi[0]; }
  void inner_bounds(Box&, int) const noexcept {}
  bool test(const Box&) noexcept { return true; }
  Ref centre(const Box& b) const noexcept { return {rf(dbl(b.lo[0]) + 1.0 / 128.0), 0, 0, 0}; }
  void final_index(const Box& b) { found.push_back(b.lo[0]); }
};

struct Fixture {
  SearchState S;
  StringSink listing;
  struct NoHandover final : Handover {
    HandoverReply on_cell(const CellCandidate&) override { return {}; }
  } handover;
  SearchContext ctx{listing, handover};
  SearchCall call{S, ctx};
  Fixture() {
    S.VOLMIN = 0.0f;
    S.VOLMAX = 1e6f;
  }
};

// A speculation of `box` from `start`, replayed where the real reference is `actual` (or the
// box walked again when it does not hold), finds what the real walk from `actual` finds.
template <class W>
void expect_replay_as_real_walk(const typename W::Box& box, const Ref& start, const Ref& actual) {
  Fixture fx;
  W real(fx.call);
  real.ref = actual;
  walk(real, box);

  W speculating(fx.call);
  Findings<typename W::Box, W::P> f;
  speculate(speculating, box, start, f);
  W replayed(fx.call);
  replayed.ref = actual;
  if (holds(replayed, f, start, replayed.ref)) {
    replay(replayed, f);
  } else {
    walk(replayed, box);
  }
  EXPECT_EQ(replayed.found, real.found);
  EXPECT_EQ(replayed.NITER, real.NITER);
  EXPECT_EQ(replayed.ref, real.ref);
}

TEST(Speculation, ReplayOrRealWalkFindsWhatTheRealWalkFinds) {
  const LineBox box{{2.0f}, {3.0f}};
  struct Case {
    REAL start, actual;  // reference the speculation starts from, reference at the replay
  };
  // Starting references that exclude a box before the first level-7 box (2.0, 2.05: the
  // first boxes of every level), one that excludes a later box (2.5), and ones far away;
  // actual references inside the box, and just outside the reach of its edges (1.9, 3.1).
  const Case cases[] = {{2.0f, 9.0f}, {2.05f, 9.0f}, {9.0f, 2.0f},  {9.0f, 2.5f}, {2.5f, 9.0f},
                        {9.0f, 8.0f}, {2.0f, 2.0f},  {9.0f, 2.97f}, {9.0f, 1.9f}, {9.0f, 1.95f},
                        {9.0f, 3.1f}, {9.0f, 3.05f}, {2.97f, 2.3f}, {1.95f, 2.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", actual " << c.actual);
    expect_replay_as_real_walk<Line>(box, Ref{c.start, 0, 0, 0}, Ref{c.actual, 0, 0, 0});
  }
}

}  // namespace
}  // namespace gridex

namespace gridex {
namespace {

// The same rule with two parameters: a level-1 box of (a, c) is walked to its 4096 level-7
// boxes but for those within the exclusion distance of the last one found on both
// parameters, so that edges recorded on one parameter and not the other matter.
struct PlaneBox {
  REAL lo[2]{}, hi[2]{};
};

struct Plane : Walker<PlaneBox, 2> {
  std::vector<std::array<REAL, 2>> found;

  using Walker::Walker;
  REAL step(int, int level) const noexcept {
    return rf(1.0 / static_cast<double>(1 << (level - 1)));
  }
  bool enter(int, Box&, int) const noexcept { return true; }
  REAL reference_value(const Ref& r, int p) const noexcept { return p == 0 ? r.A : r.C; }
  bool excluded(const REAL* lo, const Ref& r) const noexcept {
    return std::fabs(dbl(lo[0]) - dbl(r.A)) < 0.1 && std::fabs(dbl(lo[1]) - dbl(r.C)) < 0.3;
  }
  REAL vol_low(const Box& b) const noexcept { return rf(dbl(b.lo[0]) * b.lo[1]); }
  REAL vol_high(const Box& b) const noexcept { return rf(dbl(b.hi[0]) * b.hi[1]); }
  void inner_bounds(Box&, int) const noexcept {}
  bool test(const Box&) noexcept { return true; }
  Ref centre(const Box& b) const noexcept {
    return {rf(dbl(b.lo[0]) + 1.0 / 128.0), 0, rf(dbl(b.lo[1]) + 1.0 / 128.0), 0};
  }
  void final_index(const Box& b) { found.push_back({b.lo[0], b.lo[1]}); }
};

TEST(Speculation, TwoParametersReplayOrRealWalkFindsWhatTheRealWalkFinds) {
  const PlaneBox box{{2.0f, 5.0f}, {3.0f, 6.0f}};
  struct Case {
    Ref start, actual;
  };
  // References near one edge of the box on one parameter only, on both, inside, and away.
  const Case cases[] = {
      {{2.0f, 0, 5.0f, 0}, {9.0f, 0, 9.0f, 0}},  {{9.0f, 0, 9.0f, 0}, {2.0f, 0, 5.0f, 0}},
      {{9.0f, 0, 9.0f, 0}, {2.5f, 0, 9.0f, 0}},  {{9.0f, 0, 9.0f, 0}, {9.0f, 0, 5.5f, 0}},
      {{9.0f, 0, 9.0f, 0}, {2.95f, 0, 5.9f, 0}}, {{2.5f, 0, 5.5f, 0}, {2.55f, 0, 5.45f, 0}},
      {{9.0f, 0, 9.0f, 0}, {1.95f, 0, 4.8f, 0}}, {{9.0f, 0, 9.0f, 0}, {3.05f, 0, 6.2f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start.A << "," << c.start.C << ", actual "
                                    << c.actual.A << "," << c.actual.C);
    expect_replay_as_real_walk<Plane>(box, c.start, c.actual);
  }
}

// A speculation with more edges to guard than it keeps: its bounding box still holds them
// all. A reference whose exclusion reaches no point of that box lets it hold; one that reaches
// only edges beyond those kept does not.
TEST(Speculation, EdgesBeyondThoseKeptStillGuardByTheirBoundingBox) {
  Fixture fx;
  Line line(fx.call);
  Findings<LineBox, 1> f;
  f.guards = {{1.0f}, {1.2f}};  // kept
  f.guards_min = {1.0f};
  f.guards_max = {3.0f};  // an edge at 3.0 was not kept
  f.guards_overflow = true;
  const Ref start{0.0f, 0, 0, 0};
  EXPECT_TRUE(holds(line, f, start, Ref{5.0f, 0, 0, 0}));    // away from the box
  EXPECT_FALSE(holds(line, f, start, Ref{2.95f, 0, 0, 0}));  // near the edge not kept
  EXPECT_FALSE(holds(line, f, start, Ref{1.05f, 0, 0, 0}));  // near a kept one
  f.guards_overflow = false;  // every edge kept: the list decides within the box
  EXPECT_TRUE(holds(line, f, start, Ref{2.5f, 0, 0, 0}));
}

}  // namespace
}  // namespace gridex
