#include "index/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "control/plan.hpp"
#include "records/writer.hpp"
#include "search/ahead.hpp"
#include "search/searches.hpp"

namespace gridex::index {
namespace {

// Sees every segment of the scans: progress, and the end of the run on a stop request.
class Watch final : public ScanObserver {
 public:
  Watch(const RunControl& c, RunProgress& p, const Recorder& r,
        std::chrono::steady_clock::time_point began)
      : control_(c), progress_(p), recorder_(r), began_(began) {}
  void segment(std::uint64_t seg, std::uint64_t count) override {
    if (control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed)) {
      throw Interrupted{};
    }
    if (!control_.progress) return;
    progress_.share = count > 0 ? static_cast<double>(seg) / static_cast<double>(count) : 1.0;
    progress_.settings = static_cast<int>(recorder_.settings.size());
    progress_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    control_.progress(progress_);
  }

 private:
  const RunControl& control_;
  RunProgress& progress_;
  const Recorder& recorder_;
  std::chrono::steady_clock::time_point began_;
};

// A search run ahead stops, as any other, on a stop request; then at what `then` says.
class StopThen final : public ScanObserver {
 public:
  StopThen(const RunControl& c, ScanObserver& then) : control_(c), then_(then) {}
  void segment(std::uint64_t seg, std::uint64_t count) override {
    if (control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed)) {
      throw Interrupted{};
    }
    then_.segment(seg, count);
  }

 private:
  const RunControl& control_;
  ScanObserver& then_;
};

// The searches above monoclinic are a hundred calls a step, most of them under a few
// milliseconds and too small to share out: on many threads they took as long as on one. They
// do not depend on each other (each starts with the ceiling at the top of its range, and
// what a search leaves in the state, its cell and candidate table, the next one writes
// before it reads), and what a cell handed over gives depends on the cell alone. So they run
// ahead, each alone on one thread, from the state the step starts with; the step keeps their
// cells in order, as if it had made the calls. A wave of calls ends with its longest. The
// cells' final fits wait for the end of the step, so even the largest of these calls end
// sooner run ahead than made one after the other with every thread, which takes the cells
// each hands over in order, on one thread (bench/FIGURES.md). A call that runs longer than
// RunControl::ahead_most alone is left to the step. The largest ranges are the last, so the
// calls are claimed from the last back, the long ones first. The pace of a call tells nothing
// here: an orthorhombic scan's first segments are its costliest.
using AheadCalls = CallsAhead<std::vector<HandedCell>>;
// A call left as too long for one thread is still too short for every thread, for the same
// reason. Such calls, at most kLaneMost alone at their pace when they were left (which
// overestimates: an orthorhombic scan's first segments are its costliest), run at once in
// lanes of kLaneThreads threads, the longest first; the step keeps their cells in order too.
constexpr std::chrono::milliseconds kLaneMost{1000};
constexpr int kLaneThreads = 3;

// The workers of a run: those of every search, and those of each lane (made when first
// needed) beside the thread that leads it.
struct RunWorkers {
  std::unique_ptr<WorkerPool> all;
  std::vector<std::unique_ptr<WorkerPool>> lanes;
};

// The progress of the calls the calling thread runs ahead (the others' threads do not call
// the user's callback): which step, system and range, the share of its scan done, and the
// cells that the calls run ahead have found so far.
class AheadProgress final : public ScanObserver {
 public:
  AheadProgress(const RunControl& c, RunProgress p, const std::atomic<int>& found,
                std::chrono::steady_clock::time_point began, ScanObserver& then)
      : control_(c), progress_(std::move(p)), found_(found), began_(began), then_(then) {}
  void segment(std::uint64_t seg, std::uint64_t count) override {
    then_.segment(seg, count);
    progress_.share = count > 0 ? static_cast<double>(seg) / static_cast<double>(count) : 1.0;
    progress_.settings = found_.load(std::memory_order_relaxed);
    progress_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    control_.progress(progress_);
  }

 private:
  const RunControl& control_;
  RunProgress progress_;
  const std::atomic<int>& found_;
  std::chrono::steady_clock::time_point began_;
  ScanObserver& then_;
};

// The calls above monoclinic of one or more steps, run ahead all at once (see AheadCalls),
// before the steps take their cells: the calls of every step alone on a thread each, then
// those too long for one in lanes. The steps' plans stay unchanged while this lives.
class RunAhead {
 public:
  RunAhead(const Problem& p, const RunControl& control, RunWorkers& workers,
           std::vector<const StepPlan*> plans, std::chrono::steady_clock::time_point began)
      : p_(p), control_(control), workers_(workers), plans_(std::move(plans)), began_(began) {
    for (std::size_t j = 0; j < plans_.size(); ++j) {
      for (std::size_t k = 0; k < plans_[j]->cheap.size(); ++k) calls_.push_back({j, k});
    }
  }

