#pragma once
// The input data file: reading, checking and preparing it into the search state, with the
// run header written on the way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/writer.hpp"
#include "search/search_state.hpp"

namespace gridex {

/// The fixed volume ranges: VMIN to VMAX in steps of this many Å³ (without density data)...
inline constexpr double kVolumeRangeWidth = 400.0;
/// ... and the most of them a run searches: an input that needs more is refused.
inline constexpr std::int64_t kMaxVolumeRanges = 10000;
/// The density-driven ranges: Z × the volume of one formula unit for Z = 1 to this.
inline constexpr INTEGER kMaxFormulaUnits = 50;

/// The driver's values as read from the input data file.
struct RunInput {
  std::string TITRE;  // 64 characters (16 words of 4)
  INTEGER NRAIES = 0, ITYPE = 0, ICUB = 0, ITET = 0, IHEX = 0, IORTH = 0, IMONO = 0;
  REAL AMAX = 0, BMAX = 0, CMAX = 0, VMIN = 0, VMAX = 0, BETMIN = 0, BETMAX = 0;
  REAL ALAMB = 0, POIDS = 0, DENS = 0, EDENS = 0;
  Arr1<REAL, kMaxLines> XOBS;  // observed value of line i as read
  Arr1<REAL, kMaxLines> XERR;  // its error as read
};

/// Values the preparation derives for the search plan.
struct PlanLimits {
  REAL AMIN = 0, BMIN = 0, CMIN = 0;
  INTEGER NA = 0, NB = 0, NC = 0;
  REAL V1MIN = 0, V1MAX = 0;
  REAL VSAUV = 0;
  REAL BETMIN = 0, BETMAX = 0;  // degrees after the defaults; radians after prepare_monoclinic
};

/// Reads and checks the whole input data file. On refusal returns a one-line diagnostic that
/// names the file, the record and field, and what was expected; touches no file.
struct InputOutcome {
  std::optional<RunInput> input;
  std::string diagnostic;
};
InputOutcome read_input(std::string_view file_name, std::string bytes);

/// Prepares checked input into the state and the plan's limits, writing the run header to the
/// results listing and the summary file at the points where the preparation makes them.
void prepare_input(const RunInput& in, SearchState& S, PlanLimits& lim, RecordSink& listing,
                   RecordSink& summary);

/// The recomputation made when the monoclinic pass begins: NA, NB from BMIN and 2.5, β limits
/// to radians.
void prepare_monoclinic(const RunInput& in, const SearchState& S, PlanLimits& lim);

}  // namespace gridex
