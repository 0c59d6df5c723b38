#pragma once
// File names as the program writes them, on a file system that respects case: the exact name
// when it exists, otherwise the one entry of its directory that matches it without regard to
// (ASCII) case.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gridex {

struct ResolvedName {
  enum class Kind {
    Exact,      // an entry of exactly this name exists
    Folded,     // no exact entry, one entry equal to it without regard to case
    Absent,     // no entry matches: path is the name as written
    Ambiguous,  // no exact entry, several entries match: matches lists them
  };
  Kind kind = Kind::Absent;
  std::filesystem::path path;        // directory / name, or directory / the matching entry
  std::vector<std::string> matches;  // Ambiguous: the names that match, sorted
};

/// Resolves name (which may hold directories: only its last component is matched without
/// regard to case, inside the directory the rest names) relative to directory. Never throws on
/// an unreadable or missing directory: that is an absent name.
ResolvedName resolve_name(const std::filesystem::path& directory, std::string_view name);

/// The name as it should appear in a diagnostic: the path relative to the working directory
/// of the run, as the text writes it or as found on disk.
std::string shown_name(const ResolvedName& resolved, std::string_view written);

}  // namespace gridex
