#include "index/run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/input.hpp"
#include "control/plan.hpp"
#include "index/extinction.hpp"
#include "index/lattice.hpp"
#include "index/recorder.hpp"
#include "records/writer.hpp"
#include "search/ahead.hpp"
#include "search/searches.hpp"

namespace gridex::index {
namespace {

constexpr double kFirstRange = 40.0;  // Å³, the first volume range: 0 to 40
constexpr double kRangeGrowth = 1.2;  // each further range ends 20 % above its start
constexpr double kConvincingM20 = 10.0;
constexpr std::size_t kReported = 50;  // lattices in the report, best first

struct Interrupted {};

struct Step {
  std::string name;
  std::vector<System> systems;
  int max_unindexed = 0;
  double zero_shift = 0;
};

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

// The monoclinic and triclinic searches: by far the most expensive, and the ones whose cost
// grows steeply with the width of the windows.
bool costly(System s) noexcept {
  return s == System::Monoclinic || s == System::Triclinic;
}

// The zero shift allowed by a step is searched in slices: slice j of n takes every line at
// 2θ - z_j, z_j = -MAX + (2j + 1)·MAX/n, its window widened by MAX/n. A cell whose lines are
// all shifted by the same z, |z| <= MAX, passes the slice that holds z, as it would pass
// windows widened by MAX; but a slice's windows are narrower, and the cost of a search grows
// steeply with the width of the windows (the monoclinic search of a 20-line pattern takes
// three times as long with windows half as wide again, sixty times with windows three times
// as wide), and a false cell must fit the lines with one shift, not each line with its own.
// The slices are as narrow as half the smallest line error. The searches above monoclinic
// are cheap with any window: they take one pass with the windows widened by MAX, faster
// than a pass per slice.
struct ZeroSlices {
  int count = 1;
  double half_width = 0;  // degrees 2θ
  double centre(int j) const noexcept { return -count * half_width + (2 * j + 1) * half_width; }
};

ZeroSlices zero_slices(const Problem& p, double max_shift) {
  ZeroSlices z;
  if (!(max_shift > 0)) return z;
  double err = max_shift;
  for (int i = 0; i < searched_lines(p); ++i) {
    err = std::min(err, p.peaks[static_cast<std::size_t>(i)].error_two_theta);
  }
  err = std::max(err, kSliceErrorFloor);
  z.count = std::max(1, static_cast<int>(std::ceil(max_shift / (0.5 * err) - 1e-9)));
  z.half_width = max_shift / z.count;
  return z;
}

// The classic input of the problem for one slice of a step: 2θ lines corrected by the slice's
// zero shift, their errors widened by its half-width, the limits, every search flag set.
RunInput classic_input(const Problem& p, double zero, double widening, double max_volume) {
  RunInput in;
  in.TITRE = p.title.substr(0, 64);
  in.TITRE.resize(64, ' ');
  in.NRAIES = searched_lines(p);
  in.ITYPE = 2;
  in.ICUB = in.ITET = in.IHEX = in.IORTH = in.IMONO = 1;
  in.AMAX = in.BMAX = in.CMAX = static_cast<float>(p.max_edge);
  in.VMIN = 0;
  in.VMAX = static_cast<float>(max_volume);
  in.BETMIN = static_cast<float>(p.beta_min);
  in.BETMAX = static_cast<float>(p.beta_max);
  in.ALAMB = static_cast<float>(p.wavelength);
  if (p.formula_weight && p.density) {
    in.POIDS = static_cast<float>(*p.formula_weight);
    in.DENS = static_cast<float>(*p.density);
    in.EDENS = static_cast<float>(p.density_error.value_or(0.0));
  }
  for (int i = 1; i <= in.NRAIES; ++i) {
    const PeakLine& l = p.peaks[static_cast<std::size_t>(i - 1)];
    in.XOBS(i) = static_cast<float>(l.two_theta - zero);
    in.XERR(i) = static_cast<float>(l.error_two_theta + widening);
  }
  return in;
}

// The triclinic search over the volume range of the state, with the problem's edge limits.
void run_triclinic(SearchState& S, SearchContext& ctx, const Problem& p) {
  TriclinicLimits lim;
  lim.edge_max = static_cast<REAL>(p.max_edge);
  lim.edge_min = static_cast<REAL>(p.min_edge);
  lim.max_unindexed = S.max_unindexed;
  TRICLI(S, ctx, lim);
}

// The searches' input for one slice of a step.
struct SliceInput {
  RunInput in;
  SearchState S;
  PlanLimits lim, mono;
};

// A search call of a step: one system over one volume range, in one zero slice.
struct StepCall {
  std::size_t range;  // the range's place in the step
  double vmin, vmax;  // the range
  REAL top;           // the ceiling of the range for the system
  INTEGER IZ;         // formula units, with density data
  System system;
  std::size_t slice;
};

// The search of call c, from S.
void search(const StepCall& c, const SliceInput& x, SearchState& S, SearchContext& ctx,
            const Problem& p) {
  S.IZ = c.IZ;
  S.VOLMIN = static_cast<float>(c.vmin);
  S.VOLMAX = c.top;
  S.VOLSOL = S.VOLMAX;  // each search starts with the ceiling at the top of the range
  switch (c.system) {
    case System::Cubic:
      CUBIQU(S, ctx, x.lim.AMIN, x.in.AMAX, x.lim.NA);
      break;
    case System::Tetragonal:
      TETHEX(S, ctx, x.lim.CMIN, x.lim.BMIN, x.lim.NC, -1);
      break;
    case System::Hexagonal:
      TETHEX(S, ctx, x.lim.CMIN, x.lim.BMIN, x.lim.NC, +1);
      break;
    case System::Orthorhombic:
      ORTHOR(S, ctx, x.lim.AMIN, x.lim.BMIN, x.lim.CMIN, x.lim.NA, x.lim.NB, x.lim.NC);
      break;
    case System::Monoclinic:
      MONOC(S, ctx, x.mono.BMIN, x.mono.NA, x.mono.NB, x.mono.CMIN, x.mono.NC, x.mono.BETMAX,
            x.mono.BETMIN);
      break;
    case System::Triclinic:
      run_triclinic(S, ctx, p);
      break;
  }
}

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
// cells' final fits wait for the end of the step, so even the widened steps' largest
// orthorhombic calls take about 100 ms alone (jadeite-wide): run ahead, they end sooner than
// made one after the other with every thread, which takes the hundreds of cells each hands
// over in order, on one thread. A call that runs longer than RunControl::ahead_most alone is
// left to the step. The largest ranges are the last, so the calls are claimed from the last
// back, the long ones first. The pace of a call tells nothing here: an orthorhombic scan's
// first segments are its costliest.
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

constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

// A step, planned: the inputs of its slices, the states its calls start from, and its calls
// in the order it makes them.
struct StepPlan {
  std::string name;                // the step's
  std::vector<SliceInput> slices;  // the zero slices, then (when several) the widened pass
  // The state each slice starts with: the calls run ahead read these, which no search
  // changes, while the step's own calls change the slices' states.
  std::vector<SearchState> first_states;
  std::vector<StepCall> calls;
  std::vector<std::size_t> cheap;  // the calls above monoclinic (their places in `calls`)
  std::vector<std::size_t> place;  // of each call among `cheap`, or kNowhere
};

StepPlan plan_step(const Problem& p, const Step& step) {
  StepPlan plan;
  plan.name = step.name;
  NullSink none;
  double max_volume = 0;
  for (System sys : step.systems) max_volume = std::max(max_volume, p.max_volume_for(sys));
  const ZeroSlices zs = zero_slices(p, step.zero_shift);
  const std::size_t narrow = static_cast<std::size_t>(zs.count);
  std::vector<SliceInput>& slices = plan.slices;
  slices.resize(narrow > 1 ? narrow + 1 : 1);
  for (std::size_t j = 0; j < slices.size(); ++j) {
    SliceInput& x = slices[j];
    const bool whole = j == narrow;
    x.in = classic_input(p, whole ? 0.0 : zs.centre(static_cast<int>(j)),
                         whole ? step.zero_shift : zs.half_width, max_volume);
    prepare_input(x.in, x.S, x.lim, none, none);
    x.S.max_unindexed = step.max_unindexed;
    // The lower edge of the scans from the data, not the classic 2.5 Å.
    x.lim.CMIN = static_cast<float>(p.min_edge);
    x.lim.NC = itrunc((dbl(x.in.CMAX) - dbl(x.lim.CMIN)) / dbl(x.S.PAS0) + 1.0);
    x.mono = x.lim;
    prepare_monoclinic(x.in, x.S, x.mono);
    plan.first_states.push_back(x.S);
  }
  // The density limits, when given, are those of every slice.
  const SearchState& S0 = slices.front().S;
  const PlanLimits& lim0 = slices.front().lim;

  // The calls of the step, in the order they are made: ranges 20 % wide (within a range,
  // each cell found lowers the ceiling of the search to its volume, the classic rule, which
  // is what makes a search fast, so a cell can hide a larger one only within its own range),
  // or one range per number of formula units with density data.
  std::vector<StepCall>& calls = plan.calls;
  std::size_t range = 0;
  auto add_range = [&](double vmin, double vmax, INTEGER IZ) {
    for (System sys : step.systems) {
      const double top = p.max_volume_for(sys);
      if (vmin >= top) continue;
      const bool sliced = costly(sys);
      const std::size_t from = sliced || slices.size() == 1 ? 0 : narrow;
      const std::size_t to = sliced ? narrow : slices.size();
      for (std::size_t j = from; j < to; ++j) {
        calls.push_back({range, vmin, vmax, static_cast<float>(std::min(vmax, top)), IZ, sys, j});
      }
    }
    ++range;
  };
  if (S0.KDENS == 2) {
    for (INTEGER Z = 1; Z <= 50; ++Z) {
      const double vmin = Z * dbl(lim0.V1MIN), vmax = Z * dbl(lim0.V1MAX);
      if (vmin > max_volume) break;
      add_range(vmin, std::min(vmax, max_volume), Z);
    }
  } else {
    for (double vmin = 0, vmax = kFirstRange; vmin < max_volume;
         vmin = vmax, vmax = std::round(vmax * kRangeGrowth)) {
      add_range(vmin, std::min(vmax, max_volume), S0.IZ);
    }
  }
  plan.place.assign(calls.size(), kNowhere);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (costly(calls[i].system)) continue;
    plan.place[i] = plan.cheap.size();
    plan.cheap.push_back(i);
  }
  return plan;
}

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
    while (workers_.lanes.size() < lane_count) {
      workers_.lanes.push_back(std::make_unique<WorkerPool>(
          threads / static_cast<int>(lane_count) - 1, control_.pin_threads));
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
    SearchState S = plan.first_states[c.slice];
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
    search(c, plan.slices[c.slice], S, actx, p_);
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
              const RunControl& control, std::chrono::steady_clock::time_point began,
              Recorder& recorder, RunWorkers& workers) {
  NullSink none;
  RunProgress progress;
  progress.step = plan.name;
  Watch watch(control, progress, recorder, began);
  SearchOptions opt;
  opt.threads = control.threads > 0 ? control.threads : default_search_threads();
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
    search(c, plan.slices[c.slice], plan.slices[c.slice].S, ctx, p);
  }
}

}  // namespace

