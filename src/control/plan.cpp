// The search plan over volume ranges.
#include "control/plan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "records/layout.hpp"
#include "search/ahead.hpp"
#include "search/searches.hpp"

namespace gridex {

namespace {

// A change of VOLSOL by more than this is the sign that a search refined a cell.
bool moved(REAL before, REAL after) {
  return std::fabs(dbl(before) - dbl(after)) > dbl(0.02f);
}

void write_range_header(RecordSink& listing, REAL VOLMIN, REAL VOLMAX) {
  // sic: "VOLUME MAXIMUN=".
  static const Layout kRange(
      "//10X, 'DOMAINE VOLUME EXAMINE (TOLERANCE SUPERIEURE)'/' ', 10X, 45('*')//"
      "'0', 20X, 'VOLUME MINIMUM=', F9.2, 'A**3', 10X, 'VOLUME MAXIMUN=', F9.2, 'A**3'//");
  write(listing, kRange, {VOLMIN, VOLMAX});
}

void write_system_header(RecordSink& listing, CrystalSystem system) {
  static const Layout kCubic("5X, 'SYSTEME CUBIQUE'/5X, 15('-')");
  static const Layout kTetragonal("5X, 'SYSTEME TETRAGONAL'/5X, 18('-')");
  static const Layout kHexagonal("5X, 'SYSTEME HEXAGONAL'/5X, 17('-')");
  static const Layout kOrthorhombic("5X, 'SYSTEME ORTHORHOMBIQUE'/5X, 22('-')");
  static const Layout kMonoclinic("5X, 'SYSTEME MONOCLINIQUE'/5X, 20('-')");
  switch (system) {
    case CrystalSystem::Cubic:
      write(listing, kCubic);
      break;
    case CrystalSystem::Tetragonal:
      write(listing, kTetragonal);
      break;
    case CrystalSystem::Hexagonal:
      write(listing, kHexagonal);
      break;
    case CrystalSystem::Orthorhombic:
      write(listing, kOrthorhombic);
      break;
    case CrystalSystem::Monoclinic:
      write(listing, kMonoclinic);
      break;
    case CrystalSystem::Triclinic:  // not a system of the classic program
      break;
  }
}

void write_no_solution(RecordSink& listing) {
  static const Layout kNoSolution("52X, 'PAS  D INDEXATION'");
  write(listing, kNoSolution);
}

void write_first_pass_end(RecordSink& listing) {
  static const Layout kEnd(
      "'0', 5X, 'FIN DE LA RECHERCHE D UNE SOLUTION CUBIQUE,TETRAGONALE,HEXAGONALE OU "
      "ORTHORHOMBIQUE'/' ', 5X, 83('*')");
  write(listing, kEnd);
}

void write_monoclinic_pass_end(RecordSink& listing) {
  static const Layout kEnd(
      "'0', 5X, 'FIN DE LA RECHERCHE D UNE SOLUTION MONOCLINIQUE'/' ', 5X, 47('*')");
  write(listing, kEnd);
}

// The volume ranges of a pass, one after the other: next() sets VOLMIN, VOLMAX (and IZ with
// density data) of `T` for the next range and says whether it is searched. Without density
// data each range begins where the one before ended: T.VOLMAX holds VMIN before the first.
class RangeSteps {
 public:
  RangeSteps(const RunInput& in, const PlanLimits& lim, bool fixed, bool monoclinic)
      : in_(in), lim_(lim), fixed_(fixed), monoclinic_(monoclinic) {
    // NVOL = int((VMAX - VMIN)/400) + 1, counted wide so that a saturated int cannot wrap.
    if (fixed_) NVOL_ = std::int64_t{itrunc((dbl(in.VMAX) - dbl(in.VMIN)) / kVolumeRangeWidth)} + 1;
  }

