#pragma once
// The run's report for a terminal: English text of at most 100 columns (UTF-8; columns are
// counted in code points).

#include <iosfwd>

#include "index/results.hpp"

namespace gridex::index {

/// Writes the input, wavelength, settings in force (each given or derived, and how), the
/// strategy steps, the notes, the table of ranked lattices and the lines of the best one.
/// Reads the report only: every figure shown is one the report holds. Does not flush and
/// does not check the stream's state; that is the caller's.
void render_console(const RunReport& report, std::ostream& out);

/// The header, the notes and the peak search of a profile's report, without lattices (a run
/// that only searches a profile for peaks).
void render_peak_search(const RunReport& report, std::ostream& out);

}  // namespace gridex::index
