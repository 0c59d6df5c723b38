#pragma once
// How the search calls of the strategy's steps share the machine: the workers of the run,
// the calls above monoclinic run ahead on threads of their own (or in lanes of a few), and
// each step's calls taken in order into its recorder. Whatever runs where, a step's cells
// reach its recorder in the order the step would make its calls on one thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "index/problem.hpp"
#include "index/recorder.hpp"
#include "index/run.hpp"
#include "index/step_plan.hpp"
#include "search/pool.hpp"

namespace gridex::index {

/// Thrown on the calling thread when a stop request ends a step.
struct Interrupted {};

class StepScheduler {
 public:
  StepScheduler(const Problem& p, const RunControl& control);
  ~StepScheduler();
  StepScheduler(const StepScheduler&) = delete;
  StepScheduler& operator=(const StepScheduler&) = delete;

  /// The steps of one phase, planned: their calls above monoclinic start at once, ahead of
  /// the steps (on one thread only when `ahead_alone`: otherwise each step makes them). The
  /// plans stay unchanged, and alive, until the next call of plan().
  void plan(std::vector<StepPlan*> plans, std::chrono::steady_clock::time_point began,
            bool ahead_alone);

  /// Step j of the planned ones: every call in order, into `recorder`. Throws Interrupted or
  /// SearchStopped on a stop request.
  void run(std::size_t j, Recorder& recorder);

  /// Ends the phase: the calls still running ahead are waited for, and nothing of the plans
  /// is read after it returns. Before the plans go.
  void finish() noexcept;

  /// The run's workers beside the calling thread (none on one thread), for the final fits.
  WorkerPool* workers() noexcept;
  int threads() const noexcept { return threads_; }

 private:
  struct Parts;
  const Problem& p_;
  const RunControl& control_;
  int threads_ = 1;
  std::chrono::steady_clock::time_point began_{};
  std::unique_ptr<Parts> parts_;
};

}  // namespace gridex::index
