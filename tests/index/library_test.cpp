// The library called as a library: a problem in, solutions out, no listing written. The
// classic searches run with a discarding sink and a hand-over that keeps each cell's
// evaluation as data; the front end's run goes from peak lines to ranked lattices.
#include <gtest/gtest.h>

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
