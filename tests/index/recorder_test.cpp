// The recorder keeps the cells handed over as if each had been described and the rule (past
// 2000 settings, the 1000 best by M20, in the order they came) applied on its way in, however
// late it describes them, in how many batches, and on how many threads.
#include "index/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// What the rule gives when each cell is described as it comes.
std::vector<Setting> kept_one_by_one(std::size_t count, const std::vector<PeakLine>& lines,
                                     const DescribeOptions& opt) {
  std::vector<Setting> kept;
  for (std::size_t i = 0; i < count; ++i) {
    HandedCell h = cell_number(i);
    describe(h.setting.system, h.start, lines, opt, h.setting);
    kept.push_back(h.setting);
    if (kept.size() <= 2000) continue;
    std::vector<std::size_t> order(kept.size());
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return kept[x].M20_rank > kept[y].M20_rank;
    });
    order.resize(1000);
    std::sort(order.begin(), order.end());
    std::vector<Setting> best;
    for (std::size_t j : order) best.push_back(kept[j]);
    kept = best;
  }
  return kept;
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
    Recorder recorder(lines, opt, c.threads);
    for (std::size_t i = 0; i < c.cells; ++i) recorder.keep(cell_number(i));
    recorder.complete();
    const std::vector<Setting> want = kept_one_by_one(c.cells, lines, opt);
    ASSERT_EQ(recorder.settings.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(recorder.settings[i].cell.a, want[i].cell.a) << i;
      EXPECT_EQ(recorder.settings[i].M20_rank, want[i].M20_rank) << i;
    }
  }
}

}  // namespace
}  // namespace gridex::index
