#pragma once
// The search plan: the first pass (cubic, tetragonal, hexagonal, orthorhombic) and the
// monoclinic pass over the volume ranges, with the framing records of the results listing.

#include <memory>

#include "control/input.hpp"
#include "records/writer.hpp"
#include "search/context.hpp"
#include "search/pool.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// Runs both passes after prepare_input: sets VOLMIN, VOLMAX (and IZ with density data) for
/// every volume range, calls the searches requested, writes the range and system headers,
/// "PAS  D INDEXATION" after a search that left VOLSOL within 0.02 of VSAUV, and the end lines
/// of each pass that runs. A pass ends after the first range in which VOLSOL moved by more than
/// 0.02 from its value at the start of the range. Calls prepare_monoclinic when the monoclinic
/// pass begins (lim then holds its NA, NB and the β limits in radians).
///
/// Stops early, returning false, as soon as the listing or `also_watched` (the summary file,
/// written by the refinement) has failed; true after a complete plan. What the searches write
/// does not depend on the options. `workers`, made beforehand so that they run by the first
/// search, go beside the calling thread (options.threads - 1 of them); without them the plan
/// makes them when options.threads > 1.
[[nodiscard]] bool run_search_plan(const RunInput& in, PlanLimits& lim, SearchState& S,
                                   RecordSink& listing, Handover& handover,
                                   const RecordSink* also_watched = nullptr,
                                   const SearchOptions& options = {},
                                   std::unique_ptr<WorkerPool> workers = nullptr);

/// The threads a search uses by default: the CPUs this process may run on.
int default_search_threads() noexcept;
/// The threads asked for (a count above 0), or else the default.
inline int search_threads(int asked) noexcept {
  return asked > 0 ? asked : default_search_threads();
}

}  // namespace gridex