  // Runs every call: each alone on a thread, then in lanes those left as too long. Without
  // workers, one after the other here, in order and none too long (there is no better place
  // for it), so that the steps take their cells as they do on many threads (and the first
  // one's time holds them all).
  void run() {
    if (calls_.empty()) return;
    const auto forever = AheadCalls::Clock::duration::max();
    if (workers_.all == nullptr) no_workers_ = std::make_unique<WorkerPool>(0);
    WorkerPool& pool = workers_.all != nullptr ? *workers_.all : *no_workers_;
    const AheadCalls::Limits alone =
        workers_.all != nullptr ? AheadCalls::Limits{control_.ahead_most, control_.ahead_most,
                                                     control_.ahead_most, true}
                                : AheadCalls::Limits{forever, forever, forever, false};
    ahead_ = std::make_unique<AheadCalls>(
        pool, calls_.size(),
        [this](std::size_t g, std::size_t lane, ScanObserver& then,
               std::vector<HandedCell>& cells) {
          run_apart(g, then, nullptr, cells, lane == 0);
          return true;
        },
        alone);
    ahead_->run(0, calls_.size());
    // The calls left as too long, in lanes when they are not too long for a lane either.
    const int threads = pool.size() + 1;
    const std::size_t lane_count = static_cast<std::size_t>(std::max(1, threads / kLaneThreads));
    for (std::size_t g = 0; g < calls_.size(); ++g) {
      const auto took = ahead_->too_long(g);
      if (took && *took <= kLaneMost) in_lanes_.push_back(g);
    }
    if (lane_count < 2 || in_lanes_.size() < 2) {
      in_lanes_.clear();
      return;
    }
    // Every lane is made here, on this thread: each pinned away from the CPUs of the lanes
    // made before (from the one after this thread's, all of them would take the same few).
    std::vector<int> taken;
    for (const auto& lane : workers_.lanes) {
      taken.insert(taken.end(), lane->pinned_cpus().begin(), lane->pinned_cpus().end());
    }
    while (workers_.lanes.size() < lane_count) {
      workers_.lanes.push_back(std::make_unique<WorkerPool>(
          threads / static_cast<int>(lane_count) - 1, control_.pin_threads, taken));
      const std::vector<int>& cpus = workers_.lanes.back()->pinned_cpus();
      taken.insert(taken.end(), cpus.begin(), cpus.end());
    }
    laned_ = std::make_unique<AheadCalls>(
        pool, in_lanes_.size(),
        [this](std::size_t j, std::size_t lane, ScanObserver& then,
               std::vector<HandedCell>& cells) {
          run_apart(in_lanes_[j], then, &workers_.lanes[lane], cells, lane == 0);
          return true;
        },
        AheadCalls::Limits{forever, forever, forever, true, lane_count});
    laned_->run(0, in_lanes_.size());
  }

  // The cells of call k among the `cheap` of plan j when its run stands; null when the step
  // has to make the call.
  std::vector<HandedCell>* cells(std::size_t j, std::size_t k) noexcept {
    std::size_t g = 0;
    for (std::size_t q = 0; q < j; ++q) g += plans_[q]->cheap.size();
    g += k;
    if (ahead_ == nullptr) return nullptr;
    if (std::vector<HandedCell>* c = ahead_->result(g)) return c;
    if (laned_ == nullptr) return nullptr;
    const auto at = std::lower_bound(in_lanes_.begin(), in_lanes_.end(), g);
    if (at == in_lanes_.end() || *at != g) return nullptr;
    return laned_->result(static_cast<std::size_t>(at - in_lanes_.begin()));
  }

 private:
  // Call g on a thread of its own, with `lane` as its workers when given (null: alone), into
  // `cells`; on the calling thread (`caller`), with its progress.
  void run_apart(std::size_t g, ScanObserver& then, std::unique_ptr<WorkerPool>* lane,
                 std::vector<HandedCell>& cells, bool caller) {
    const StepPlan& plan = *plans_[calls_[g].first];
    const StepCall& c = plan.calls[plan.cheap[calls_[g].second]];
    SearchLines lines = plan.first_slices[c.slice];
    RunProgress at;
    at.step = plan.name;
    at.system = c.system;
    at.vmin = c.vmin;
    at.vmax = c.vmax;
    AheadProgress progress(control_, std::move(at), found_, began_, then);
    StopThen stop(control_, caller && control_.progress ? progress : then);
    CellBuffer buffer(c.vmin, c.vmax);
    NullSink nothing;
    SearchOptions o;
    o.observer = &stop;
    o.stop = control_.stop;
    if (lane != nullptr) o.threads = (*lane)->size() + 1;
    SearchContext actx{nothing, buffer, o, lane != nullptr ? std::move(*lane) : nullptr};
    struct LaneBack {  // the lane's workers go back to it, also when the search throws
      std::unique_ptr<WorkerPool>* to;
      SearchContext& ctx;
      ~LaneBack() {
        if (to != nullptr) *to = std::move(ctx.pool);
      }
    } lane_back{lane, actx};
    search(request_of(c, plan, p_), lines, actx);
    found_.fetch_add(static_cast<int>(buffer.cells.size()), std::memory_order_relaxed);
    cells = std::move(buffer.cells);
  }

