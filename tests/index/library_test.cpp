// The library called as a library: a problem in, solutions out, no listing written. The
// classic searches run with a discarding sink and a hand-over that keeps each cell's
// evaluation as data; the front end's run goes from peak lines to ranked lattices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "control/input.hpp"
#include "control/plan.hpp"
#include "index/peaks.hpp"
#include "index/problem.hpp"
#include "index/render_json.hpp"
#include "index/run.hpp"
#include "records/writer.hpp"
#include "refine/solution.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Keeps every solution; lowers the ceiling by the classic rule.
class Keep final : public Handover {
 public:
  HandoverReply on_cell(const CellCandidate& cell) override {
    solutions.push_back(evaluate(cell));
    return {volume_ceiling(solutions.back())};
  }
  std::vector<Solution> solutions;
};

TEST(Library, ClassicSearchesGiveSolutionsAsData) {
  const std::filesystem::path dir = std::filesystem::path(GRIDEX_DATA_DIR) / "nacl";
  const InputOutcome in = read_input("GRIDEX.DAT", slurp(dir / "GRIDEX.DAT"));
  ASSERT_TRUE(in.input.has_value()) << in.diagnostic;
  SearchState S;
  PlanLimits lim;
  NullSink none;
  prepare_input(*in.input, S, lim, none, none);
  Keep keep;
  SearchContext ctx{none, keep, SearchOptions{2, false, true}};
  S.VOLMIN = 0;
  S.VOLMAX = S.VOLSOL = 400;
  CUBIQU(S, ctx, lim.AMIN, in.input->AMAX, lim.NA);
  ASSERT_FALSE(keep.solutions.empty());
  bool found = false;
  for (const Solution& s : keep.solutions) {
    const SolutionReport* r = s.refined();
    if (r != nullptr && std::fabs(r->a - 5.6393f) < 0.002f && s.accepted) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(Library, FrontEndRunFromLinesToLattices) {
  const std::filesystem::path dir = std::filesystem::path(GRIDEX_DATA_DIR) / "imperfect";
  const index::PeakList peaks =
      index::read_peaks("peaks.csv", slurp(dir / "nacl-impurity1" / "peaks.csv"), {});
  const index::Problem p =
      index::make_problem("peaks.csv", peaks.title, peaks.wavelength, peaks.lines, peaks.notes,
                          peaks.has_intensity, index::IndexOptions{});
  index::RunControl control;
  control.threads = 2;
  const index::RunReport report = index::run_index(p, control);
  ASSERT_FALSE(report.lattices.empty());
  EXPECT_EQ(report.lattices.front().bravais.symbol, "cF");
  EXPECT_NEAR(report.lattices.front().bravais.conventional.a, 5.6393, 0.003);
  EXPECT_TRUE(report.complete);
}

// The lowest-angle lines of a cell as a peak list (Cu Kα1, 2θ error 0.01°): the distinct d of
// the reflections `allowed` keeps, from a metric given by its q(h, k, l) in Å⁻².
template <class Q, class Allowed>
std::string lines_of(Q q_of, Allowed allowed, int lines) {
  std::vector<double> q;
  for (int h = -12; h <= 12; ++h)
    for (int k = -12; k <= 12; ++k)
      for (int l = -40; l <= 40; ++l)
        if ((h != 0 || k != 0 || l != 0) && allowed(h, k, l)) q.push_back(q_of(h, k, l));
  std::sort(q.begin(), q.end());
  std::ostringstream out;
  out << "two_theta,error\n";
  double last = -1;
  for (double x : q) {
    if (lines == 0) break;
    const double tth = 2 * std::asin(1.5406 * std::sqrt(x) / 2) * 180 / M_PI;
    if (tth - last < 0.05) continue;  // one line for reflections that coincide
    out << tth << ",0.01\n";
    last = tth;
    --lines;
  }
  return out.str();
}

// The derived limits hold a body-centred cubic cell above the primitive cubic bound (bixbyite,
// a 9.79 Å, 938 Å³) and a hexagonal axis longer than 25 Å (a mica's 30 Å c) whose first five
// lines are its orders 001 to 005, before the first line that gives a: each is found, and first.
TEST(Library, DerivedLimitsHoldCentredCellsAndLongAxes) {
  struct Case {
    const char* name;
    std::string lines;
    const char* bravais;
    double edge;  // the conventional cell's longest edge, Å
  };
  const double a_cubic = 9.79, a_hex = 5.31, c_hex = 30.1;
  const Case cases[] = {
      {"cI",
       lines_of([&](int h, int k, int l) { return (h * h + k * k + l * l) / (a_cubic * a_cubic); },
                [](int h, int k, int l) { return (h + k + l) % 2 == 0; }, 20),
       "cI", a_cubic},
      {"hP",
       lines_of(
           [&](int h, int k, int l) {
             return 4.0 / 3.0 * (h * h + h * k + k * k) / (a_hex * a_hex) + l * l / (c_hex * c_hex);
           },
           [](int, int, int) { return true; }, 20),
       "hP", c_hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const index::PeakList peaks = index::read_peaks("peaks.csv", c.lines, {});
    index::IndexOptions o;
    o.max_unindexed = 0;
    o.zero_shift = 0.0;
    const index::Problem p = index::make_problem("peaks.csv", peaks.title, peaks.wavelength,
                                                 peaks.lines, peaks.notes, peaks.has_intensity, o);
    EXPECT_GE(p.max_edge, c.edge);
    index::RunControl control;
    control.threads = 2;
    const index::RunReport report = index::run_index(p, control);
    ASSERT_FALSE(report.lattices.empty());
    const index::Lattice& first = report.lattices.front();
    EXPECT_EQ(first.bravais.symbol, c.bravais);
    const index::Cell& conv = first.bravais.conventional;
    EXPECT_NEAR(std::max({conv.a, conv.b, conv.c}), c.edge, 0.01);
  }
}

// What the front end finds does not depend on the number of threads: its searches (the
// cheap ones run ahead, each alone on a thread, those too long for one in lanes of a few
// threads, or with every thread), and the final fits made on every thread after each step. At
// a level given, through the default strategy's steps, and with the calls run ahead held to a
// few milliseconds, so that the orthorhombic ones go to lanes or to every thread.
TEST(Library, FrontEndResultsAlikeOnAnyNumberOfThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "whole indexing runs: the release build's test";
#endif
  struct Case {
    const char* name;
    std::optional<int> max_unindexed;
    std::optional<double> zero_shift;
    std::optional<std::vector<index::System>> systems;
    std::chrono::milliseconds ahead_most = index::RunControl{}.ahead_most;
  };
  for (const Case& c :
       {Case{"catio3-impurity-zero", 1, 0.08, {}}, Case{"zno-zero-shift", {}, {}, {}},
        Case{"lifepo4-impurity2", 2, 0.1, std::vector{index::System::Orthorhombic},
             std::chrono::milliseconds(4)}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = std::filesystem::path(GRIDEX_DATA_DIR) / "imperfect";
    const index::PeakList peaks =
        index::read_peaks("peaks.csv", slurp(dir / c.name / "peaks.csv"), {});
    index::IndexOptions o;
    o.max_unindexed = c.max_unindexed;
    o.zero_shift = c.zero_shift;
    o.systems = c.systems;
    const index::Problem p = index::make_problem("peaks.csv", peaks.title, peaks.wavelength,
                                                 peaks.lines, peaks.notes, peaks.has_intensity, o);
    auto json_of = [&](int threads) {
      index::RunControl control;
      control.threads = threads;
      control.ahead_most = c.ahead_most;
      index::RunReport r = index::run_index(p, control);
      r.seconds = 0;
      for (index::StrategyStep& s : r.strategy) s.seconds = 0;
      return index::render_json(r);
    };
    const std::string one = json_of(1);
    EXPECT_NE(one.find("\"lattices\""), std::string::npos);
    for (int t : {2, 5, 6, default_search_threads()}) EXPECT_EQ(json_of(t), one) << t << " threads";
  }
}

}  // namespace
}  // namespace gridex
