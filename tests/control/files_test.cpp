// Outputs replaced only when complete: what the target holds before and after commit(), what a
// PendingFile given up leaves, where the temporary goes, and the targets written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/files.hpp"
#include "control_support.hpp"

namespace gridex {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// Owns a fresh directory for one test and removes it with its contents at scope end. It cannot be
// copied, since two owners would remove the same tree.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in the string's own buffer, so templ must be writable and holds
    // the real name only after the call.
    std::string templ = (fs::temp_directory_path() / "gridex-files-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  ~TempDir() {
    // With an error_code argument a failed cleanup is noted in ec rather than thrown; an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return root_ / name; }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so the
// bytes can be read back as soon as put returns.
void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Directory iteration has no specified order, hence the sort. Names beginning with a dot are
// included, so a leftover temporary shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The flush moves the bytes out of the stdio buffer, so a test can read the temporary before
// commit. A failed ASSERT here leaves only this helper, not the calling test.
void write_text(PendingFile& f, const std::string& bytes) {
  ASSERT_NE(f.stream(), nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.stream()), bytes.size());
  ASSERT_EQ(std::fflush(f.stream()), 0);
}

// The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky bits.
// stat follows links, so a link gives the mode of its target.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PendingFile, ReplacesTheTargetOnlyOnCommit) {
  TempDir dir;
  put(dir / "GRIDEX.RES", "old");
  // chmod ignores the umask, so the mode is exactly 0640. A file newly created with 0666 under
  // umask 022 would get 0644, so the check after commit can tell a kept mode from a default one.
  ASSERT_EQ(::chmod((dir / "GRIDEX.RES").c_str(), 0640), 0);
  PendingFile f;
  ASSERT_FALSE(f.open(dir / "GRIDEX.RES"));
  write_text(f, "new bytes");
  // Until then the earlier bytes stay; the new ones wait in a file without a name, or beside
  // them under a temporary name where the file system makes no unnamed files.
  EXPECT_EQ(slurp(dir / "GRIDEX.RES"), "old");
  EXPECT_FALSE(f.in_place());
  if (f.temporary().empty()) {
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"GRIDEX.RES"});
  } else {
    EXPECT_EQ(f.temporary().parent_path(), dir.path());
    // A search that may start no later than position 0 matches only at the front, so the result 0
    // means the name has this prefix.
    EXPECT_EQ(f.temporary().filename().string().rfind(".GRIDEX.RES.tmp-", 0), 0u);
    EXPECT_EQ(slurp(f.temporary()), "new bytes");
  }
  ASSERT_FALSE(f.commit());
  EXPECT_EQ(slurp(dir / "GRIDEX.RES"), "new bytes");
  EXPECT_EQ(mode_of(dir / "GRIDEX.RES"), 0640u) << "the permission bits of the file replaced";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"GRIDEX.RES"});
}

