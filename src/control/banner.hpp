#pragma once
// COMPRESS, the blank removal that turns the problem name into file names, and VIN, the
// console banner; with the choice of how the console shows the block characters.

#include <string>
#include <string_view>

#include "records/writer.hpp"

namespace gridex {

/// Removes every blank (the space character) from name, moves the rest to the front in order
/// and pads the freed positions at the end with blanks: the length stays as it was. Other
/// characters (tabs included) are kept.
void COMPRESS(std::string& name);

/// Writes the banner to the console sink: the band, the title block drawing GRIDEX in code page
/// 437 block characters with the problem name (40 characters, shown as given), the band again.
/// Every record begins with a blank, the carriage control of single spacing.
void VIN(RecordSink& console, std::string_view name);

/// Whether the console takes UTF-8: the first of LC_ALL, LC_CTYPE, LANG that is set and not
/// empty decides, by holding "UTF-8" or "utf8" in any case. A null pointer is an unset variable.
bool console_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

/// The same, from the environment of the process.
bool console_is_utf8_from_environment();

}  // namespace gridex
