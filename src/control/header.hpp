#pragma once
// The run header: the records that open the results listing and the summary file, written by
// the input preparation at fixed points of its steps.

#include <string_view>

#include "records/writer.hpp"
#include "search/search_state.hpp"

namespace gridex {

struct RunInput;

/// Title box: a new-page record, the title framed by two rules of 68 dashes.
void write_title_box(RecordSink& listing, std::string_view TITRE);

/// "DONNEES FOURNIES A L EXECUTION" under an empty record, underlined.
void write_data_heading(RecordSink& listing);

/// The six header records of the summary file: title, caption, column headings.
void write_summary_header(RecordSink& summary, std::string_view TITRE);

/// The observed lines as they stand in the input data file: heading and one record per line,
/// in the form of the kind of value ITYPE.
void write_line_echo(RecordSink& listing, const RunInput& in);

/// Limits of the cell and the volume; with IMONO != 0 the form that shows the β limits
/// (degrees, after the defaults).
void write_limits_box(RecordSink& listing, const RunInput& in, REAL BETMIN, REAL BETMAX);

/// "LONGUEUR  D ONDE =" with the wavelength.
void write_wavelength(RecordSink& listing, REAL ALAMB);

/// Molecular weight, density and its error; written only when the density data count.
void write_density(RecordSink& listing, REAL POIDS, REAL DENS, REAL EDENS);

/// The warning box, written on every run whatever the data.
void write_warning_box(RecordSink& listing);

}  // namespace gridex
