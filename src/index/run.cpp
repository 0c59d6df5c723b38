#include "index/run.hpp"

#include <chrono>
#include <vector>

#include "index/extinction.hpp"
#include "index/lattice.hpp"
#include "index/recorder.hpp"
#include "index/scheduler.hpp"
#include "index/step_plan.hpp"
#include "search/context.hpp"

namespace gridex::index {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReported = 50;  // lattices in the report, best first

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A run in progress: the report so far, every setting kept, and the scheduler of the steps.
class Runner {
 public:
  Runner(const Problem& p, const RunControl& control, RunReport& report)
      : p_(p), report_(report), scheduler_(p, control), tol_(tolerance_from_lines(p.peaks)) {}

  // Runs a phase of the strategy: its steps planned together, then each in order.
  PhaseOutcome run(const Phase& phase, int widest_unindexed) {
    const auto t0 = Clock::now();
    std::vector<StepPlan> plans;
    for (const Step& step : phase.steps) plans.push_back(plan_step(p_, step));
    std::vector<StepPlan*> planned;
    for (StepPlan& plan : plans) planned.push_back(&plan);
    const bool together = phase.steps.size() > 1;
    // The calls run ahead read the plans: they end before the plans go, however the phase
    // ends.
    struct Finish {
      StepScheduler& s;
      ~Finish() { s.finish(); }
    } finish{scheduler_};
    scheduler_.plan(planned, began_, together);
    // Steps searched at once say so: the first one's time holds all their searches.
    const std::optional<int> searched_in =
        together ? std::optional<int>(static_cast<int>(report_.strategy.size()) + 1) : std::nullopt;
    PhaseOutcome out;
    for (std::size_t j = 0; j < phase.steps.size() && !out.stopped; ++j) {
      out.convinced =
          run_step(phase.steps[j], j, j == 0 ? t0 : Clock::now(), searched_in, out.stopped);
    }
    out.settled = !report_.lattices.empty() && convinces(report_.lattices, widest_unindexed);
    return out;
  }

  Clock::time_point began() const noexcept { return began_; }

 private:
  // Step j of the phase planned, begun at t0; true when its best lattice convinces.
  bool run_step(const Step& step, std::size_t j, Clock::time_point t0,
                std::optional<int> searched_in, bool& stopped) {
    DescribeOptions opt;
    opt.wavelength = p_.wavelength;
    opt.fit_zero = true;  // a zero-point correction is refined with every cell
    opt.zero_shift_max = step.zero_shift;
    opt.reflections = false;  // listed at the end, for the settings reported
    Recorder recorder(p_.peaks, opt, scheduler_.threads());
    StrategyStep record;
    record.description = step.name;
    record.max_unindexed = step.max_unindexed;
    record.zero_shift_max = step.zero_shift;
    record.searched_in_step = searched_in;
    try {
      scheduler_.run(j, recorder);
    } catch (const Interrupted&) {
      stopped = true;
    } catch (const SearchStopped&) {
      stopped = true;
    }
    recorder.complete(scheduler_.workers());
    // A cell the final fit leaves with more unindexed lines than the step allows is not one
    // the step found.
    for (Setting& s : recorder.settings) {
      if (s.unindexed <= step.max_unindexed) all_.push_back(std::move(s));
    }
    report_.lattices = group_lattices(all_, tol_);
    record.convinced = !report_.lattices.empty() && convinces(report_.lattices, step.max_unindexed);
    if (!report_.lattices.empty() && !report_.lattices.front().settings.empty()) {
      const Lattice& l = report_.lattices.front();
      const Setting& s = l.settings.front();
      record.best = StrategyStep::Best{l.bravais.symbol, s.volume, s.M20, s.unindexed};
    }
    record.seconds = seconds_since(t0);
    report_.strategy.push_back(record);
    if (stopped) report_.complete = false;
    return record.convinced;
  }

  const Problem& p_;
  RunReport& report_;
  StepScheduler scheduler_;
  LatticeTolerance tol_;
  std::vector<Setting> all_;  // every setting kept so far
  Clock::time_point began_ = Clock::now();
};

// The report keeps the best lattices, and the reflections and extinction symbols of the
// setting each shows: a run with wide limits finds hundreds of false cells that no user reads.
void finish(RunReport& report, const Problem& p) {
  if (report.lattices.size() > kReported) report.lattices.resize(kReported);
  for (std::size_t i = 0; i < report.lattices.size(); ++i) {
    Lattice& l = report.lattices[i];
    if (l.settings.empty()) continue;
    add_reflections(l.settings.front(), p.peaks, p.wavelength);
    if (i < kExtinctionLattices) {
      l.extinction_candidates = extinction_candidates(l.settings.front(), p.peaks, p.wavelength);
      if (l.extinction_candidates.size() > kExtinctionCandidates) {
        l.extinction_candidates.resize(kExtinctionCandidates);
      }
    }
  }
}

}  // namespace

RunReport run_index(const Problem& p, const RunControl& control) {
  RunReport report;
  report.input_file = p.input_file;
  report.title = p.title;
  report.wavelength = p.wavelength;
  report.settings = p.settings;
  report.peaks = p.peaks;
  report.read_lines = p.read_lines;
  report.notes = p.notes;
  report.profile = p.profile;

  const Strategy strategy(p);
  Runner runner(p, control, report);
  std::vector<PhaseOutcome> done;
  while (const std::optional<Phase> phase = strategy.next(done)) {
    done.push_back(runner.run(*phase, strategy.levels().back().max_unindexed));
  }
  finish(report, p);
  report.seconds = seconds_since(runner.began());
  return report;
}

}  // namespace gridex::index
