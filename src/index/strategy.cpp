#include "index/strategy.hpp"

#include <algorithm>

namespace gridex::index {
namespace {

// log10 odds. A lattice convinces when lines placed at random would index this well less
// than once in 10^8 trials, its parameters paid for (false monoclinic and orthorhombic cells
// of large volume reach 5 to 8 on 20-line patterns), and it is a hundred times more likely
// than the best rival the searches found (what the false cells reach).
constexpr double kConvincingEvidence = 8.0;
constexpr double kConvincingMargin = 2.0;
constexpr double kDefaultZeroShift = 0.10;  // degrees 2θ

// The outcomes of `done`, consumed in order as the strategy walks its phases: each phase the
// walk reaches either has its outcome here, or is the next one to run.
class Walk {
 public:
  explicit Walk(const std::vector<PhaseOutcome>& done) : done_(done) {}
  // The outcome of `phase`, or null when it is the next phase (kept in `next`).
  const PhaseOutcome* run(Phase phase) {
    if (k_ < done_.size()) {
      const PhaseOutcome* o = &done_[k_++];
      settled_ = o->settled;
      return o;
    }
    next = std::move(phase);
    return nullptr;
  }
  bool settled() const noexcept { return settled_; }
  std::optional<Phase> next;

 private:
  const std::vector<PhaseOutcome>& done_;
  std::size_t k_ = 0;
  bool settled_ = false;
};

}  // namespace

bool costly(System s) noexcept {
  return s == System::Monoclinic || s == System::Triclinic;
}

bool convinces(const std::vector<Lattice>& lattices, int max_unindexed) noexcept {
  if (lattices.empty() || lattices.front().settings.empty()) return false;
  const Lattice& best = lattices.front();
  if (best.settings.front().unindexed > max_unindexed) return false;
  if (!(best.evidence >= kConvincingEvidence)) return false;
  // The best of the false cells: the best lattice that is neither one of its sub- or
  // superlattices nor one that indexes every line it indexes (a cubic I cell of a cubic P
  // one's edge times √2, an orthorhombic C cell sharing most of an orthorhombic P one's
  // reciprocal points): such a lattice is another reading of the same lines, not a false
  // cell that chance made fit, and its evidence ranks it.
  const Setting& b = best.settings.front();
  const auto covers = [&b](const Setting& r) {
    if (r.lines.size() != b.lines.size()) return false;
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      if (b.lines[i].indexed && !r.lines[i].indexed) return false;
    }
    return true;
  };
  for (std::size_t i = 1; i < lattices.size(); ++i) {
    const Lattice& rival = lattices[i];
    if (rival.related_to == best.rank || rival.settings.empty() || covers(rival.settings.front())) {
      continue;
    }
    return best.evidence - rival.evidence >= kConvincingMargin;
  }
  return true;
}

std::string worth_trying(const std::vector<RunSetting>& settings) {
  const bool assumed = std::any_of(settings.begin(), settings.end(), [](const RunSetting& s) {
    return s.name == "wavelength" && s.origin.rfind("default", 0) == 0;
  });
  return std::string("Worth trying: ") +
         (assumed ? "first the wavelength of the measurement (--wavelength; Cu K-alpha1 1.5406 A "
                    "was assumed); then "
                  : "") +
         kWorthTryingOptions;
}

bool nothing_convinced(const std::vector<StrategyStep>& steps) noexcept {
  return !steps.empty() && std::none_of(steps.begin(), steps.end(),
                                        [](const StrategyStep& s) { return s.convinced; });
}

Strategy::Strategy(const Problem& p) : first_range_(p.first_range) {
  // Strict, then widened, until a lattice convinces (or the one level the user fixed).
  fixed_level_ = p.max_unindexed.has_value() || p.zero_shift.has_value();
  if (fixed_level_) {
    levels_.push_back({"as given", {}, p.max_unindexed.value_or(0), p.zero_shift.value_or(0)});
  } else {
    levels_.push_back({"strict", {}, 0, 0});
    levels_.push_back({"zero shift up to 0.10 deg", {}, 0, kDefaultZeroShift});
    levels_.push_back({"zero shift up to 0.10 deg, 1 unindexed line", {}, 1, kDefaultZeroShift});
    levels_.push_back({"zero shift up to 0.10 deg, 2 unindexed lines", {}, 2, kDefaultZeroShift});
  }
  // Systems given by the user are all searched at every level. By default the systems above
  // monoclinic come first, then the monoclinic search, by far the most expensive, when none
  // of them convinces, then the triclinic one when nothing convinces.
  for (System s : p.systems) (costly(s) && p.triclinic_fallback ? lower_ : higher_).push_back(s);
}

