// The search plan: volume ranges of both passes, the framing records, the no-solution and
// range-end tests. The limits of most cases leave the searches no coarse step to scan (NA, NB,
// NC <= 0), so that only the plan's own records differ between cases.

#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "control/plan.hpp"
#include "control_support.hpp"
#include "search/handover.hpp"

namespace gridex {
namespace {

using test::InputText;
using test::Prepared;

// Receives the cells of the searches in place of the refinement.
class FakeHandover final : public Handover {
 public:
  // The new ceiling, if any, from the state and the system code.
  using Act = std::function<std::optional<REAL>(const SearchState&, std::int32_t ISYST)>;
  explicit FakeHandover(Act act = {}) : act_(std::move(act)) {}
  HandoverReply on_cell(const CellCandidate& cell) override {
    ++calls;
    if (!act_) return {};
    return {act_(cell.lines, code(cell.system))};
  }
  int calls = 0;

 private:
  Act act_;
};

// The plan's records of the listing as tokens: "R<min>-<max>" a range header, C T H O M the
// system headers, P "PAS  D INDEXATION", E1 and E2 the end lines of the passes.
std::string skeleton(const std::vector<std::string>& records) {
  std::string out;
  auto add = [&](const std::string& t) {
    if (!out.empty()) out += ' ';
    out += t;
  };
  for (const std::string& r : records) {
    if (r.rfind("0                    VOLUME MINIMUM=", 0) == 0 && r.size() >= 83) {
      auto trimmed = [](std::string f) { return f.substr(f.find_first_not_of(' ')); };
      add(std::string("R") + trimmed(r.substr(36, 9)) + "-" + trimmed(r.substr(74, 9)));
    } else if (r == "     SYSTEME CUBIQUE") {
      add("C");
    } else if (r == "     SYSTEME TETRAGONAL") {
      add("T");
    } else if (r == "     SYSTEME HEXAGONAL") {
      add("H");
    } else if (r == "     SYSTEME ORTHORHOMBIQUE") {
      add("O");
    } else if (r == "     SYSTEME MONOCLINIQUE") {
      add("M");
    } else if (r == std::string(52, ' ') + "PAS  D INDEXATION") {
      add("P");
    } else if (r.rfind("0     FIN DE LA RECHERCHE D UNE SOLUTION CUBIQUE", 0) == 0) {
      add("E1");
    } else if (r.rfind("0     FIN DE LA RECHERCHE D UNE SOLUTION MONOCLINIQUE", 0) == 0) {
      add("E2");
    }
  }
  return out;
}

// Lines d = 5, 4, 3, 2.5, 2 with limits under AMIN and BMIN: nothing to scan.
InputText no_scan() {
  InputText s;
  s.AMAX = 3;
  s.BMAX = 3;
  s.CMAX = 2;
  return s;
}

std::string run_plan(const InputText& input, Prepared& p, Handover& handover, int threads = 1) {
  test::prepare(input.text(), p);
  p.listing.records.clear();
  SearchOptions options;
  options.threads = threads;
  const bool complete = run_search_plan(p.in, p.lim, p.S, p.listing, handover, &p.summary, options);
  EXPECT_TRUE(complete);
  return skeleton(p.listing.records);
}

TEST(SearchPlan, FixedRangesOf400) {
  struct Case {
    const char* what;
    double VMIN, VMAX;
    int flags[5];
    const char* skeleton;
  };
  const Case cases[] = {
      {"VMAX - VMIN = 800: two first-pass ranges, three monoclinic, the last of zero width",
       0,
       800,
       {1, 1, 1, 1, 1},
       "R0.00-400.00 C P T P H P O P R400.00-800.00 C P T P H P O P E1 "
       "R0.00-400.00 M P R400.00-800.00 M P R800.00-800.00 M P E2"},
      {"a last range cut at VMAX",
       100,
       900,
       {1, 0, 0, 0, 1},
       "R100.00-500.00 C P R500.00-900.00 C P E1 R100.00-500.00 M P R500.00-900.00 M P "
       "R900.00-900.00 M P E2"},
      {"a partial range",
       50,
       500,
       {0, 1, 0, 1, 0},
       "R50.00-450.00 T P O P R450.00-500.00 T P O P E1"},
      {"VMAX < VMIN: no range, the end lines all the same", 500, 400, {1, 1, 0, 0, 1}, "E1 E2"},
      {"VMAX = VMIN", 400, 400, {1, 0, 0, 0, 1}, "E1 R400.00-400.00 M P E2"},
      {"no system requested: the monoclinic pass alone",
       0,
       400,
       {0, 0, 0, 0, 0},
       "R0.00-400.00 M P R400.00-400.00 M P E2"},
      {"the monoclinic pass only", 0, 300, {0, 0, 0, 0, 1}, "R0.00-300.00 M P E2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputText s = no_scan();
    s.VMIN = c.VMIN;
    s.VMAX = c.VMAX;
    s.ICUB = c.flags[0];
    s.ITET = c.flags[1];
    s.IHEX = c.flags[2];
    s.IORTH = c.flags[3];
    s.IMONO = c.flags[4];
    s.BETMIN = 90;
    s.BETMAX = 120;
    Prepared p;
    FakeHandover h;
    EXPECT_EQ(run_plan(s, p, h), c.skeleton);
    EXPECT_EQ(h.calls, 0);
    EXPECT_EQ(p.S.VOLSOL, static_cast<float>(c.VMAX));
  }
}

TEST(SearchPlan, FirstPassAloneLeavesTheBetaLimitsInDegrees) {
  InputText s = no_scan();
  s.BETMIN = 95;
  s.BETMAX = 120;
  Prepared p;
  FakeHandover h;
  EXPECT_EQ(run_plan(s, p, h), "R0.00-400.00 C P E1");
  EXPECT_EQ(p.lim.BETMIN, 95.0f);
  s.IMONO = 1;
  Prepared q;
  run_plan(s, q, h);
  EXPECT_EQ(q.lim.BETMIN, static_cast<float>(95.0 * double(q.S.DEGRAD)));
}

TEST(SearchPlan, RangeHeaderRecords) {
  InputText s = no_scan();
  s.VMIN = 12.345;
  s.VMAX = 99.99;
  Prepared p;
  FakeHandover h;
  run_plan(s, p, h);
  const auto& r = p.listing.records;
  ASSERT_GE(r.size(), 10u);
  const std::vector<std::string> header = {
      "",
      "",
      std::string(10, ' ') + "DOMAINE VOLUME EXAMINE (TOLERANCE SUPERIEURE)",
      std::string(11, ' ') + std::string(45, '*'),
      "",
      std::string("0") + std::string(20, ' ') + "VOLUME MINIMUM=    12.35A**3" +
          std::string(10, ' ') + "VOLUME MAXIMUN=    99.99A**3",
      "",
      "",
      "     SYSTEME CUBIQUE",
      "     " + std::string(15, '-'),
  };
  EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 10), header);
  // The end lines of the first pass close the listing of a run without the monoclinic pass.
  EXPECT_EQ(r[r.size() - 2],
            "0     FIN DE LA RECHERCHE D UNE SOLUTION CUBIQUE,TETRAGONALE,HEXAGONALE OU "
            "ORTHORHOMBIQUE");
  EXPECT_EQ(r.back(), std::string(6, ' ') + std::string(83, '*'));
}

TEST(SearchPlan, DensityRanges) {
  // VMOLEC = 60.2253/0.602253 = 100 Å³; V1 from 100/1.1 to 100/0.9. With VMIN = 250 and
  // VMAX = 600: Z = 1, 2 lie under VMIN (nothing written), Z = 3 to 6 are searched, Z = 7
  // begins above VMAX and ends the loop.
  InputText s = no_scan();
  s.POIDS = 60.2253;
  s.DENS = 1.0;
  s.EDENS = 0.1;
  s.VMIN = 250;
  s.VMAX = 600;
  s.IMONO = 1;
  Prepared p;
  FakeHandover h;
  EXPECT_EQ(run_plan(s, p, h),
            "R272.73-333.33 C P R363.64-444.44 C P R454.55-555.56 C P R545.45-666.67 C P E1 "
            "R272.73-333.33 M P R363.64-444.44 M P R454.55-555.56 M P R545.45-666.67 M P E2");
  EXPECT_EQ(p.S.IZ, 7);
}

// NaCl given as 2θ lines: the cubic search hands cells over to the fake refinement.
InputText nacl() {
  InputText s;
  s.ITYPE = 2;
  s.AMAX = s.BMAX = s.CMAX = 7;
  s.VMIN = 0;
  s.VMAX = 1200;
  s.lines = {{27.37, 0.025}, {31.69, 0.025}, {45.44, 0.025}, {53.87, 0.025},  {56.48, 0.025},
             {66.23, 0.025}, {75.30, 0.025}, {84.00, 0.025}, {101.20, 0.025}, {110.08, 0.025}};
  return s;
}

TEST(SearchPlan, ASolutionEndsThePassAfterItsRange) {
  Prepared p;
  FakeHandover h(
      [](const SearchState& S, std::int32_t) -> std::optional<REAL> { return S.A * S.A * S.A; });
  EXPECT_EQ(run_plan(nacl(), p, h), "R0.00-400.00 C E1");
  EXPECT_GE(h.calls, 1);
  EXPECT_LT(p.S.VOLSOL, 400.0f);
}

TEST(SearchPlan, AVolumeWithin002IsNoSolution) {
  // The fake refinement reports a volume 0.015 below the ceiling: "PAS  D INDEXATION" is
  // written and the ranges go on.
  Prepared p;
  FakeHandover h(
      [](const SearchState&, std::int32_t) -> std::optional<REAL> { return 1200.0f - 0.015f; });
  EXPECT_EQ(run_plan(nacl(), p, h), "R0.00-400.00 C P R400.00-800.00 C P R800.00-1200.00 C P E1");
  EXPECT_GE(h.calls, 1);
}

TEST(SearchPlan, VsauvIsNotRefreshedBeforeTheCubicSearch) {
  // Range 1: the first cubic cell lowers VOLSOL by 0.015 ("PAS  D INDEXATION": within 0.02 of
  // VSAUV), the first tetragonal cell raises it by 0.03 (no such line); VOLSOL ends 0.015 from
  // VDEB and the pass goes on. Range 2: the cubic search changes nothing, yet compares with the
  // VSAUV refreshed before the tetragonal search of range 1, 0.03 away: no line. The range then
  // ends 0.03 from its VDEB and closes the pass.
  InputText s = nacl();
  s.ITET = 1;
  Prepared p;
  bool cubic_seen = false, tetragonal_seen = false;
  FakeHandover h([&](const SearchState& S, std::int32_t ISYST) -> std::optional<REAL> {
    std::optional<REAL> v;
    if (ISYST == 1 && !cubic_seen) v = static_cast<float>(double(S.VOLSOL) - 0.015);
    if (ISYST == 2 && !tetragonal_seen) v = static_cast<float>(double(S.VOLSOL) + 0.03);
    (ISYST == 1 ? cubic_seen : tetragonal_seen) = true;
    return v;
  });
  EXPECT_EQ(run_plan(s, p, h), "R0.00-400.00 C P T R400.00-800.00 C T P E1");
  EXPECT_TRUE(cubic_seen && tetragonal_seen);
}

// With workers, the first pass's calls run ahead of the plan, each alone from the state it
// starts from when no call before it hands a cell over. The listing, the cells handed over (in
// their order, with the ceiling each found) and the end state are those of the plan on one
// thread: with no hand-over, with hand-overs that end the pass, and with hand-overs that move
// VOLSOL too little to end it (the calls after them are then made by the plan); also with all
// threads on one CPU, where the workers lose it while they hold calls the plan waits for.
TEST(SearchPlan, CallsRunAheadWriteAndHandOverAsTheCallsInTurn) {
  struct Logged final : Handover {
    using Act = std::function<std::optional<REAL>(const SearchState&, std::int32_t)>;
    explicit Logged(Act a) : act(std::move(a)) {}
    HandoverReply on_cell(const CellCandidate& cell) override {
      const std::optional<REAL> v = act ? act(cell.lines, code(cell.system)) : std::nullopt;
      char buf[96];
      std::snprintf(buf, sizeof buf, "%d %.4f %.4f %.4f %.3f", code(cell.system), cell.lines.A,
                    cell.lines.B, cell.lines.C, v ? double(*v) : -1.0);
      log.emplace_back(buf);
      return {v};
    }
    Act act;
    std::vector<std::string> log;
  };
  const Logged::Act none, volume = [](const SearchState&S, std::int32_t) -> std::optional<REAL> {
    return S.A * S.B * S.C;
  };
  const Logged::Act nearly = [](const SearchState& S, std::int32_t) -> std::optional<REAL> {
    return static_cast<float>(double(S.VOLSOL) - 0.015);
  };
  InputText all_systems = nacl();
  all_systems.ITET = all_systems.IHEX = all_systems.IORTH = 1;
  InputText no_cubic = all_systems;  // the cubic cell comes as tetragonal, orthorhombic
  no_cubic.ICUB = 0;
  InputText nothing = no_scan();  // no coarse step: every call is clean
  nothing.ITET = nothing.IHEX = nothing.IORTH = 1;
  nothing.VMAX = 4000;
  InputText unindexable = nacl();  // lines of no small cell, every system, no hand-over
  unindexable.lines = {{21.17, 0.01}, {29.63, 0.01}, {33.08, 0.01}, {38.71, 0.01},
                       {41.29, 0.01}, {47.93, 0.01}, {52.61, 0.01}};
  unindexable.ITET = unindexable.IHEX = unindexable.IORTH = 1;
  struct Case {
    const char* what;
    InputText input;
    Logged::Act act;
  };
  const Case cases[] = {
      {"cells that leave VOLSOL as it is", all_systems, none},
      {"a cell that ends the pass", all_systems, volume},
      {"cells 0.015 under VOLSOL", no_cubic, nearly},
      {"no coarse step", nothing, none},
      {"nothing found", unindexable, none},
  };
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  for (const bool one_cpu : {false, true}) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (one_cpu) {
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the workers inherit it
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (one_cpu ? ", one CPU" : ""));
      Prepared p1, p4;
      Logged h1(c.act), h4(c.act);
      run_plan(c.input, p1, h1, 1);
      run_plan(c.input, p4, h4, 4);
      EXPECT_EQ(p4.listing.records, p1.listing.records);
      EXPECT_EQ(h4.log, h1.log);
      EXPECT_EQ(p4.S.VOLSOL, p1.S.VOLSOL);
      EXPECT_EQ(p4.S.VOLMIN, p1.S.VOLMIN);
      EXPECT_EQ(p4.S.VOLMAX, p1.S.VOLMAX);
    }
  }
  sched_setaffinity(0, sizeof was, &was);
}

}  // namespace
}  // namespace gridex