  template <class T>
  bool next(T& S) {
    if (done_) return false;
    if (fixed_) {
      if (++k_ > NVOL_) return done();
      S.VOLMIN = S.VOLMAX;
      S.VOLMAX = rf(dbl(S.VOLMIN) + kVolumeRangeWidth);
      if (S.VOLMAX > in_.VMAX) S.VOLMAX = in_.VMAX;
      // The first pass needs VMAX > VOLMIN; the monoclinic pass takes VMAX >= VOLMIN, and
      // so one range of zero width more at VMAX when VMAX - VMIN is a multiple of 400.
      const bool open = monoclinic_ ? in_.VMAX >= S.VOLMIN : in_.VMAX > S.VOLMIN;
      return open || done();
    }
    while (++IZ_ <= kMaxFormulaUnits) {
      S.IZ = IZ_;
      S.VOLMIN = rf(IZ_ * dbl(lim_.V1MIN));
      S.VOLMAX = rf(IZ_ * dbl(lim_.V1MAX));
      if (S.VOLMAX < in_.VMIN) continue;  // nothing written for this Z
      return in_.VMAX > S.VOLMIN || done();
    }
    return done();
  }

 private:
  bool done() {
    done_ = true;
    return false;
  }

  const RunInput& in_;
  const PlanLimits& lim_;
  const bool fixed_, monoclinic_;
  std::int64_t NVOL_ = 0, k_ = 0;
  INTEGER IZ_ = 0;
  bool done_ = false;
};

// The systems of the first pass, in the order each range searches them.
struct FirstPassSystem {
  CrystalSystem system;
  INTEGER RunInput::*requested;
};
constexpr FirstPassSystem kFirstPass[] = {{CrystalSystem::Cubic, &RunInput::ICUB},
                                          {CrystalSystem::Tetragonal, &RunInput::ITET},
                                          {CrystalSystem::Hexagonal, &RunInput::IHEX},
                                          {CrystalSystem::Orthorhombic, &RunInput::IORTH}};

// The first-pass search of one system over the range set in S.
void search_first_pass(CrystalSystem system, SearchState& S, SearchContext& ctx, const RunInput& in,
                       const PlanLimits& lim) {
  switch (system) {
    case CrystalSystem::Cubic:
      CUBIQU(S, ctx, lim.AMIN, in.AMAX, lim.NA);
      break;
    case CrystalSystem::Tetragonal:
      TETHEX(S, ctx, lim.CMIN, lim.BMIN, lim.NC, -1);
      break;
    case CrystalSystem::Hexagonal:
      TETHEX(S, ctx, lim.CMIN, lim.BMIN, lim.NC, +1);
      break;
    case CrystalSystem::Orthorhombic:
      ORTHOR(S, ctx, lim.AMIN, lim.BMIN, lim.CMIN, lim.NA, lim.NB, lim.NC);
      break;
    case CrystalSystem::Monoclinic:  // the second pass
    case CrystalSystem::Triclinic:   // not a system of the classic program
      break;
  }
}

// The first pass's searches run ahead, all at once on the workers. Most first-pass calls are
// small (2 us to 1 ms each) and find nothing, yet each waits for the one before: a call that
// hands a cell over lowers VOLSOL, which the next one prunes by. So each call is run ahead,
// alone on one thread, from the state it starts from when no call before it hands anything
// over: the state of the pass's start with its own range. A call that hands nothing over
// changes nothing in the state that a later search reads (the cell and the candidate table
// it leaves are written again by every search before they are read), and what it writes to
// the listing is kept. The plan takes such calls in order as if it had made them, as long as
// no call of the pass has handed a cell over; it makes itself a call that handed a cell over
// when run ahead, and one that took too long to run on one thread (it then has all threads).
// A call run ahead stops at its next segment once a call before it has handed a cell over.
class Forecast {
 public:
  Forecast(const RunInput& in, const PlanLimits& lim, const SearchState& S, bool fixed,
           WorkerPool& pool)
      : in_(in),
        lim_(lim),
        base_(S),
        calls_(first_pass_calls(in, lim, S, fixed)),
        ahead_(pool, calls_.size(),
               [this](std::size_t i, std::size_t, ScanObserver& watch, StringSink& listing) {
                 return run_call(i, watch, listing);
               },
               {kAloneMost, kFirstLook, kLongPace}) {}

  // No further call is taken.
  void end() noexcept { taken_ = calls_.size(); }

