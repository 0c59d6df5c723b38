#pragma once
// The run's report as JSON, the front end's machine-readable output. Its contract is
// docs/gridex-index.schema.json (described in docs/json.md); the version below is the
// schema's and changes with it: the major number when a key changes meaning or goes, the minor
// one when keys are added.

#include <string>
#include <string_view>

#include "index/results.hpp"

namespace gridex::index {

inline constexpr std::string_view kJsonSchemaVersion = "1.4";

/// The whole report as one JSON object, keys in the schema's order, indented by two, ending in
/// a newline. Numbers are JSON numbers; a number that is not finite is null; a key whose value
/// the report does not have (an intensity not given, no Z, no near symmetry, no related
/// lattice) is left out. The same report gives the same bytes. Strings that are not valid
/// UTF-8 (a title read from a Latin-1 file) have their bad bytes replaced by U+FFFD.
std::string render_json(const RunReport& report);

}  // namespace gridex::index