  const Problem& p_;
  const RunControl& control_;
  RunWorkers& workers_;
  std::vector<const StepPlan*> plans_;
  std::vector<std::pair<std::size_t, std::size_t>> calls_;  // (plan, place among its cheap)
  std::chrono::steady_clock::time_point began_;             // the run's start
  std::atomic<int> found_{0};  // cells the calls run ahead found (a call run twice counts twice)
  std::unique_ptr<WorkerPool> no_workers_;  // the pool of a run on one thread: none
  std::unique_ptr<AheadCalls> ahead_;
  std::vector<std::size_t> in_lanes_;  // the calls that run in lanes, in order
  std::unique_ptr<AheadCalls> laned_;
};

// One step: every system of the step over every volume range, in every zero slice. The
// calls above monoclinic come from `ahead` (plan `which` of it), run before the step.
void run_step(const Problem& p, StepPlan& plan, RunAhead& ahead, std::size_t which,
              const RunControl& control, int threads, std::chrono::steady_clock::time_point began,
              Recorder& recorder, RunWorkers& workers) {
  NullSink none;
  RunProgress progress;
  progress.step = plan.name;
  Watch watch(control, progress, recorder, began);
  SearchOptions opt;
  opt.threads = threads;
  opt.pin_threads = control.pin_threads;
  opt.observer = &watch;
  opt.stop = control.stop;
  SearchContext ctx{none, recorder, opt, std::move(workers.all)};
  struct GiveBack {
    std::unique_ptr<WorkerPool>& to;
    SearchContext& ctx;
    ~GiveBack() { to = std::move(ctx.pool); }
  } give_back{workers.all, ctx};

  std::size_t before = 0;  // settings before the current range
  for (std::size_t i = 0; i < plan.calls.size(); ++i) {
    const StepCall& c = plan.calls[i];
    if (i == 0 || c.range != plan.calls[i - 1].range) {
      if (i > 0 && p.first_range && recorder.settings.size() > before) break;
      before = recorder.settings.size();
      recorder.set_range(c.vmin, c.vmax);
      progress.vmin = c.vmin;
      progress.vmax = c.vmax;
    }
    progress.system = c.system;
    if (const std::size_t k = plan.place[i]; k != kNowhere) {
      if (std::vector<HandedCell>* cells = ahead.cells(which, k)) {
        for (HandedCell& h : *cells) recorder.keep(std::move(h));
        std::vector<HandedCell>().swap(*cells);  // its memory goes now, not with the others
        watch.segment(1, 1);
        continue;
      }
    }
    search(request_of(c, plan, p), plan.slices[c.slice], ctx);
  }
}

}  // namespace

struct StepScheduler::Parts {
  RunWorkers workers;
  std::unique_ptr<RunAhead> ahead;
  std::vector<StepPlan*> plans;
};

StepScheduler::StepScheduler(const Problem& p, const RunControl& control)
    : p_(p), control_(control), parts_(std::make_unique<Parts>()) {
  // The workers of every step, made first: they take milliseconds to come up.
  threads_ = search_threads(control.threads);
  if (threads_ > 1) {
    parts_->workers.all = std::make_unique<WorkerPool>(threads_ - 1, control.pin_threads);
  }
}

StepScheduler::~StepScheduler() = default;

void StepScheduler::plan(std::vector<StepPlan*> plans, std::chrono::steady_clock::time_point began,
                         bool ahead_alone) {
  began_ = began;
  parts_->ahead.reset();
  parts_->plans = std::move(plans);
  std::vector<const StepPlan*> read(parts_->plans.begin(), parts_->plans.end());
  parts_->ahead = std::make_unique<RunAhead>(p_, control_, parts_->workers, std::move(read), began);
  // On one thread a single step makes its calls itself; several planned at once run theirs
  // here one after the other, so that the results, which say so, are the same.
  if (parts_->workers.all != nullptr || ahead_alone) parts_->ahead->run();
}

void StepScheduler::run(std::size_t j, Recorder& recorder) {
  run_step(p_, *parts_->plans[j], *parts_->ahead, j, control_, threads_, began_, recorder,
           parts_->workers);
}

void StepScheduler::finish() noexcept {
  parts_->ahead.reset();
  parts_->plans.clear();
}

WorkerPool* StepScheduler::workers() noexcept {
  return parts_->workers.all.get();
}

}  // namespace gridex::index
