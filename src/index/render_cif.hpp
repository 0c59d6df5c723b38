#pragma once
// A lattice found, as a CIF file for the next program (a Le Bail or Pawley fit, a structure
// solution): the cell with its standard uncertainties, the Bravais type, a space group
// suggested by the best extinction symbol (marked as a suggestion), the wavelength and zero
// shift, and the indexed lines. CIF 1.1; items of the core and powder dictionaries where they
// exist, `_gridex_` ones for the rest.

#include <string>

#include "index/results.hpp"

namespace gridex::index {

/// The CIF of `report.lattices[index]` (its shown setting). The same report gives the same
/// bytes.
std::string render_cif(const RunReport& report, std::size_t index);

/// Base64 of `bytes` (RFC 4648, padded), for a file given inline as a data URL.
std::string base64(const std::string& bytes);

}  // namespace gridex::index
