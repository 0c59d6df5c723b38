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
  std::vector<Lattice> none;
  EXPECT_FALSE(convinces(none, 2));
  // Two lines; the rivals index the second only, with fewer reflections.
  const auto lattice = [](int rank, double evidence, int unindexed, int n_calc = 5) {
    Lattice l;
    l.rank = rank;
    l.evidence = evidence;
    Setting s;
    s.unindexed = unindexed;
    s.F20_ncalc = n_calc;
    s.lines.resize(2);
    s.lines[0].indexed = rank == 1;
    s.lines[1].indexed = true;
    l.settings = {s};
    return l;
  };
  // Alone, a lattice convinces from odds of 10^8 against chance.
  EXPECT_TRUE(convinces({lattice(1, 8.0, 0)}, 0));
  EXPECT_FALSE(convinces({lattice(1, 7.9, 0)}, 0));
  // More lines aside than the level allows.
  EXPECT_FALSE(convinces({lattice(1, 12, 1)}, 0));
  EXPECT_TRUE(convinces({lattice(1, 12, 1)}, 1));
  // Strong, but an unrelated lattice nearly as strong: what false cells reach here.
  EXPECT_FALSE(convinces({lattice(1, 12, 0), lattice(2, 10.5, 0)}, 0));
  EXPECT_TRUE(convinces({lattice(1, 12, 0), lattice(2, 9.9, 0)}, 0));
  // Its own supercell nearly as strong is no rival.
  Lattice super = lattice(2, 11.5, 0);
  super.related_to = 1;
  EXPECT_TRUE(convinces({lattice(1, 12, 0), super, lattice(3, 9, 0)}, 0));
  EXPECT_FALSE(convinces({lattice(1, 12, 0), super, lattice(3, 11, 0)}, 0));
  // Nor is another lattice that indexes every line it does (a cubic I cell of a cubic P
  // one's edge times √2): another reading of the same lines, not a false cell.
  Lattice other = lattice(2, 11.8, 0, 8);
  other.settings[0].lines[0].indexed = true;
  EXPECT_TRUE(convinces({lattice(1, 12, 0), other, lattice(3, 9, 0)}, 0));
  EXPECT_FALSE(convinces({lattice(1, 12, 0), other, lattice(3, 11, 0)}, 0));
}

}  // namespace
}  // namespace gridex::index
