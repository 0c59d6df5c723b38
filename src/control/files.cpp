// Case-insensitive resolution of the data file names.
#include "control/files.hpp"

#include <algorithm>
#include <system_error>

namespace gridex {

namespace {

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

ResolvedName resolve_name(const std::filesystem::path& directory, std::string_view name) {
  namespace fs = std::filesystem;
  ResolvedName out;
  const fs::path written = directory / fs::path(std::string(name));
  out.path = written;
  std::error_code ec;
  // symlink_status: a dangling link is still an entry of that name, and the one to use.
  if (fs::exists(fs::symlink_status(written, ec))) {
    out.kind = ResolvedName::Kind::Exact;
    return out;
  }
  const fs::path parent = written.parent_path();
  const std::string leaf = written.filename().string();
  if (leaf.empty()) return out;
  fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string entry = it->path().filename().string();
    if (equal_folded(entry, leaf)) out.matches.push_back(entry);
  }
  std::sort(out.matches.begin(), out.matches.end());
  if (out.matches.size() == 1) {
    out.kind = ResolvedName::Kind::Folded;
    out.path = parent / out.matches.front();
    out.matches.clear();
  } else if (out.matches.size() > 1) {
    out.kind = ResolvedName::Kind::Ambiguous;
  }
  return out;
}

std::string shown_name(const ResolvedName& resolved, std::string_view written) {
  if (resolved.kind != ResolvedName::Kind::Folded) return std::string(written);
  // The name as found: the written directories with the leaf found on disk.
  const std::filesystem::path w{std::string(written)};
  return (w.parent_path() / resolved.path.filename()).string();
}

}  // namespace gridex
