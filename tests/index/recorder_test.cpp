// The recorder keeps the cells handed over as if each had been described and the rule (past
// 2000 settings, the 1000 best by M20, in the order they came) applied on its way in, however
// late it describes them, in how many batches, and on how many threads: checked by what the
// rule implies, not by doing it again.
#include "index/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "index/describe.hpp"

namespace gridex::index {
namespace {

// The lines of a cubic cell, a = 5.64 Å (Cu Kα1): its first twelve reflections.
std::vector<PeakLine> cubic_lines() {
  const double a = 5.64, lambda = 1.5406;
  std::vector<PeakLine> lines;
  for (int m : {3, 4, 8, 11, 12, 16, 19, 20, 24, 27, 32, 35}) {
    PeakLine p;
    p.number = static_cast<int>(lines.size()) + 1;
    p.d = a / std::sqrt(static_cast<double>(m));
    p.q = 1 / (p.d * p.d);
    p.two_theta = 2 * std::asin(lambda / (2 * p.d)) * 180 / M_PI;
    p.error_two_theta = 0.03;
    p.searched = true;
    lines.push_back(p);
  }
  return lines;
}

// Cells near the true one and further from it, in an order that mixes good and bad ones.
HandedCell cell_number(std::size_t i) {
  HandedCell h;
  h.setting.system = System::Cubic;
  const double a = 5.64 * (1 + 0.004 * std::sin(0.7 * static_cast<double>(i)));
  h.start = {a, a, a, 90, 90, 90};
  return h;
}

constexpr std::size_t kKept = 1000, kMost = 2000;  // past kMost settings, the kKept best

// The arrival (0-based) at which the rule last cut the settings down, or none: the count of
// settings alone decides when it cuts (at kMost + 1 of them, down to kKept), whatever their
// figures.
std::optional<std::size_t> last_cut(std::size_t arrivals) {
  std::optional<std::size_t> at;
  for (std::size_t i = kMost; i < arrivals; i += kMost + 1 - kKept) at = i;
  return at;
}

TEST(Recorder, KeepsTheBestAsIfEachCellWereJudgedOnItsWayIn) {
  const std::vector<PeakLine> lines = cubic_lines();
  DescribeOptions opt;
  opt.reflections = false;
  struct Case {
    std::size_t cells;
    int threads;
  };
  // Below the rule; past it once; past the cells the recorder lets wait (it then describes
  // them on its way); on one thread and several.
  for (const Case c : {Case{1500, 1}, Case{4500, 3}, Case{8200, 1}, Case{8200, 4}}) {
    SCOPED_TRACE(testing::Message() << c.cells << " cells, " << c.threads << " threads");
    // Each cell judged alone, and tagged with its arrival (N is a classic figure, which the
    // description leaves as it is).
    std::vector<double> rank(c.cells);
    Recorder recorder(lines, opt, c.threads);
    for (std::size_t i = 0; i < c.cells; ++i) {
      HandedCell h = cell_number(i);
      h.setting.n = static_cast<int>(i);
      HandedCell alone = h;
      describe(alone.setting.system, alone.start, lines, opt, alone.setting);
      rank[i] = alone.setting.M20_rank;
      recorder.keep(std::move(h));
    }
    recorder.complete();

    // Every kept setting came in, once, in the order it came, judged as it was alone.
    std::vector<bool> kept(c.cells, false);
    int previous = -1;
    for (const Setting& s : recorder.settings) {
      ASSERT_GT(s.n, previous);
      ASSERT_LT(static_cast<std::size_t>(s.n), c.cells);
      previous = s.n;
      kept[static_cast<std::size_t>(s.n)] = true;
      EXPECT_EQ(s.M20_rank, rank[static_cast<std::size_t>(s.n)]) << s.n;
    }
    // Up to the last cut, kKept are kept, and every one dropped ranks below every one kept
    // then (none better ever goes: fewer than kKept can outrank it); after it, all are kept.
    const std::optional<std::size_t> cut = last_cut(c.cells);
    const std::size_t upto = cut ? *cut + 1 : 0;
    std::size_t kept_before = 0;
    double worst_kept = std::numeric_limits<double>::infinity(), best_dropped = -1;
    for (std::size_t i = 0; i < c.cells; ++i) {
      if (i >= upto) {
        EXPECT_TRUE(kept[i]) << i;
        continue;
      }
      if (kept[i]) {
        ++kept_before;
        worst_kept = std::min(worst_kept, rank[i]);
      } else {
        best_dropped = std::max(best_dropped, rank[i]);
      }
    }
    if (cut) {
      EXPECT_EQ(kept_before, kKept);
      EXPECT_GE(worst_kept, best_dropped);
    } else {
      EXPECT_EQ(recorder.settings.size(), c.cells);
    }
  }
}

}  // namespace
}  // namespace gridex::index
