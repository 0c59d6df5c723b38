// The strategy as a table: for each kind of problem and each run of outcomes a fake search
// gives its phases, the phases the strategy asks for, in order, and that it then stops.
#include "index/strategy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gridex::index {
namespace {

constexpr System kAll[] = {System::Cubic,        System::Tetragonal, System::Hexagonal,
                           System::Orthorhombic, System::Monoclinic, System::Triclinic};

Problem default_problem() {
  Problem p;
  p.systems.assign(std::begin(kAll), std::end(kAll));
  p.triclinic_fallback = true;
  return p;
}

// A fake search's outcomes: c convinced (and settled), s settled only, n neither, x stopped.
PhaseOutcome outcome(char c) {
  PhaseOutcome o;
  o.convinced = c == 'c';
  o.settled = c == 'c' || c == 's';
  o.stopped = c == 'x';
  return o;
}

// The names of the phases the strategy asks for when each ends as `outcomes` says (the last
// outcome repeated when the strategy asks for more), steps of one phase joined by " + ".
std::vector<std::string> walk(const Problem& p, const std::string& outcomes) {
  const Strategy strategy(p);
  std::vector<PhaseOutcome> done;
  std::vector<std::string> names;
  while (const std::optional<Phase> phase = strategy.next(done)) {
    std::string name;
    for (const Step& s : phase->steps) name += (name.empty() ? "" : " + ") + s.name;
    names.push_back(name);
    const std::size_t k = done.size();
    done.push_back(outcome(outcomes.empty() ? 'n' : outcomes[std::min(k, outcomes.size() - 1)]));
    if (names.size() > 20) break;  // a strategy that never ends
  }
  return names;
}

const std::string kAbove =
    "strict: systems above monoclinic + zero shift up to 0.10 deg: systems above monoclinic + "
    "zero shift up to 0.10 deg, 1 unindexed line: systems above monoclinic + zero shift up to "
    "0.10 deg, 2 unindexed lines: systems above monoclinic";

TEST(Strategy, DefaultRunByOutcome) {
  struct Case {
    const char* name;
    std::string outcomes;
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases = {
      {"the cheap systems convince: done", "c", {kAbove}},
      {"nothing convinces: monoclinic strict, triclinic strict, then monoclinic widened",
       "n",
       {kAbove, "strict: monoclinic", "strict: triclinic", "zero shift up to 0.10 deg: monoclinic",
        "zero shift up to 0.10 deg, 1 unindexed line: monoclinic"}},
      {"the strict monoclinic search convinces", "nc", {kAbove, "strict: monoclinic"}},
      {"the triclinic search convinces",
       "nnc",
       {kAbove, "strict: monoclinic", "strict: triclinic"}},
      {"the widened monoclinic search convinces",
       "nnnc",
       {kAbove, "strict: monoclinic", "strict: triclinic",
        "zero shift up to 0.10 deg: monoclinic"}},
      {"settled at the widest level only: no lower system", "s", {kAbove}},
      {"a stop ends the run at once", "x", {kAbove}},
      {"a stop in the monoclinic step", "nx", {kAbove, "strict: monoclinic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(default_problem(), c.outcomes), c.phases);
  }
}

TEST(Strategy, ProblemsWithTheirOwnChoices) {
  struct Case {
    const char* name;
    Problem problem;
    std::string outcomes;
    std::vector<std::string> phases;
  };
  std::vector<Case> cases;
  {
    Problem p = default_problem();
    p.max_unindexed = 1;
    cases.push_back(
        {"a level fixed by the user: one level, then the lower systems",
         p,
         "n",
         {"as given: systems above monoclinic", "as given: monoclinic", "as given: triclinic"}});
  }
  {
    // Two unindexed lines asked for: the monoclinic search too, as the settings say (it was
    // left out, though the triclinic one ran).
    Problem p = default_problem();
    p.max_unindexed = 2;
    cases.push_back(
        {"a fixed level with two unindexed lines: every system",
         p,
         "n",
         {"as given: systems above monoclinic", "as given: monoclinic", "as given: triclinic"}});
  }
  {
    Problem p = default_problem();
    p.first_range = true;
    cases.push_back({"first range: the levels one by one, all of them when none convinces",
                     p,
                     "c",
                     {"strict: systems above monoclinic",
                      "zero shift up to 0.10 deg: systems above "
                      "monoclinic",
                      "zero shift up to 0.10 deg, 1 unindexed line: systems above monoclinic",
                      "zero shift up to 0.10 deg, 2 unindexed lines: systems above monoclinic"}});
  }
  {
    Problem p;
    p.systems = {System::Cubic, System::Monoclinic};
    p.triclinic_fallback = false;
    cases.push_back({"systems given with monoclinic: levels end at the first that convinces",
                     p,
                     "nc",
                     {"strict", "zero shift up to 0.10 deg"}});
    cases.push_back(
        {"systems given: two unindexed lines without the costly ones",
         p,
         "n",
         {"strict", "zero shift up to 0.10 deg", "zero shift up to 0.10 deg, 1 unindexed line",
          "zero shift up to 0.10 deg, 2 unindexed lines"}});
  }
  {
    Problem p;
    p.systems = {System::Triclinic};
    p.triclinic_fallback = true;
    cases.push_back({"only the triclinic system, as the fallback", p, "n", {"strict: triclinic"}});
  }
  {
    Problem p;
    p.systems = {System::Cubic, System::Hexagonal};
    cases.push_back({"cheap systems only: every level at once, named plainly",
                     p,
                     "n",
                     {"strict + zero shift up to 0.10 deg + zero shift up to 0.10 deg, 1 "
                      "unindexed line + zero shift up to 0.10 deg, 2 unindexed lines"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.problem, c.outcomes), c.phases);
  }
}

// Two unindexed lines: the default strategy keeps the costly systems out, a fixed level
// does not.
TEST(Strategy, TwoUnindexedLinesKeepTheCostlySearchesOutByDefault) {
  const Strategy by_default(default_problem());
  for (const Step& level : by_default.levels()) {
    EXPECT_LE(level.max_unindexed, 2);
  }
  Problem p;
  p.systems = {System::Monoclinic};
  p.max_unindexed = 2;
  EXPECT_EQ(walk(p, "n"), std::vector<std::string>{"as given"});
}

TEST(Strategy, ConvincingRule) {
  Lattice l;
  EXPECT_FALSE(convinces(l, 2));  // no setting
  Setting s;
  s.M20_rank = 10;
  l.settings = {s};
  EXPECT_TRUE(convinces(l, 0));
  l.settings[0].unindexed = 1;
  EXPECT_FALSE(convinces(l, 1));  // 30 needed with one line aside
  l.settings[0].M20_rank = 30;
  EXPECT_TRUE(convinces(l, 1));
  EXPECT_FALSE(convinces(l, 0));  // more lines aside than the level allows
}

}  // namespace
}  // namespace gridex::index