  // The next call of the plan, for `system` over the range set in S, when no call of the
  // pass has handed a cell over: true when its records went to `listing`, as if the plan had
  // made it; false when the plan must make it.
  bool take(CrystalSystem system, const SearchState& S, RecordSink& listing) {
    if (taken_ == calls_.size()) return false;
    if (taken_ == run_to_) {
      run_to_ = std::min(calls_.size(), taken_ + kWave);
      ahead_.run(taken_, run_to_);
    }
    const std::size_t i = taken_++;
    const Call& c = calls_[i];
    const bool same = c.system == system && c.range.VOLMIN == S.VOLMIN &&
                      c.range.VOLMAX == S.VOLMAX && c.range.IZ == S.IZ && base_.VOLSOL == S.VOLSOL;
    if (!same) {
      taken_ = calls_.size();
      return false;
    }
    const StringSink* kept = ahead_.result(i);
    if (kept == nullptr) return false;
    for (const std::string& record : kept->records) listing.put(record);
    return true;
  }

 private:
  struct Range {
    REAL VOLMIN, VOLMAX;
    INTEGER IZ;
  };
  struct Call {
    CrystalSystem system;
    Range range;
  };
  // The calls of every range, as the plan makes them while VOLSOL stays where it is.
  static std::vector<Call> first_pass_calls(const RunInput& in, const PlanLimits& lim,
                                            const SearchState& S, bool fixed) {
    std::vector<Call> calls;
    RangeSteps steps(in, lim, fixed, false);
    Range r{S.VOLMIN, S.VOLMAX, S.IZ};
    while (steps.next(r)) {
      for (const FirstPassSystem& f : kFirstPass) {
        if (in.*f.requested != 0) calls.push_back({f.system, r});
      }
    }
    return calls;
  }

  // A cell handed over ends the call run ahead: the plan makes it, and those after it.
  struct HandedOver {};
  class Refuse final : public Handover {
   public:
    HandoverReply on_cell(const CellCandidate&) override { throw HandedOver{}; }
  };
  bool run_call(std::size_t i, ScanObserver& watch, StringSink& listing) const {
    const Call& c = calls_[i];
    SearchState S = base_;
    S.VOLMIN = c.range.VOLMIN;
    S.VOLMAX = c.range.VOLMAX;
    S.IZ = c.range.IZ;
    Refuse refuse;
    SearchOptions alone;
    alone.observer = &watch;
    SearchContext ctx{listing, refuse, alone};
    search_first_pass(c.system, S, ctx, in_, lim_);
    return true;
  }

  // Calls are run ahead a wave at a time: the plan waits for a whole wave before it takes
  // the first call of it.
  static constexpr std::size_t kWave = 256;
  // A call longer than kAloneMost on one thread, or that looks much longer, is left to the
  // plan, which gives it every thread: the first-pass calls of heavy problems take tens of
  // milliseconds, those of most problems 2 us to 1 ms.
  static constexpr std::chrono::microseconds kAloneMost{3000};
  static constexpr std::chrono::microseconds kFirstLook{1000};
  static constexpr std::chrono::microseconds kLongPace{10000};

  // Copies: a worker may still be in a call when the plan has moved on and changes its own.
  const RunInput in_;
  const PlanLimits lim_;
  const SearchState base_;  // the state at the start of the pass
  const std::vector<Call> calls_;
  CallsAhead<StringSink> ahead_;
  std::size_t taken_ = 0;   // calls the plan has taken (or made itself)
  std::size_t run_to_ = 0;  // calls run ahead so far
};

// Passes the cells on and counts them: the forecast holds while none has been handed over.
class CountingHandover final : public Handover {
 public:
  explicit CountingHandover(Handover& to) noexcept : to_(to) {}
  HandoverReply on_cell(const CellCandidate& cell) override {
    ++count;
    return to_.on_cell(cell);
  }
  std::uint64_t count = 0;