TEST(PendingFile, GivenUpLeavesTheTargetAsItWas) {
  TempDir dir;
  put(dir / "old.gro", "earlier results");
  {
    // Neither f nor g is committed: both are destroyed at the end of this block, before the
    // directory is examined.
    PendingFile f;
    ASSERT_FALSE(f.open(dir / "old.gro"));
    write_text(f, "half a listing");
    PendingFile g;
    ASSERT_FALSE(g.open(dir / "new.grr"));  // no earlier file
    write_text(g, "half a summary");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.gro"});
  EXPECT_EQ(slurp(dir / "old.gro"), "earlier results");
}

TEST(PendingFile, ANewFileHasTheModeACreationGives) {
  TempDir dir;
  // The kernel takes the umask away from 0666, so this file supplies the expected mode whatever
  // umask the tests run under.
  const int fd = ::open((dir / "made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_FALSE(write_file_atomically(dir / "written", "x"));
  EXPECT_EQ(mode_of(dir / "written"), mode_of(dir / "made"));
}

TEST(PendingFile, ThroughALinkTheFileItNamesIsReplaced) {
  TempDir dir;
  fs::create_directory(dir / "real");
  put(dir / "real" / "gridex.sum", "old");
  // A relative link target is resolved from the directory holding the link, not from the working
  // directory.
  fs::create_symlink("real/gridex.sum", dir / "gridex.sum");
  ASSERT_FALSE(write_file_atomically(dir / "gridex.sum", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "gridex.sum"));
  EXPECT_EQ(slurp(dir / "real" / "gridex.sum"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"gridex.sum"});

  // A dangling link: the file it names is created.
  fs::create_symlink("real/later.sum", dir / "later.sum");
  ASSERT_FALSE(write_file_atomically(dir / "later.sum", "made"));
  EXPECT_EQ(slurp(dir / "real" / "later.sum"), "made");
}

TEST(PendingFile, RefusesWhatARewriteCouldNotOpen) {
  struct Case {
    const char* what;
    void (*lay_out)(const TempDir&);
    const char* target;
    int error;
  };
  const Case cases[] = {
      {"a directory", [](const TempDir& d) { fs::create_directory(d / "out"); }, "out", EISDIR},
      {"a loop of links", [](const TempDir& d) { fs::create_symlink("out", d / "out"); }, "out",
       ELOOP},
      {"a missing directory", [](const TempDir&) {}, "missing/out", ENOENT},
      {"a link into a missing directory",
       [](const TempDir& d) { fs::create_symlink("missing/out", d / "out"); }, "out", ENOENT},
      {"a regular file as the directory", [](const TempDir& d) { put(d / "file", "x"); },
       "file/out", ENOTDIR},
      {"a FIFO without a reader (not waited for)",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "out").c_str(), 0644), 0); }, "out", ENXIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.lay_out(dir);
    // Taken after lay_out, so the comparison at the end shows that a refused open adds neither a
    // target nor a temporary.
    const std::vector<std::string> before = names_in(dir.path());
    PendingFile f;
    EXPECT_EQ(f.open(dir / c.target).value(), c.error);
    EXPECT_EQ(f.stream(), nullptr);
    EXPECT_EQ(write_file_atomically(dir / c.target, "x").value(), c.error);
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

TEST(PendingFile, ADeviceIsWrittenInPlace) {
  PendingFile f;
  ASSERT_FALSE(f.open("/dev/null"));
  EXPECT_TRUE(f.in_place());
  EXPECT_TRUE(f.temporary().empty());
  write_text(f, "gone");
  EXPECT_FALSE(f.commit());
  if (fs::exists("/dev/full")) {
    // Its failure shows when the bytes go out.
    PendingFile full;
    ASSERT_FALSE(full.open("/dev/full"));
    std::fputs("x", full.stream());
    EXPECT_EQ(full.commit().value(), ENOSPC);
  }
}

// A directory that takes no new entry, holding a file that may be written: the file is
// rewritten in place, as before temporaries. Permissions do not stop root.
TEST(PendingFile, AFileInADirectoryClosedToNewEntriesIsRewrittenInPlace) {
  TempDir dir;
  fs::create_directory(dir / "ro");
  put(dir / "ro" / "GRIDEX.RES", "old");
  // Read and execute still allow listing and lookup, but without write no entry can be added or
  // renamed. The file inside keeps its own writable mode.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (::access((dir / "ro").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "permissions do not stop this user (root)";
  }
  PendingFile f;
  ASSERT_FALSE(f.open(dir / "ro" / "GRIDEX.RES"));
  EXPECT_TRUE(f.in_place());
  write_text(f, "new");
  ASSERT_FALSE(f.commit());
  EXPECT_EQ(slurp(dir / "ro" / "GRIDEX.RES"), "new");
  // Nothing to write in place: no file yet.
  PendingFile g;
  // Rewriting in place needs an existing file; creating this one needs write permission on the
  // directory, hence EACCES.
  EXPECT_EQ(g.open(dir / "ro" / "gridex.sum").value(), EACCES);
}

}  // namespace
}  // namespace gridex
