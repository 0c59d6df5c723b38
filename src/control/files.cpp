// Case-insensitive resolution of the data file names, and outputs replaced when complete.
#include "control/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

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

std::error_code errno_code(int err) {
  return {err != 0 ? err : EIO, std::generic_category()};
}

// The file a rewrite of path writes: symbolic links followed, a relative one from the
// directory of the link, at most 40 as the kernel allows. A path that names nothing (yet) is
// the file to create; a missing directory on the way shows when the temporary is made.
std::error_code follow_links(std::filesystem::path path, std::filesystem::path& out) {
  for (int n = 0; n <= 40; ++n) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno_code(errno);
      out = std::move(path);
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(path);
      return {};
    }
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
    if (ec) return ec;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return errno_code(ELOOP);
}

// Six characters of the temporary's name. O_EXCL makes the name safe; the randomness only
// keeps two runs in one directory from trying the same names in turn.
std::string random_suffix(unsigned attempt) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getentropy(bytes, sizeof bytes) != 0) {
    auto x = static_cast<unsigned long long>(
                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<unsigned long long>(::getpid()) << 32) ^ attempt;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(x);
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string out;
  for (const unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// ".LEAF.tmp-XXXXXX" beside target; the leaf is cut so that the name stays within the 255
// bytes a directory entry holds.
std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned attempt) {
  const std::string leaf = target.filename().string().substr(0, 200);
  return target.parent_path() / ("." + leaf + ".tmp-" + random_suffix(attempt));
}

// Creates a named temporary beside target with the given mode (before the umask); the
// descriptor, or -1 with errno.
int create_temporary(const std::filesystem::path& target, mode_t mode,
                     std::filesystem::path& made) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    made = temporary_name(target, attempt);
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// An unnamed file in the directory of target (O_TMPFILE), or -1 where the file system or
// the kernel makes none. It gets its name by linkat() through /proc/self/fd (linking the
// descriptor itself needs a privilege), so without /proc none is made.
int create_unnamed(const std::filesystem::path& target, mode_t mode) {
#if defined(O_TMPFILE)
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  const std::filesystem::path dir = target.parent_path();
  return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
  static_cast<void>(target);
  static_cast<void>(mode);
  return -1;
#endif
}

// Gives the unnamed file of descriptor fd a temporary name beside target: 0, or -1 with
// errno.
int name_unnamed(int fd, const std::filesystem::path& target, std::filesystem::path& made) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    made = temporary_name(target, attempt);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, made.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// A stream over fd, which it then owns; null (fd closed, errno kept) when that fails.
std::FILE* stream_over(int fd) {
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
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

PendingFile::~PendingFile() {
  discard();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      unnamed_(std::exchange(other.unnamed_, -1)),
      in_place_(other.in_place_),
      write_error_(other.write_error_) {
  other.temporary_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
    file_ = std::exchange(other.file_, nullptr);
    unnamed_ = std::exchange(other.unnamed_, -1);
    in_place_ = other.in_place_;
    write_error_ = other.write_error_;
  }
  return *this;
}

std::error_code PendingFile::open(const std::filesystem::path& target) {
  discard();
  in_place_ = false;
  write_error_.clear();
  if (const std::error_code ec = follow_links(target, target_)) return ec;
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno_code(errno);
  if (exists && S_ISDIR(st.st_mode)) return errno_code(EISDIR);

  // What a rewrite in place could open: a device or FIFO is written there; an existing file
  // that may not be written is refused as before. O_NONBLOCK: a FIFO without a reader (or a
  // device waiting for a carrier) answers at once instead of holding the run.
  int fd = -1;
  if (exists) {
    fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno_code(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const int err = errno;
      ::close(fd);
      return errno_code(err);
    }
    if (!S_ISREG(st.st_mode)) {
      in_place_ = true;
      file_ = stream_over(fd);
      return file_ != nullptr ? std::error_code() : errno_code(errno);
    }
  }

  // A new file gets the mode a rewrite would have created it with (0666 less the umask); an
  // existing one keeps its permission bits.
  const mode_t mode = exists ? S_IRUSR | S_IWUSR : 0666;
  int tmp = create_unnamed(target_, mode);
  if (tmp >= 0) {
    unnamed_ = ::fcntl(tmp, F_DUPFD_CLOEXEC, 0);  // kept for linkat() after the stream closes
    if (unnamed_ < 0) {
      ::close(tmp);
      tmp = -1;
    }
  }
  if (tmp < 0) tmp = create_temporary(target_, mode, temporary_);
  if (tmp < 0) {
    const int err = errno;
    temporary_.clear();
    if (exists && (err == EACCES || err == EPERM)) {
      // The directory takes no new entry but the file may be written: rewritten in place.
      if (::ftruncate(fd, 0) != 0) {
        const int terr = errno;
        ::close(fd);
        return errno_code(terr);
      }
      in_place_ = true;
      file_ = stream_over(fd);
      return file_ != nullptr ? std::error_code() : errno_code(errno);
    }
    if (fd >= 0) ::close(fd);
    return errno_code(err);
  }
  if (fd >= 0) ::close(fd);
  if (exists && ::fchmod(tmp, st.st_mode & 0777) != 0) {
    const int err = errno;
    ::close(tmp);
    discard();
    return errno_code(err);
  }
  file_ = stream_over(tmp);
  if (file_ == nullptr) {
    const int err = errno;
    discard();
    return errno_code(err);
  }
  return {};
}

std::error_code PendingFile::finish() noexcept {
  if (file_ == nullptr) return write_error_;
  // A stream keeps no errno of a failed write: that failure is EIO here, and the writer that
  // met it has the true one.
  const bool failed_before = std::ferror(file_) != 0;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0;
  const int flush_err = errno;
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  const int close_err = errno;
  file_ = nullptr;
  if (!flushed) {
    write_error_ = errno_code(flush_err);
  } else if (!closed) {
    write_error_ = errno_code(close_err);
  } else if (failed_before) {
    write_error_ = errno_code(EIO);
  }
  return write_error_;
}

std::error_code PendingFile::commit() noexcept {
  if (const std::error_code ec = finish()) {
    discard();
    return ec;
  }
  if (unnamed_ >= 0) {
    const int named = name_unnamed(unnamed_, target_, temporary_);
    const int err = errno;
    ::close(unnamed_);
    unnamed_ = -1;
    if (named != 0) {
      temporary_.clear();
      return errno_code(err);
    }
  }
  if (temporary_.empty()) return {};  // in place, or committed already
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return errno_code(err);
  }
  temporary_.clear();
  return {};
}

void PendingFile::discard() noexcept {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (unnamed_ >= 0) {  // its last descriptor: the file goes with it
    ::close(unnamed_);
    unnamed_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  PendingFile out;
  if (const std::error_code ec = out.open(path)) return ec;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) {
    const int err = errno;
    out.discard();
    return errno_code(err);
  }
  return out.commit();
}

}  // namespace gridex