 private:
  Handover& to_;
};

class Plan {
 public:
  Plan(const RunInput& in, PlanLimits& lim, SearchState& S, RecordSink& listing, Handover& handover,
       const RecordSink* also_watched, const SearchOptions& options,
       std::unique_ptr<WorkerPool> workers)
      : in_(in),
        lim_(lim),
        S_(S),
        listing_(listing),
        handover_(handover),
        ctx_{listing, handover_, options, std::move(workers)},
        watched_(also_watched) {}

  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  bool run() {
    // The workers come to life while the first, small searches run.
    if (ctx_.options.threads > 1 && ctx_.pool == nullptr) {
      ctx_.pool = std::make_unique<WorkerPool>(ctx_.options.threads - 1, ctx_.options.pin_threads);
    }
    const bool first_pass = in_.ICUB != 0 || in_.ITET != 0 || in_.IHEX != 0 || in_.IORTH != 0;
    if (fixed()) S_.VOLMAX = in_.VMIN;
    if (first_pass) {
      // The calls of the pass are run ahead on the workers (an observer sees each call's scan
      // on the calling thread: then they are not).
      if (ctx_.pool != nullptr && ctx_.options.observer == nullptr) {
        forecast_ = std::make_unique<Forecast>(in_, lim_, S_, fixed(), *ctx_.pool);
      }
      const bool ok = ranges(false, [this] { return first_pass_range(); });
      if (forecast_ != nullptr) forecast_->end();
      if (!ok) return false;
      write_first_pass_end(listing_);
      if (!healthy()) return false;
      if (in_.IMONO == 0) return true;
      lim_.VSAUV = S_.VOLSOL;
    }
    // Monoclinic pass: it runs whatever IMONO holds when no first-pass system is requested.
    prepare_monoclinic(in_, S_, lim_);
    if (fixed()) S_.VOLMAX = in_.VMIN;
    if (!ranges(true, [this] { return monoclinic_range(); })) return false;
    write_monoclinic_pass_end(listing_);
    return healthy();
  }

 private:
  bool fixed() const { return S_.KDENS != 2; }
  bool healthy() const {
    return !listing_.failed() && (watched_ == nullptr || !watched_->failed());
  }

  // The range loop of one pass. search_range runs the searches of the range set in the state
  // and says whether the output is still healthy. Returns false when it is not.
  template <class SearchRange>
  bool ranges(bool monoclinic, SearchRange search_range) {
    RangeSteps steps(in_, lim_, fixed(), monoclinic);
    while (steps.next(S_)) {
      VDEB = lim_.VSAUV;
      write_range_header(listing_, S_.VOLMIN, S_.VOLMAX);
      if (!search_range()) return false;
      if (moved(S_.VOLSOL, VDEB)) break;
    }
    return healthy();
  }

  // "PAS  D INDEXATION" after a search that left VOLSOL where VSAUV holds it.
  void no_solution_test() {
    if (!moved(lim_.VSAUV, S_.VOLSOL)) write_no_solution(listing_);
  }

  bool first_pass_range() {
    for (const FirstPassSystem& f : kFirstPass) {
      if (in_.*f.requested == 0) continue;
      // VSAUV is not refreshed before the cubic search: its test compares with the value left
      // by the previous range.
      if (f.system != CrystalSystem::Cubic) lim_.VSAUV = S_.VOLSOL;
      write_system_header(listing_, f.system);
      if (forecast_ == nullptr || !forecast_->take(f.system, S_, listing_)) {
        const std::uint64_t before = handover_.count;
        search_first_pass(f.system, S_, ctx_, in_, lim_);
        if (handover_.count != before && forecast_ != nullptr) forecast_->end();
      }
      if (!healthy()) return false;
      no_solution_test();
    }
    return healthy();
  }

  bool monoclinic_range() {
    write_system_header(listing_, CrystalSystem::Monoclinic);
    MONOC(S_, ctx_, lim_.BMIN, lim_.NA, lim_.NB, lim_.CMIN, lim_.NC, lim_.BETMAX, lim_.BETMIN);
    if (!healthy()) return false;
    no_solution_test();
    return healthy();
  }

  const RunInput& in_;
  PlanLimits& lim_;
  SearchState& S_;
  RecordSink& listing_;
  CountingHandover handover_;
  SearchContext ctx_;
  const RecordSink* watched_;
  REAL VDEB = 0.0f;                     // VSAUV when the current range began
  std::unique_ptr<Forecast> forecast_;  // the first pass's calls run ahead
};

}  // namespace

bool run_search_plan(const RunInput& in, PlanLimits& lim, SearchState& S, RecordSink& listing,
                     Handover& handover, const RecordSink* also_watched,
                     const SearchOptions& options, std::unique_ptr<WorkerPool> workers) {
  return Plan(in, lim, S, listing, handover, also_watched, options, std::move(workers)).run();
}

}  // namespace gridex

#include <sched.h>  // sched_getaffinity: the CPUs this process may run on

namespace gridex {

int default_search_threads() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace gridex
