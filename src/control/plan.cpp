// The search plan over volume ranges.
#include "control/plan.hpp"

#include <cmath>
#include <cstdint>
#include <memory>

#include "records/layout.hpp"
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

enum class System { Cubic, Tetragonal, Hexagonal, Orthorhombic, Monoclinic };

void write_system_header(RecordSink& listing, System system) {
  static const Layout kCubic("5X, 'SYSTEME CUBIQUE'/5X, 15('-')");
  static const Layout kTetragonal("5X, 'SYSTEME TETRAGONAL'/5X, 18('-')");
  static const Layout kHexagonal("5X, 'SYSTEME HEXAGONAL'/5X, 17('-')");
  static const Layout kOrthorhombic("5X, 'SYSTEME ORTHORHOMBIQUE'/5X, 22('-')");
  static const Layout kMonoclinic("5X, 'SYSTEME MONOCLINIQUE'/5X, 20('-')");
  switch (system) {
    case System::Cubic:
      write(listing, kCubic);
      break;
    case System::Tetragonal:
      write(listing, kTetragonal);
      break;
    case System::Hexagonal:
      write(listing, kHexagonal);
      break;
    case System::Orthorhombic:
      write(listing, kOrthorhombic);
      break;
    case System::Monoclinic:
      write(listing, kMonoclinic);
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

class Plan {
 public:
  Plan(const RunInput& in, PlanLimits& lim, SearchState& S, RecordSink& listing, Handover& handover,
       const RecordSink* also_watched, const SearchOptions& options)
      : in_(in),
        lim_(lim),
        S_(S),
        listing_(listing),
        ctx_{listing, handover, options},
        watched_(also_watched) {}

  bool run() {
    // The workers come to life while the first, small searches run.
    if (ctx_.options.threads > 1) {
      ctx_.pool = std::make_unique<WorkerPool>(ctx_.options.threads - 1, ctx_.options.pin_threads);
    }
    const bool first_pass = in_.ICUB != 0 || in_.ITET != 0 || in_.IHEX != 0 || in_.IORTH != 0;
    if (fixed()) S_.VOLMAX = in_.VMIN;
    if (first_pass) {
      if (!ranges(false, [this] { return first_pass_range(); })) return false;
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
    if (fixed()) {
      // NVOL = int((VMAX - VMIN)/400) + 1, counted wide so that a saturated int cannot wrap.
      const std::int64_t NVOL =
          std::int64_t{itrunc((dbl(in_.VMAX) - dbl(in_.VMIN)) / kVolumeRangeWidth)} + 1;
      for (std::int64_t k = 1; k <= NVOL; ++k) {
        VDEB = lim_.VSAUV;
        S_.VOLMIN = S_.VOLMAX;
        S_.VOLMAX = rf(dbl(S_.VOLMIN) + kVolumeRangeWidth);
        if (S_.VOLMAX > in_.VMAX) S_.VOLMAX = in_.VMAX;
        // The first pass needs VMAX > VOLMIN; the monoclinic pass takes VMAX >= VOLMIN, and
        // so one range of zero width more at VMAX when VMAX - VMIN is a multiple of 400.
        const bool open = monoclinic ? in_.VMAX >= S_.VOLMIN : in_.VMAX > S_.VOLMIN;
        if (!open) break;
        write_range_header(listing_, S_.VOLMIN, S_.VOLMAX);
        if (!search_range()) return false;
        if (moved(S_.VOLSOL, VDEB)) break;
      }
    } else {
      for (INTEGER IZ = 1; IZ <= kMaxFormulaUnits; ++IZ) {
        S_.IZ = IZ;
        VDEB = lim_.VSAUV;
        S_.VOLMIN = rf(IZ * dbl(lim_.V1MIN));
        S_.VOLMAX = rf(IZ * dbl(lim_.V1MAX));
        if (S_.VOLMAX < in_.VMIN) continue;  // nothing written for this Z
        if (!(in_.VMAX > S_.VOLMIN)) break;
        write_range_header(listing_, S_.VOLMIN, S_.VOLMAX);
        if (!search_range()) return false;
        if (moved(S_.VOLSOL, VDEB)) break;
      }
    }
    return healthy();
  }

  // "PAS  D INDEXATION" after a search that left VOLSOL where VSAUV holds it.
  void no_solution_test() {
    if (!moved(lim_.VSAUV, S_.VOLSOL)) write_no_solution(listing_);
  }

  bool first_pass_range() {
    // VSAUV is not refreshed before the cubic search: its test compares with the value left
    // by the previous range.
    if (in_.ICUB != 0) {
      write_system_header(listing_, System::Cubic);
      CUBIQU(S_, ctx_, lim_.AMIN, in_.AMAX, lim_.NA);
      if (!healthy()) return false;
      no_solution_test();
    }
    if (in_.ITET != 0) {
      lim_.VSAUV = S_.VOLSOL;
      write_system_header(listing_, System::Tetragonal);
      const INTEGER KTH = -1;
      TETHEX(S_, ctx_, lim_.CMIN, lim_.BMIN, lim_.NC, KTH);
      if (!healthy()) return false;
      no_solution_test();
    }
    if (in_.IHEX != 0) {
      lim_.VSAUV = S_.VOLSOL;
      write_system_header(listing_, System::Hexagonal);
      const INTEGER KTH = +1;
      TETHEX(S_, ctx_, lim_.CMIN, lim_.BMIN, lim_.NC, KTH);
      if (!healthy()) return false;
      no_solution_test();
    }
    if (in_.IORTH != 0) {
      lim_.VSAUV = S_.VOLSOL;
      write_system_header(listing_, System::Orthorhombic);
      ORTHOR(S_, ctx_, lim_.AMIN, lim_.BMIN, lim_.CMIN, lim_.NA, lim_.NB, lim_.NC);
      if (!healthy()) return false;
      no_solution_test();
    }
    return healthy();
  }

  bool monoclinic_range() {
    write_system_header(listing_, System::Monoclinic);
    MONOC(S_, ctx_, lim_.BMIN, lim_.NA, lim_.NB, lim_.CMIN, lim_.NC, lim_.BETMAX, lim_.BETMIN);
    if (!healthy()) return false;
    no_solution_test();
    return healthy();
  }

  const RunInput& in_;
  PlanLimits& lim_;
  SearchState& S_;
  RecordSink& listing_;
  SearchContext ctx_;
  const RecordSink* watched_;
  REAL VDEB = 0.0f;  // VSAUV when the current range began
};

}  // namespace

bool run_search_plan(const RunInput& in, PlanLimits& lim, SearchState& S, RecordSink& listing,
                     Handover& handover, const RecordSink* also_watched,
                     const SearchOptions& options) {
  return Plan(in, lim, S, listing, handover, also_watched, options).run();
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
