#pragma once
// One front-end run over one problem: the strategy's phases (strategy.hpp), each step a plan
// of search calls (step_plan.hpp) made by the scheduler (scheduler.hpp) into a recorder, the
// settings grouped into distinct lattices and ranked. No output: the caller renders the
// report.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "index/problem.hpp"
#include "index/results.hpp"
#include "index/strategy.hpp"

namespace gridex::index {

/// Where a run stands, for a progress line.
struct RunProgress {
  std::string step;  // the strategy step
  System system = System::Cubic;
  double vmin = 0, vmax = 0;  // the volume range searched now
  double share = 0;           // of that range's scan done, 0..1
  int settings = 0;           // cells kept so far
  double seconds = 0;
};

struct RunControl {
  int threads = 0;  // 0: every CPU the process may run on
  bool pin_threads = false;
  const std::atomic<bool>* stop = nullptr;           // set (by a signal) to end the run early
  std::function<void(const RunProgress&)> progress;  // called often: rate-limit it
  // How long a search call run ahead on one thread may take before the step makes it itself,
  // in a lane or with every thread: the same results either way. Tests set it low to take
  // those ways on small problems.
  std::chrono::milliseconds ahead_most{250};
};

/// Runs the strategy on the problem. An interrupted run returns what was found so far, with
/// `complete` false.
RunReport run_index(const Problem& problem, const RunControl& control);

}  // namespace gridex::index
