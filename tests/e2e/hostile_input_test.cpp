// Hostile and odd input, run through the built program: huge and endless files, long records,
// control bytes and bytes above 127, numbers at the edges of the REAL range, odd problem names
// and files that cannot be read or written. Every run must end: with the results as for clean
// input where the odd part is never read, or with one clear diagnostic line and a non-zero
// status; the files the run was given stay byte for byte as they were.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace gridex::e2e {
namespace {

using std::string_literals::operator""s;

const std::string kStop = " No INPUT data file !!!!!!!! \n";

enum class Outcome {
  Completed,  // status 0, nothing on standard error
  Refused,    // status 2: the input data file refused, no banner
  Stopped,    // status 1: the stop message, as for a missing input data file
  IoFailure,  // status 3: a file could not be read or written
};

struct Hostile {
  const char* name;  // test name
  std::function<void(const Sandbox&)> lay_out;
  Outcome outcome;
  std::string err;  // the diagnostic without "gridex: " (Completed: none)
  std::function<void(const Sandbox&)> check = nullptr;  // further checks of a completed run
  bool needs_permissions = false;  // meaningless where permissions are not enforced (root)
};

void PrintTo(const Hostile& c, std::ostream* os) {
  *os << c.name;
}

// The records of the bundled NaCl problem (ten 2θ lines, a cubic search that finds the cell).
std::vector<std::string> nacl() {
  const std::string text = bundled("nacl");
  std::vector<std::string> r;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    r.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return r;
}

std::string join(const std::vector<std::string>& records, const std::string& end = "\r\n") {
  std::string t;
  for (const std::string& r : records) t += r + end;
  return t;
}

// NaCl with record k (1-based) replaced.
std::string nacl_with(std::size_t k, const std::string& record) {
  std::vector<std::string> r = nacl();
  r.at(k - 1) = record;
  return join(r);
}

std::function<void(const Sandbox&)> input(const std::string& bytes) {
  return [bytes](const Sandbox& box) { spit(box / "GRIDEX.DAT", bytes); };
}

// Hand-over mode: the problem name in granula.mem and the NaCl input under that name.
std::function<void(const Sandbox&)> handover(const std::string& name) {
  return [name](const Sandbox& box) {
    spit(box / "granula.mem", name + "\r\n");
    fs::create_directories((box / (name + ".gri")).parent_path());
    spit(box / (name + ".gri"), bundled("nacl"));
  };
}

// A symbolic link of that name, beside the NaCl input unless it is the input itself.
std::function<void(const Sandbox&)> with_link(const std::string& name, const std::string& target) {
  return [name, target](const Sandbox& box) {
    if (name != "GRIDEX.DAT") spit(box / "GRIDEX.DAT", bundled("nacl"));
    fs::create_symlink(target, box / name);
  };
}

// The listing and the summary file of the clean NaCl run, made once.
const std::pair<std::string, std::string>& reference() {
  static const std::pair<std::string, std::string> ref = [] {
    Sandbox box;
    spit(box / "GRIDEX.DAT", bundled("nacl"));
    const RunResult r = box.run();
    EXPECT_EQ(r.status, 0) << r.err;
    return std::make_pair(slurp(box / "GRIDEX.RES"), slurp(box / "gridex.sum"));
  }();
  return ref;
}

// The odd part is never read: the results are those of the clean input.
void same_as_clean(const Sandbox& box) {
  EXPECT_EQ(slurp(box / "GRIDEX.RES"), reference().first);
  EXPECT_EQ(slurp(box / "gridex.sum"), reference().second);
}

// The title box and the summary header show the 64 title bytes as they are.
std::function<void(const Sandbox&)> title_echoed(const std::string& title) {
  return [title](const Sandbox& box) {
    std::string t = title.substr(0, 64);
    t.resize(64, ' ');
    const auto listing = crlf_records(slurp(box / "GRIDEX.RES"));
    const auto summary = crlf_records(slurp(box / "gridex.sum"));
    ASSERT_GE(listing.size(), 3u);
    ASSERT_GE(summary.size(), 1u);
    EXPECT_EQ(listing[2], std::string(27, ' ') + "\\ " + t + " \\");
    EXPECT_EQ(summary[0], " " + t);
  };
}

// The run ended without a cell: every search wrote its "PAS  D INDEXATION".
void no_cell(const Sandbox& box) {
  EXPECT_NE(slurp(box / "GRIDEX.RES").find("PAS  D INDEXATION"), std::string::npos);
  EXPECT_EQ(crlf_records(slurp(box / "gridex.sum")).size(), 6u);  // the header only
}

std::function<void(const Sandbox&)> outputs(const std::string& stem) {
  return [stem](const Sandbox& box) {
    EXPECT_EQ(crlf_records(slurp(box / (stem + ".gro"))).at(0), "1");
    EXPECT_GT(crlf_records(slurp(box / (stem + ".grr"))).size(), 6u);
  };
}

const std::string kTitle = nacl().front();
const std::string kFourMiB(4 << 20, '7');
const std::string kOddTitle = "Na\0Cl\tKa1 \x1B[31m \xE9\xFF\x80 end"s;

const Hostile kCases[] = {
    // Size and length.
    {"FourMiBOnOneLine", input(kFourMiB), Outcome::Refused,
     "GRIDEX.DAT: record 2 (control, 7I2) is missing: the file ends after record 1"},
    {"FourMiBRecordAfterTheLines", input(bundled("nacl") + kFourMiB + "\r\n"), Outcome::Completed,
     "", same_as_clean},
    {"TitleRecordOf10000Characters",
     input(nacl_with(1, kTitle + std::string(64 - kTitle.size(), ' ') + std::string(9936, 'x'))),
     Outcome::Completed, "", same_as_clean},
    {"LineRecordOf10000Characters", input(nacl_with(5, nacl()[4] + std::string(9980, '9'))),
     Outcome::Completed, "", same_as_clean},
    {"EndlessInputDataFile", with_link("GRIDEX.DAT", "/dev/zero"), Outcome::IoFailure,
     "cannot read input data file \"GRIDEX.DAT\": not a regular file (a character device)"},
    {"InputDataFileOf65MiB",
     [](const Sandbox& box) {
       spit(box / "GRIDEX.DAT", bundled("nacl"));
       fs::resize_file(box / "GRIDEX.DAT", std::uintmax_t{65} << 20);  // sparse: zeros
     },
     Outcome::IoFailure,
     "cannot read input data file \"GRIDEX.DAT\": File too large (more than 64 MiB)"},

    // Bytes: echoed in the title, refused in numeric fields and shown there as \xNN.
    {"ControlAndHighBytesInTheTitle", input(nacl_with(1, kOddTitle)), Outcome::Completed, "",
     title_echoed(kOddTitle)},
    {"ByteOrderMarkBeforeTheTitle", input("\xEF\xBB\xBF" + bundled("nacl")), Outcome::Completed, "",
     title_echoed("\xEF\xBB\xBF" + kTitle)},
    {"NulInANumericField", input(nacl_with(5, "   27.3" + std::string(1, '\0') + "00    0.0250")),
     Outcome::Refused,
     "GRIDEX.DAT: record 5, columns 1-10 (F10.4): cannot read \"   27.3\\x0000\" as the value of "
     "line 1 (not a number)"},
    {"HighByteInANumericField", input(nacl_with(5, "   27.3700    0.025\xB5")), Outcome::Refused,
     "GRIDEX.DAT: record 5, columns 11-20 (F10.4): cannot read \"    0.025\\xB5\" as the error "
     "of line 1 (not a number)"},
    {"TabBetweenTwoFields", input(nacl_with(5, "   27.3700\t0.0250")), Outcome::Refused,
     "GRIDEX.DAT: record 5, columns 11-20 (F10.4): cannot read \"\\x090.0250\" as the error of "
     "line 1 (not a number)"},
    {"TabInTheControlRecord", input(nacl_with(2, "10\t2 1 0 0 0 0")), Outcome::Refused,
     "GRIDEX.DAT: record 2, columns 3-4 (I2): cannot read \"\\x092\" as ITYPE (kind of line "
     "values) (not an integer)"},
    {"CarriageReturnInsideARecord", input(nacl_with(5, "   27.3700    0.02\r50")), Outcome::Refused,
     "GRIDEX.DAT: record 5, columns 11-20 (F10.4): cannot read \"    0.02\\x0D5\" as the error "
     "of line 1 (not a number)"},
    {"RecordsEndedByCarriageReturnAlone", input(join(nacl(), "\r")), Outcome::Refused,
     "GRIDEX.DAT: record 2 (control, 7I2) is missing: the file ends after record 1"},
    {"RecordsEndedByLineFeedAlone", input(join(nacl(), "\n")), Outcome::Completed, "",
     same_as_clean},
    {"EmptyRecordAmongTheLines", input(nacl_with(7, "")), Outcome::Refused,
     "GRIDEX.DAT: record 7, columns 1-10 (F10.4): the value of line 3 is 0; a 2-theta (degrees) "
     "must be positive"},
    {"EndOfFileMarkAfterTheLastRecord", input(bundled("nacl") + "\x1A"), Outcome::Completed, "",
     same_as_clean},

    // Numbers at the edges of the REAL range and counts out of range.
    {"ExponentBeyondTheRealRange",
     input(nacl_with(3, "      7.00      7.00      7.00      0.00     1.E39")), Outcome::Refused,
     "GRIDEX.DAT: record 3, columns 41-50 (F10.2): cannot read \"     1.E39\" as VMAX (out of "
     "range)"},
    {"DExponentBeyondTheRealRange", input(nacl_with(4, "   1.54060  -1.0D99")), Outcome::Refused,
     "GRIDEX.DAT: record 4, columns 11-20 (F10.5): cannot read \"  -1.0D99\" as POIDS "
     "(molecular weight) (out of range)"},
    {"NumberBelowTheSmallestDenormalReadsAsZero", input(nacl_with(5, "   27.3700   1.0E-50")),
     Outcome::Refused,
     "GRIDEX.DAT: record 5, columns 11-20 (F10.4): the error of line 1 is 0; a line error must "
     "be positive"},
    {"DenormalWavelength", input(nacl_with(4, "  1.0E-40")), Outcome::Refused,
     "GRIDEX.DAT: record 5: line 1 (2-theta (degrees) 27.37, error 0.025) gives no finite "
     "positive d-spacing, Q and errors in single precision"},
    {"DenormalLineErrorLeavesTheLineNoWindow", input(nacl_with(5, "   27.3700   1.0E-40")),
     Outcome::Completed, "", no_cell},
    {"DenormalEdgeLimitLeavesNothingToScan",
     input(nacl_with(3, "   1.0E-40      7.00      7.00      0.00    400.00")), Outcome::Completed,
     "", no_cell},
    {"NegativeLineCount", input(nacl_with(2, "-1 2 1 0 0 0 0")), Outcome::Refused,
     "GRIDEX.DAT: record 2, columns 1-2 (I2): NRAIES = -1 lines; from 5 to 50 observed lines are "
     "needed"},
    {"LineCount99", input(nacl_with(2, "99 2 1 0 0 0 0")), Outcome::Refused,
     "GRIDEX.DAT: record 2, columns 1-2 (I2): NRAIES = 99 lines; from 5 to 50 observed lines are "
     "needed"},
    {"NegativeWeightAndDensity", input(nacl_with(4, "   1.54060  58.44000  -2.16500  -3.00000")),
     Outcome::Refused,
     "GRIDEX.DAT: record 4, columns 11-40 (F10.5): with density data (POIDS x DENS x EDENS > "
     "1E-4) POIDS, DENS and EDENS must be positive; they are 58.44, -2.165 and -3"},
    {"FormulaUnitVolumeBeyondTheRealRange",
     input(nacl_with(4, "   1.54060    3.0E38   2.00000   1.99999")), Outcome::Refused,
     "GRIDEX.DAT: record 4, columns 11-40 (F10.5): with density data the volume of one formula "
     "unit (POIDS/0.602253 over DENS + EDENS and over DENS - EDENS) goes beyond the REAL range: "
     "inf to inf A^3"},

    // Problem names: opened as given, relative to the directory, never through a shell.
    {"DriveLetterInTheProblemName", handover("C:case"), Outcome::Completed, "", outputs("C:case")},
    {"BackslashesInTheProblemName", handover("C:\\dir\\case"), Outcome::Completed, "",
     outputs("C:\\dir\\case")},
    {"DotDotInsideTheProblemName", handover("sub/../case"), Outcome::Completed, "",
     outputs("case")},
    {"ShellMetacharactersInTheProblemName", handover("$(reboot);`id`>x|y&*?"), Outcome::Completed,
     "",
     [](const Sandbox& box) {
       outputs("$(reboot);`id`>x|y&*?")(box);
       EXPECT_FALSE(fs::exists(box / "x"));
     }},
    {"NulInTheProblemName", [](const Sandbox& box) { spit(box / "granula.mem", "ab\0cd\r\n"s); },
     Outcome::Stopped, ""},
    {"EndlessHandOverFile",
     [](const Sandbox& box) { fs::create_symlink("/dev/zero", box / "granula.mem"); },
     Outcome::Stopped,
     "cannot read hand-over file \"granula.mem\": not a regular file (a character device)"},

    // Files that cannot be read or written.
    {"UnreadableInputDataFile",
     [](const Sandbox& box) {
       spit(box / "GRIDEX.DAT", bundled("nacl"));
       fs::permissions(box / "GRIDEX.DAT", fs::perms::none);
     },
     Outcome::Stopped, "cannot open input data file \"GRIDEX.DAT\": Permission denied", nullptr,
     true},
    {"InputDataFileInALoopOfLinks",
     [](const Sandbox& box) { fs::create_symlink("GRIDEX.DAT", box / "GRIDEX.DAT"); },
     Outcome::Stopped,
     "cannot open input data file \"GRIDEX.DAT\": Too many levels of symbolic links"},
    {"ListingInAReadOnlyDirectory",
     [](const Sandbox& box) {
       spit(box / "GRIDEX.DAT", bundled("nacl"));
       fs::permissions(box.work(), fs::perms::owner_read | fs::perms::owner_exec);
     },
     Outcome::IoFailure, "cannot create results listing \"GRIDEX.RES\": Permission denied", nullptr,
     true},
    {"ListingLinkedIntoAMissingDirectory", with_link("GRIDEX.RES", "missing/GRIDEX.RES"),
     Outcome::IoFailure,
     "cannot rewrite results listing \"GRIDEX.RES\": No such file or directory"},
    {"SummaryFileInALoopOfLinks", with_link("gridex.sum", "gridex.sum"), Outcome::IoFailure,
     "cannot rewrite summary file \"gridex.sum\": Too many levels of symbolic links"},
};

// Whether file permissions stop this process (they do not for root): a file of mode 000 must
// refuse to open and a directory of mode 500 must refuse a new entry.
bool permissions_enforced() {
  static const bool enforced = [] {
    Sandbox box;
    spit(box / "f", "x");
    fs::permissions(box / "f", fs::perms::none);
    const bool file = ::access((box / "f").c_str(), R_OK) != 0;
    fs::permissions(box.work(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool dir = ::access(box.work().c_str(), W_OK) != 0;
    fs::permissions(box.work(), fs::perms::owner_all);
    return file && dir;
  }();
  return enforced;
}

// Every regular file and every entry of the working directory, with the bytes of the files.
// Links are not followed: one may lead to /dev/zero.
struct Snapshot {
  std::vector<std::string> entries;
  std::map<std::string, std::string> files;
};

Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();  // follows no link
    s.entries.push_back(rel);
    if (it->is_symlink()) continue;
    if (it->is_regular_file() && ::access(it->path().c_str(), R_OK) == 0) {
      s.files[rel] = slurp(it->path());
    }
  }
  std::sort(s.entries.begin(), s.entries.end());
  return s;
}

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, EndsCleanlyAndLeavesTheInputAsItWas) {
  const Hostile& c = GetParam();
  if (c.needs_permissions && !permissions_enforced()) {
    GTEST_SKIP() << "file permissions are not enforced for this user (root): " << c.name
                 << " cannot be set up";
  }
  Sandbox box;
  c.lay_out(box);
  const Snapshot before = snapshot(box.work());
  const RunResult r = box.run();
  fs::permissions(box.work(), fs::perms::owner_all);  // the read-only case

  switch (c.outcome) {
    case Outcome::Completed:
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      break;
    case Outcome::Refused:
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");  // no banner
      EXPECT_EQ(r.err, "gridex: " + c.err + "\n");
      break;
    case Outcome::Stopped:
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kStop);
      EXPECT_EQ(r.err, c.err.empty() ? "" : "gridex: " + c.err + "\n");
      break;
    case Outcome::IoFailure:
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "gridex: " + c.err + "\n");
      break;
  }
  const Snapshot after = snapshot(box.work());
  for (const auto& [name, bytes] : before.files) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.files.count(name), 1u);
    EXPECT_TRUE(after.files.at(name) == bytes) << "changed by the run";
  }
  if (c.outcome == Outcome::Completed) {
    if (c.check) c.check(box);
  } else {
    EXPECT_EQ(after.entries, before.entries) << "a failed run leaves no file behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Hostile>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace gridex::e2e
