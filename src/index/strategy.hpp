#pragma once
// The strategy of a front-end run: which systems are searched, with which allowances (zero
// shift, unindexed lines), in which order, and when a lattice found is enough to stop. A
// pure function from the outcomes of the phases run so far to the next phase, or none when
// the run is done; it owns the words that describe it.

#include <optional>
#include <string>
#include <vector>

#include "index/problem.hpp"
#include "index/results.hpp"

namespace gridex::index {

/// One step: systems searched with one allowance.
struct Step {
  std::string name;  // "strict", "zero shift up to 0.10 deg: monoclinic", ...
  std::vector<System> systems;
  int max_unindexed = 0;
  double zero_shift = 0;  // degrees 2θ, the largest zero shift allowed
};

/// What the strategy asks for next: one step, or several (every level of the systems above
/// monoclinic) whose searches may run at once; each keeps its own results.
struct Phase {
  std::vector<Step> steps;
};

/// How a phase ended.
struct PhaseOutcome {
  bool convinced = false;  // its last step's best lattice convinces at that step's level
  bool settled = false;    // the best lattice so far convinces at the widest level
  bool stopped = false;    // a stop request ended it
};

/// The monoclinic and triclinic searches: by far the most expensive, and the ones whose cost
/// grows steeply with the width of the windows.
bool costly(System s) noexcept;

/// The rule by which the best of `lattices` (in rank order) convinces: no more than
/// `max_unindexed` lines left unindexed, an evidence (Lattice::evidence, log10 odds against
/// chance) of at least 8, and at least 2 above the best rival: a lattice that is not one of
/// its sub- or superlattices and leaves unindexed a line it indexes, what the false cells
/// of the searches reach. An M20 of 10 is no proof: false cells of large volume reach 10 to
/// 17 on 20-line patterns.
bool convinces(const std::vector<Lattice>& lattices, int max_unindexed) noexcept;

/// The words of the default strategy, as the settings table shows them.
inline constexpr const char* kDefaultLevels =
    "strict, then zero shift 0.10 deg, then 1 and 2 unindexed lines";
inline constexpr const char* kConvincingRule =
    "until a lattice convinces: odds against chance of 10^8, and 100 times those of any "
    "rival";
inline constexpr const char* kDefaultSystemOrder =
    "cubic to orthorhombic, then monoclinic when none convinces, then triclinic when nothing "
    "convinces";
/// Why the systems above monoclinic are searched at every level, convinced or not (two
/// sentences).
inline constexpr const char* kWhyEveryLevel =
    "The systems above monoclinic are searched at every step, convinced or not: a false cell "
    "that convinces early must not hide one that needs a zero shift or unindexed lines.";

/// What a run whose steps none convinced says beside its lattices: the first of them is a
/// guess; and, with or without lattices, what is worth trying (the README's "When nothing
/// convinces" in short).
inline constexpr const char* kNothingConvinced =
    "Nothing convinced: no lattice met the rule at any step, so the first is a guess, not an "
    "answer.";
inline constexpr const char* kWorthTryingOptions =
    "the 2theta errors the instrument allows (--error, or an error column), one or two "
    "unindexed lines (--max-unindexed 1 or 2), a larger zero shift (--zero-shift 0.2), wider "
    "limits (--max-volume, --max-edge), more or fewer lines (--lines), density data "
    "(--density, --formula-weight).";

/// What is worth trying for a run whose steps none convinced: kWorthTryingOptions, led by the
/// wavelength when the run assumed Cu Kα1 (a peak list of another radiation is searched at the
/// wrong scale, and nothing else then helps).
std::string worth_trying(const std::vector<RunSetting>& settings);

/// Whether a complete run's steps all failed to convince (none when it ran no step).
bool nothing_convinced(const std::vector<StrategyStep>& steps) noexcept;

class Strategy {
 public:
  explicit Strategy(const Problem& p);

  /// The next phase after the phases whose outcomes are `done` (in order), or none when the
  /// run is done. The same outcomes always give the same answer.
  std::optional<Phase> next(const std::vector<PhaseOutcome>& done) const;

  /// The levels, strict first: the steps' allowances, before the systems are given them.
  const std::vector<Step>& levels() const noexcept { return levels_; }

 private:
  // The step of `level` over `systems`, named with `which`; none when it searches none of
  // them.
  std::optional<Step> step_of(Step level, const std::vector<System>& systems,
                              const char* which) const;

  std::vector<Step> levels_;
  bool fixed_level_ = false;
  bool first_range_ = false;
  std::vector<System> higher_, lower_;  // lower: monoclinic, triclinic when they come last
};

}  // namespace gridex::index