bool convinces(const Lattice& l, int max_unindexed) noexcept {
  if (l.settings.empty()) return false;
  const Setting& s = l.settings.front();
  return s.unindexed <= max_unindexed && s.M20_rank >= kConvincingM20 * (1 + s.unindexed);
}

RunReport run_index(const Problem& p, const RunControl& control) {
  const auto began = std::chrono::steady_clock::now();
  RunReport report;
  report.input_file = p.input_file;
  report.title = p.title;
  report.wavelength = p.wavelength;
  report.settings = p.settings;
  report.peaks = p.peaks;
  report.read_lines = p.read_lines;
  report.notes = p.notes;

  // The levels of the strategy: strict, then widened, until a lattice convinces (or the one
  // level the user fixed).
  std::vector<Step> levels;
  const bool fixed_level = p.max_unindexed.has_value() || p.zero_shift.has_value();
  if (fixed_level) {
    levels.push_back({"as given", {}, p.max_unindexed.value_or(0), p.zero_shift.value_or(0)});
  } else {
    levels.push_back({"strict", {}, 0, 0});
    levels.push_back({"zero shift up to 0.10 deg", {}, 0, 0.10});
    levels.push_back({"zero shift up to 0.10 deg, 1 unindexed line", {}, 1, 0.10});
    levels.push_back({"zero shift up to 0.10 deg, 2 unindexed lines", {}, 2, 0.10});
  }
  // Systems given by the user are all searched at every level. By default the systems above
  // monoclinic come first, then the monoclinic search, by far the most expensive, when none
  // of them convinces, then the triclinic one when nothing convinces.
  std::vector<System> higher, lower;
  for (System s : p.systems) {
    (costly(s) && p.triclinic_fallback ? lower : higher).push_back(s);
  }

  const LatticeTolerance tol = tolerance_from_lines(p.peaks);
  // The workers of every step, made first: they take milliseconds to come up.
  const int threads = control.threads > 0 ? control.threads : default_search_threads();
  RunWorkers workers;
  if (threads > 1) workers.all = std::make_unique<WorkerPool>(threads - 1, control.pin_threads);
  std::vector<Setting> all;
  bool stop = false;
  // The step of a level over `systems`; none when the level searches none of them.
  auto step_of = [&](Step step, const std::vector<System>& systems,
                     const char* which) -> std::optional<Step> {
    // Two unindexed lines make the monoclinic and triclinic searches a hundred times slower
    // (a cell is found almost everywhere): the default strategy gives them at most one.
    step.systems.clear();
    for (System s : systems) {
      if (!(costly(s) && step.max_unindexed > 1 && !fixed_level)) step.systems.push_back(s);
    }
    if (step.systems.empty()) return std::nullopt;
    if (which != nullptr) step.name += which;
    return step;
  };
  // Runs a planned step, begun at t0, its calls above monoclinic taken from `ahead` (plan
  // `which` of it), run in step `searched_in` when that is another than its own; true when it
  // convinces.
  auto run_planned = [&](const Step& step, StepPlan& plan, RunAhead& ahead, std::size_t which,
                         std::chrono::steady_clock::time_point t0,
                         std::optional<int> searched_in) -> bool {
    DescribeOptions opt;
    opt.wavelength = p.wavelength;
    opt.fit_zero = true;  // a zero-point correction is refined with every cell
    opt.zero_shift_max = step.zero_shift;
    opt.reflections = false;  // listed at the end, for the settings reported
    Recorder recorder(p.peaks, opt, threads);
    StrategyStep record;
    record.description = step.name;
    record.max_unindexed = step.max_unindexed;
    record.zero_shift_max = step.zero_shift;
    record.searched_in_step = searched_in;
    bool interrupted = false;
    try {
      run_step(p, plan, ahead, which, control, began, recorder, workers);
    } catch (const Interrupted&) {
      interrupted = true;
    } catch (const SearchStopped&) {
      interrupted = true;
    }
    recorder.complete(workers.all.get());
    // A cell the final fit leaves with more unindexed lines than the step allows is not one
    // the step found.
    for (Setting& s : recorder.settings) {
      if (s.unindexed <= step.max_unindexed) all.push_back(std::move(s));
    }
    report.lattices = group_lattices(all, tol);
    record.convinced =
        !report.lattices.empty() && convinces(report.lattices.front(), step.max_unindexed);
    if (!report.lattices.empty() && !report.lattices.front().settings.empty()) {
      const Lattice& l = report.lattices.front();
      const Setting& s = l.settings.front();
      record.best = StrategyStep::Best{l.bravais.symbol, s.volume, s.M20, s.unindexed};
    }
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report.strategy.push_back(record);
    if (interrupted) {
      report.complete = false;
      stop = true;
    }
    return record.convinced;
  };
  auto run = [&](const Step& level, const std::vector<System>& systems, const char* which) {
    const std::optional<Step> step = step_of(level, systems, which);
    if (!step) return false;
    const auto t0 = std::chrono::steady_clock::now();
    StepPlan plan = plan_step(p, *step);
    RunAhead ahead(p, control, workers, {&plan}, began);
    if (workers.all != nullptr) ahead.run();  // on one thread the step makes its calls
    return run_planned(*step, plan, ahead, 0, t0, std::nullopt);
  };
  // The systems above monoclinic at every level: their searches are cheap, and a false cell
  // that convinces at the strict level must not keep the true one, which needs the zero
  // shift or an unindexed line, from being found. Then, only when none of them convinces, the
  // monoclinic search, level by level until a lattice convinces.
  const auto convinced_now = [&] {
    if (report.lattices.empty()) return false;
    return convinces(report.lattices.front(), levels.back().max_unindexed);
  };
  // With monoclinic or triclinic among the systems given, the levels end at the first that
  // convinces: widened, those searches are the expensive ones.
  const bool any_costly = std::any_of(higher.begin(), higher.end(), costly);
  const char* above = lower.empty() ? nullptr : ": systems above monoclinic";
  if (!higher.empty() && (any_costly || p.first_range || levels.size() == 1)) {
    for (const Step& level : levels) {
      const bool c = run(level, higher, above);
      if (stop || (c && any_costly)) break;
    }
  } else if (!higher.empty()) {
    // Every level runs, each through all its ranges: the calls above monoclinic of them all
    // run ahead together, in the first level's time, a wave that ends with its longest call
    // and keeps every thread busy until then (a level's own wave ended with its longest call
    // too, most threads idle by then). On one thread they run there one after the other, so
    // that the results, which say so, are the same.
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Step> steps;
    for (const Step& level : levels) {
      if (std::optional<Step> s = step_of(level, higher, above)) steps.push_back(std::move(*s));
    }
    std::vector<StepPlan> plans;
    std::vector<const StepPlan*> planned;
    for (const Step& s : steps) plans.push_back(plan_step(p, s));
    for (const StepPlan& plan : plans) planned.push_back(&plan);
    RunAhead ahead(p, control, workers, planned, began);
    ahead.run();
    const int first = static_cast<int>(report.strategy.size()) + 1;
    for (std::size_t j = 0; j < steps.size() && !stop; ++j) {
      run_planned(steps[j], plans[j], ahead, j, j == 0 ? t0 : std::chrono::steady_clock::now(),
                  first);
    }
  }
  std::vector<System> mono;
  for (System s : lower) {
    if (s == System::Monoclinic) mono.push_back(s);
  }
  // Then the monoclinic search strictly, the triclinic one strictly, and only then the widened
  // monoclinic levels: widened, the monoclinic search of a pattern it cannot index runs for
  // minutes, the strict triclinic one for seconds.
  const bool triclinic = std::find(lower.begin(), lower.end(), System::Triclinic) != lower.end();
  bool triclinic_done = false;
  if (!stop && !convinced_now() && (!mono.empty() || triclinic)) {
    for (std::size_t n = 0; n < levels.size() && !stop; ++n) {
      const Step& level = levels[n];
      if (level.max_unindexed > 1) break;
      if (!mono.empty() && run(level, mono, ": monoclinic")) break;
      if (stop) break;
      if (n == 0 && triclinic) {
        triclinic_done = true;
        if (run(level, {System::Triclinic}, ": triclinic")) break;
      }
      if (mono.empty()) break;
    }
  }
  if (!stop && !triclinic_done && triclinic && !convinced_now()) {
    run(levels.front(), {System::Triclinic}, ": triclinic");
  }
  // The report keeps the best lattices, and the reflections of the setting each shows: a run
  // with wide limits finds hundreds of false cells that no user reads.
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
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return report;
}

}  // namespace gridex::index
