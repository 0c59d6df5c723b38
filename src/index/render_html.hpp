#pragma once
// The front end's HTML report: one self-contained page per run, for judging the candidate
// cells by eye (do the calculated lines fall on the observed ones, which stay unindexed).

#include <string>

#include "index/results.hpp"

namespace gridex::index {

/// The whole report as one HTML5 document in UTF-8: the run (input, wavelength, settings
/// with the derived ones marked, strategy, notes), the ranked table of lattices, and for
/// each lattice its cell and figures, the other settings found, a stick plot over 2θ (inline
/// SVG) with a strip of Δ2θ under it, and its table of lines.
///
/// The page opens from disk as it is: inline CSS and SVG, no script, nothing fetched, hover
/// texts through SVG <title>. Every string of the report is escaped, in text and attributes.
/// It reads the report only: no figure, reflection or position of its own; a number that
/// is not finite prints as a dash and is left out of the plot. Marks carry stable classes
/// for tests and styling: `obs` (`obs unindexed`) with `data-line`, `calc` with
/// `data-hkl="h k l"`, `delta`, and `lattice-row` on the rows of the ranked table.
std::string render_html(const RunReport& report);

}  // namespace gridex::index