std::optional<Step> Strategy::step_of(Step step, const std::vector<System>& systems,
                                      const char* which) const {
  // Two unindexed lines make the monoclinic and triclinic searches a hundred times slower
  // (a cell is found almost everywhere): the default strategy gives them at most one.
  step.systems.clear();
  for (System s : systems) {
    if (!(costly(s) && step.max_unindexed > 1 && !fixed_level_)) step.systems.push_back(s);
  }
  if (step.systems.empty()) return std::nullopt;
  if (which != nullptr) step.name += which;
  return step;
}

std::optional<Phase> Strategy::next(const std::vector<PhaseOutcome>& done) const {
  Walk walk(done);
  // One step as a phase: false when the walk stops here (it is next, or it was stopped).
  const auto ran = [&](const std::optional<Step>& step, bool& convinced) {
    convinced = false;
    if (!step) return true;
    const PhaseOutcome* o = walk.run({{*step}});
    if (o == nullptr || o->stopped) return false;
    convinced = o->convinced;
    return true;
  };
  bool convinced = false;
  // The systems above monoclinic at every level: their searches are cheap, and a false cell
  // that convinces at the strict level must not keep the true one, which needs the zero
  // shift or an unindexed line, from being found. With monoclinic or triclinic among them
  // (given by the user), the levels end at the first that convinces: widened, those
  // searches are the expensive ones.
  const bool any_costly = std::any_of(higher_.begin(), higher_.end(), costly);
  const char* above = lower_.empty() ? nullptr : ": systems above monoclinic";
  if (!higher_.empty() && (any_costly || first_range_ || levels_.size() == 1)) {
    for (const Step& level : levels_) {
      if (!ran(step_of(level, higher_, above), convinced)) return walk.next;
      if (convinced && any_costly) break;
    }
  } else if (!higher_.empty()) {
    // Every level, each through all its ranges: their searches may all run at once.
    Phase together;
    for (const Step& level : levels_) {
      if (std::optional<Step> s = step_of(level, higher_, above)) together.steps.push_back(*s);
    }
    if (!together.steps.empty()) {
      const PhaseOutcome* o = walk.run(std::move(together));
      if (o == nullptr || o->stopped) return walk.next;
    }
  }
  // Then, only when nothing convinces: the monoclinic search strictly, the triclinic one
  // strictly, and only then the widened monoclinic levels: widened, the monoclinic search of
  // a pattern it cannot index runs for minutes, the strict triclinic one for seconds.
  std::vector<System> mono;
  for (System s : lower_) {
    if (s == System::Monoclinic) mono.push_back(s);
  }
  const bool triclinic = std::find(lower_.begin(), lower_.end(), System::Triclinic) != lower_.end();
  bool triclinic_done = false;
  if (!walk.settled() && (!mono.empty() || triclinic)) {
    for (std::size_t n = 0; n < levels_.size(); ++n) {
      const Step& level = levels_[n];
      // The default levels end before two unindexed lines (see step_of); a level the user
      // fixed is searched as given.
      if (level.max_unindexed > 1 && !fixed_level_) break;
      if (!mono.empty()) {
        if (!ran(step_of(level, mono, ": monoclinic"), convinced)) return walk.next;
        if (convinced) break;
      }
      if (n == 0 && triclinic) {
        triclinic_done = true;
        if (!ran(step_of(level, {System::Triclinic}, ": triclinic"), convinced)) return walk.next;
        if (convinced) break;
      }
      if (mono.empty()) break;
    }
  }
  if (!triclinic_done && triclinic && !walk.settled()) {
    if (!ran(step_of(levels_.front(), {System::Triclinic}, ": triclinic"), convinced)) {
      return walk.next;
    }
  }
  return std::nullopt;
}

}  // namespace gridex::index
