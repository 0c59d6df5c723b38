// Benchmarks of the interval tests and of whole searches on lines computed from known cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/search/search_fixture.hpp"
#include "control/input.hpp"
#include "control/plan.hpp"
#include "records/writer.hpp"
#include "search/interval.hpp"
#include "search/searches.hpp"

namespace gridex {
namespace {

using testing::Cell;

// A level-1 box around the true cell: every line indexed, both stages run in full.
void BM_CUDHKL(benchmark::State& st) {
  // Face-centred rule: h, k and l are all even or all odd. The abs matters because -1 % 2 is -1 in
  // C++, which would not equal the 1 of an odd h.
  SearchState S = testing::lines_of({5.6393, 5.6393, 5.6393, 90}, 10, [](int h, int k, int l) {
    return (h % 2 == k % 2) && (k % 2 == std::abs(l) % 2);
  });
  const LineWindows W = line_windows(S);
  const double a1 = 5.5, a2 = 6.0;
  // A reflection with index h has d no larger than a / h, so the upper edge divided by a line's d
  // bounds the indices that can reach that line.
  const IndexLimits lim{
      static_cast<INTEGER>(a2 / S.DOBS(5)), static_cast<INTEGER>(a2 / S.DOBS(10)), 0, 0, 0, 0};
  LineFlags IND;
  for (auto _ : st) {
    // The bounds are 1 / a² scaled by 1e8, so the smaller edge gives the larger one: 5.5 gives
    // 3305785 and 6.0 gives 2777777.
    benchmark::DoNotOptimize(CUDHKL(W, lim, static_cast<INTEGER>(1e8 / (a1 * a1)),
                                    static_cast<INTEGER>(1e8 / (a2 * a2)), IND));
  }
}
BENCHMARK(BM_CUDHKL);

void BM_ORDHKL(benchmark::State& st) {
  SearchState S = testing::lines_of({10.332, 6.010, 4.787, 90}, 20, testing::any);
  const LineWindows W = line_windows(S);
  // Each range is 0.5 wide and holds the true edge: 10.332, 6.010 and 4.787.
  const double e[3][2] = {{10.25, 10.75}, {6.0, 6.5}, {4.5, 5.0}};
  INTEGER mx[3], mn[3], l5[3], ln[3];
  for (int p = 0; p < 3; ++p) {
    mx[p] = static_cast<INTEGER>(1e8 / (e[p][0] * e[p][0]));
    mn[p] = static_cast<INTEGER>(1e8 / (e[p][1] * e[p][1]));
    // Adding 1 before the cast puts the limit one above the whole part of the ratio, so a ratio of
    // 3.4 gives 4.
    l5[p] = static_cast<INTEGER>(e[p][1] / S.DOBS(5) + 1);
    ln[p] = static_cast<INTEGER>(e[p][1] / S.DOBS(20) + 1);
  }
  const IndexLimits lim{l5[0], ln[0], l5[1], ln[1], l5[2], ln[2]};
  LineFlags IND;
  for (auto _ : st) {
    benchmark::DoNotOptimize(ORDHKL(W, lim, mx[0], mn[0], mx[1], mn[1], mx[2], mn[2], IND));
  }
}
BENCHMARK(BM_ORDHKL);

void BM_MODHKL(benchmark::State& st) {
  SearchState S = testing::lines_of({9.29355, 8.5657, 5.2242, 104.82587}, 20, testing::any);
  const LineWindows W = line_windows(S);
  const double b1 = 103.75 * M_PI / 180, b2 = 106.25 * M_PI / 180;
  // Beyond 90° the sine falls and the cosine grows more negative as β rises, so s1 < s2 while t1 >
  // t2. The call below pairs s1 with the long edges for the lower bounds and s2 with the short
  // ones for the upper; the cross term runs from about -0.96e6 (t1) to -1.35e6 (t2).
  const double s1 = 1 / std::pow(std::sin(b1), 2), s2 = 1 / std::pow(std::sin(b2), 2);
  const double t1 = std::cos(b1) * s1, t2 = std::cos(b2) * s2;
  const double a1 = 9.0, a2 = 9.5, bb1 = 8.5, bb2 = 9.0, c1 = 5.0, c2 = 5.5;
  // Gives the first j in from..to with x / j <= d, or to + 1 when none is: x = 9 and d = 4 give 3,
  // as 9 / 2 is still above 4.
  const auto lim_of = [&](double x, double d, int from, int to) {
    for (int j = from; j <= to; ++j) {
      if (x / j <= d) return j;
    }
    return to + 1;
  };
  IndexLimits lim;
  lim.HMAX5 = lim_of(a2 * std::sin(b1), S.DOBS(5), 1, 10);
  lim.HMAXN = lim_of(a2 * std::sin(b1), S.DOBS(20), lim.HMAX5, 20);
  lim.KMAX5 = lim_of(bb2, S.DOBS(5), 1, 10);
  lim.KMAXN = lim_of(bb2, S.DOBS(20), lim.KMAX5, 20);
  lim.LMAX5 = lim_of(c2 * std::sin(b1), S.DOBS(5), 1, 10);
  lim.LMAXN = lim_of(c2 * std::sin(b1), S.DOBS(20), lim.LMAX5, 20);
  LineFlags IND;
  for (auto _ : st) {
    benchmark::DoNotOptimize(MODHKL(
        W, lim, static_cast<INTEGER>(1e8 * s1 / (a2 * a2)),
        static_cast<INTEGER>(1e8 * s2 / (a1 * a1)), static_cast<INTEGER>(1e8 * s1 / (c2 * c2)),
        static_cast<INTEGER>(1e8 * s2 / (c1 * c1)), static_cast<INTEGER>(2e8 * t1 / (a2 * c2)),
        static_cast<INTEGER>(2e8 * t2 / (a1 * c1)), static_cast<INTEGER>(1e8 / (bb2 * bb2)),
        static_cast<INTEGER>(1e8 / (bb1 * bb1)), IND));
  }
}
BENCHMARK(BM_MODHKL);

// Answers each cell with a default reply and keeps nothing, so the searches using it are timed
// without the cost of a report and without a volume limit lowered by one.
class NullHandover final : public Handover {
 public:
  HandoverReply on_cell(const CellCandidate&) override { return {}; }
};

void BM_CubicSearch(benchmark::State& st) {
  SearchState S0 = testing::lines_of({11.412, 11.412, 11.412, 90}, 17,
                                     [](int h, int k, int l) { return (h + k + l) % 2 == 0; });
  for (auto _ : st) {
    // Each pass works on a fresh copy, so what a search changes in the state does not carry over
    // into the next pass.
    SearchState S = S0;
    S.VOLMIN = 0;
    S.VOLMAX = S.VOLSOL = 2000;
    StringSink listing;
    NullHandover h;
    SearchContext ctx{listing, h};
    // No reflection of a cubic cell has d above the edge, so the largest observed d, less its
    // error, is the lowest edge worth trying.
    const float AMIN = S.DOBS(1) - S.ERRD(1);
    // The number of 0.5 steps up to 20; the + 1 makes up for the part step the cast drops. An AMIN
    // of 8.0 gives 25.
    CUBIQU(S, ctx, AMIN, 20.0f, static_cast<INTEGER>((20.0f - AMIN) / 0.5f + 1));
  }
}
BENCHMARK(BM_CubicSearch)->Unit(benchmark::kMillisecond);

void BM_TetragonalSearch(benchmark::State& st) {
  SearchState S0 = testing::lines_of({3.785, 3.785, 9.514, 90}, 11,
                                     [](int h, int k, int l) { return (h + k + l) % 2 == 0; });
  for (auto _ : st) {
    SearchState S = S0;
    S.VOLMIN = 0;
    // The true cell has a volume of about 136, well inside this ceiling.
    S.VOLMAX = S.VOLSOL = 400;
    StringSink listing;
    NullHandover h;
    SearchContext ctx{listing, h};
    const float BMIN = S.DOBS(2) - S.ERRD(2);
    // From 2.5 to 11 in steps of 0.5 this comes to 18.
    TETHEX(S, ctx, 2.5f, BMIN, static_cast<INTEGER>((11.0 - 2.5) / 0.5 + 1), -1);
  }
}
BENCHMARK(BM_TetragonalSearch)->Unit(benchmark::kMillisecond);

// The monoclinic search of jadeite-wide (edges up to 20 Å, β 90° to 125°) over the volume
// range of its cell, 400 to 800 Å³, with K = range(0) lines allowed unindexed, on range(1)
// threads (0: every CPU). Each cell handed over lowers VOLSOL to its volume, as its report
// would; counters: the cells handed over and the boxes accepted at levels 1 to 7.
void BM_MonoclinicJadeiteWide(benchmark::State& st) {
  std::ifstream file(std::string(GRIDEX_DATA_DIR) + "/jadeite-wide/GRIDEX.DAT", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  InputOutcome o = read_input("GRIDEX.DAT", bytes.str());
  if (!o.input) {
    st.SkipWithError(o.diagnostic.c_str());
    return;
  }
  SearchState S0;
  PlanLimits lim;
  StringSink header, summary;
  // Preparation runs once, outside the timed loop, and in this order: the monoclinic step takes
  // the state and limits that the first call was given to fill.
  prepare_input(*o.input, S0, lim, header, summary);
  prepare_monoclinic(*o.input, S0, lim);
  // Set after the preparation, so that the benchmark's argument has the last word.
  S0.max_unindexed = static_cast<INTEGER>(st.range(0));
  const int threads = st.range(1) > 0 ? static_cast<int>(st.range(1)) : default_search_threads();
  std::size_t cells = 0;
  std::string counts;
  for (auto _ : st) {
    SearchState S = S0;
    S.VOLMIN = 400.0f;
    S.VOLMAX = 800.0f;
    StringSink listing;
    testing::RecordingHandover h(true);
    SearchContext ctx{listing, h, threads};
    MONOC(S, ctx, lim.BMIN, lim.NA, lim.NB, lim.CMIN, lim.NC, lim.BETMAX, lim.BETMIN);
    cells = h.found.size();
    // The last record of the listing becomes the label, so the search must have written at least
    // one.
    counts = listing.records.back();
  }
  st.counters["cells"] = static_cast<double>(cells);
  st.counters["threads"] = threads;
  counts.erase(0, counts.find_first_not_of(' '));
  st.SetLabel("boxes accepted by level: " + counts);
}
// Six runs, K = 0, 1, 2 on one thread and on every CPU, timed by the wall clock because the work
// of other threads does not show in the main thread's CPU time.
BENCHMARK(BM_MonoclinicJadeiteWide)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
// The triclinic search on the two triclinic data cases, edges up to 20 Å: volumes up to 1.2
// times the cell's (what a user who knows the formula unit would give), and the full range up
// to 1000 Å³ (what one who knows nothing would). Argument: the threads, 1 or every CPU.
void triclinic(benchmark::State& st, const char* name, double vmax) {
  const SearchState S0 =
      testing::lines_from_file(std::string(GRIDEX_DATA_DIR) + "/imperfect/" + name + "/GRIDEX.DAT");
  for (auto _ : st) {
    SearchState S = S0;
    S.VOLMIN = 0;
    S.VOLMAX = S.VOLSOL = static_cast<float>(vmax);
    StringSink listing;
    NullHandover h;
    SearchContext ctx{listing, h};
    ctx.options.threads = static_cast<int>(st.range(0));
    TRICLI(S, ctx, TriclinicLimits{});
  }
}
// hardware_concurrency may return 0 when the count is unknown; that becomes one thread.
const int kAllThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
// The arguments after the label go to triclinic as name and vmax; 420 is 1.2 times 350.
BENCHMARK_CAPTURE(triclinic, znbpo_420, "znbpo-triclinic", 420.0)
    ->Arg(1)
    ->Arg(kAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(triclinic, kapundaite_540, "kapundaite-triclinic", 540.0)
    ->Arg(1)
    ->Arg(kAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The full range runs only on every CPU and for a single iteration.
BENCHMARK_CAPTURE(triclinic, znbpo_1000, "znbpo-triclinic", 1000.0)
    ->Arg(kAllThreads)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Against kapundaite_540 on every CPU, only the volume ceiling and the iteration count differ, so
// the two times show what the wider range costs.
BENCHMARK_CAPTURE(triclinic, kapundaite_1000, "kapundaite-triclinic", 1000.0)
    ->Arg(kAllThreads)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace gridex
