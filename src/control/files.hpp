#pragma once
// File names as the program writes them, on a file system that respects case: the exact name
// when it exists, otherwise the one entry of its directory that matches it without regard to
// (ASCII) case. And outputs that replace a file only once they are complete.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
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

/// An output that replaces its target only when it is complete. open() makes a temporary in
/// the target's directory (in that of the file a symbolic link leads to, so that the link
/// stays and the file it names is replaced) and commit() renames it onto the target; until
/// then the target keeps its earlier bytes. The temporary has no name until commit() where
/// the file system makes unnamed files (O_TMPFILE), so that even a run killed on the way
/// leaves nothing behind; elsewhere it is ".NAME.tmp-XXXXXX", removed by discard() and by
/// the destructor without commit(). A target that exists keeps its permission bits (not its
/// owner, nor other hard links to it: the file is a new one).
///
/// Two targets are written in place instead: one that is not a regular file (a device, a
/// FIFO with a reader: what is written goes there as it comes), and an existing regular file
/// whose directory refuses new entries (permission), which open() empties, as a rewrite
/// always did. A FIFO without a reader is refused (ENXIO), never waited for.
/// Not thread-safe; movable.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Starts the output that will replace target. Fails as a rewrite of the target in place
  /// would (EISDIR for a directory, EACCES for a file that may not be written, ELOOP, ENOENT
  /// for a missing directory), or when the temporary cannot be made.
  [[nodiscard]] std::error_code open(const std::filesystem::path& target);
  /// Where the bytes go (binary, buffered) between open() and finish(); null otherwise.
  [[nodiscard]] std::FILE* stream() const noexcept { return file_; }
  /// Writes out and closes the stream: the first write error of the stream, of the flush or of
  /// the close. The target is not touched yet.
  [[nodiscard]] std::error_code finish() noexcept;
  /// finish(), then moves the temporary onto the target (nothing more in place). On failure
  /// the temporary is removed and the target keeps its earlier bytes.
  [[nodiscard]] std::error_code commit() noexcept;
  /// Closes and removes the temporary, leaving the target as it was (a no-op once committed).
  void discard() noexcept;

  [[nodiscard]] bool in_place() const noexcept { return in_place_; }
  /// The name of the temporary: empty while it has none (unnamed, in place, not open).
  [[nodiscard]] const std::filesystem::path& temporary() const noexcept { return temporary_; }

 private:
  std::filesystem::path target_;     // the file replaced, links followed
  std::filesystem::path temporary_;  // beside target_, once named
  std::FILE* file_ = nullptr;
  int unnamed_ = -1;  // a descriptor of the unnamed temporary, which commit() links
  bool in_place_ = false;
  std::error_code write_error_;  // the first failure of finish(), kept for commit()
};

/// Replaces path with bytes through a PendingFile: either path holds exactly bytes, or it is
/// left as it was and the error says why.
[[nodiscard]] std::error_code write_file_atomically(const std::filesystem::path& path,
                                                    std::string_view bytes);

}  // namespace gridex
