// The program as a user runs it: the file set of both modes, names matched without regard to
// case, the banner, the stop message, and input refused before any output is touched.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace gridex::e2e {
namespace {

// Compared with the whole of standard output, so the blank before the line feed counts and nothing
// may be printed before or after the message.
const std::string kStop = " No INPUT data file !!!!!!!! \n";

// The band of the banner as the console shows it without UTF-8: 10 blanks, then 30 pairs.
std::string cp437_band() {
  // In code page 437 the byte DC is the lower half block and DF the upper one. The band is 10 + 2
  // * 30 = 70 bytes long, without a line end.
  std::string band(10, ' ');
  for (int i = 0; i < 30; ++i) band += "\xDC\xDF";
  return band;
}

// The name field of the banner is 40 columns wide: "  my sample" has 11 characters and gets 29
// blanks. resize would also cut a longer name to 40.
std::string name40(const std::string& name) {
  std::string n = name;
  n.resize(40, ' ');
  return n;
}

// Without a hand-over file the program uses its fixed file names. This test pins the banner, the
// file set and the first records of both outputs for a good input.
TEST(Driver, StandAloneRun) {
  Sandbox box;
  spit(box / "GRIDEX.DAT", bundled("nacl"));
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The expected names stand in byte order, upper case before lower, and the lists are compared
  // whole, so an extra file fails the test as much as a missing one.
  EXPECT_EQ(listing_of(box.work()),
            (std::vector<std::string>{"GRIDEX.DAT", "GRIDEX.RES", "gridex.sum"}));
  // The banner: the band first and last, the default problem name, code page 437 bytes.
  const std::string band = cp437_band() + "\n";
  // The band with its line feed is 71 bytes, so more than 142 are needed for the first and last
  // band to be separate ones. The check also keeps the subtraction in the last substr from
  // wrapping below zero on short output.
  ASSERT_GT(r.out.size(), 2 * band.size());
  EXPECT_EQ(r.out.substr(0, band.size()), band);
  // The leading line feed ties the 9 blanks to the start of a line, and the closing one proves
  // that the name is padded to exactly 40 columns.
  const std::string name_line =
      std::string("\n") + std::string(9, ' ') + "       problem name: " + name40("gridex") + "\n";
  EXPECT_NE(r.out.find(name_line), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - band.size()), band);
  // DB is the full block of code page 437. It does not occur in the band, so finding it shows that
  // the part between the bands is written in the same encoding.
  EXPECT_NE(r.out.find('\xDB'), std::string::npos);

  const auto listing = crlf_records(slurp(box / "GRIDEX.RES"));
  ASSERT_GE(listing.size(), 4u);
  EXPECT_EQ(listing[0], "1");
  const std::string title_line = std::string(27, ' ') + "\\ Na Cl Cu Ka1 synthetic pattern";
  // Only the start of the record is compared; whatever closes the title box on the right is left
  // open.
  EXPECT_EQ(listing[2].substr(0, title_line.size()), title_line);
  const auto summary = crlf_records(slurp(box / "gridex.sum"));
  ASSERT_GE(summary.size(), 6u);
  // 31 is the leading blank plus the 30 characters of the title.
  EXPECT_EQ(summary[0].substr(0, 31), " Na Cl Cu Ka1 synthetic pattern");
  // The column headings are the sixth record, so cell records start at index 6. The data case
  // tests rely on that offset when they read the summary file.
  EXPECT_EQ(summary[5],
            "    A        B        C       ALFA     BETA     GAMMA     VOLUME   FM   L.INDX");
}

TEST(Driver, Utf8ConsoleShowsTheBlocksAsUnicode) {
  // The two entries differ in the variable and in the spelling of the character set, UTF-8 against
  // utf8; both must switch the console output to Unicode.
  for (const char* env : {"LC_ALL=C.UTF-8", "LANG=en_US.utf8"}) {
    SCOPED_TRACE(env);
    Sandbox box;
    spit(box / "GRIDEX.DAT", bundled("nacl"));
    const RunResult r = box.run(std::vector<std::string>{env});
    EXPECT_EQ(r.status, 0);
    std::string band(10, ' ');
    // U+2584 and U+2580 are the same lower and upper half blocks as DC and DF. Each takes three
    // bytes in UTF-8, so this band is 10 + 30 * 6 = 190 bytes long.
    for (int i = 0; i < 30; ++i) band += "\u2584\u2580";
    EXPECT_EQ(r.out.substr(0, band.size() + 1), band + "\n");
    EXPECT_NE(r.out.find("\u2588"), std::string::npos);
    // The block characters encode as E2 96 and a third byte from 80 to 9F, so a DC byte here could
    // only be a code page 437 block that was not converted.
    EXPECT_EQ(r.out.find('\xDC'), std::string::npos);
  }
}

TEST(Driver, MissingInputStopsBeforeAnything) {
  Sandbox box;
  RunResult r = box.run();
  EXPECT_NE(r.status, 0);
  // A missing input is told on standard output with standard error empty. The refusals tested
  // further down do the reverse, so the two kinds of failure must not be merged.
  EXPECT_EQ(r.out, kStop);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(listing_of(box.work()).empty());

  // Results of an earlier run stay as they were.
  spit(box / "GRIDEX.RES", "old listing\r\n");
  spit(box / "gridex.sum", "old summary\r\n");
  r = box.run();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, kStop);
  EXPECT_EQ(slurp(box / "GRIDEX.RES"), "old listing\r\n");
  EXPECT_EQ(slurp(box / "gridex.sum"), "old summary\r\n");
}

// Blanks are dropped from the name for opening files, inside it as well as in front, while the
// banner keeps them. In this mode the stem comes from the record, .gri is the input, .gro the
// listing and .grr the summary.
TEST(Driver, HandOverModeWithBlanksInTheName) {
  Sandbox box;
  spit(box / "granula.mem", "  my sample\r\n");
  spit(box / "mysample.gri", bundled("nacl"));
  const RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing_of(box.work()), (std::vector<std::string>{"granula.mem", "mysample.gri",
                                                              "mysample.gro", "mysample.grr"}));
  // The banner shows the name as read, blanks kept.
  EXPECT_NE(r.out.find("       problem name: " + name40("  my sample") + "\n"), std::string::npos);
  EXPECT_EQ(crlf_records(slurp(box / "mysample.gro")).front(), "1");
  EXPECT_EQ(crlf_records(slurp(box / "mysample.grr")).size() >= 6, true);
}

TEST(Driver, HandOverNames) {
  // An empty expected stem selects the branch for the stop message, so a case that should succeed
  // must name its stem.
  struct Case {
    const char* what;
    std::string record;    // the hand-over file
    std::string input;     // where the input data file is put
    std::string expected;  // the stem of the outputs, "" for the stop message
  };
  // This is the longest name that fits the 40 columns; with .gri it makes 44 characters. The
  // second case adds yz, 42 characters in all, and must still open the 40-character file.
  const std::string x40(40, 'x');
  const Case cases[] = {
      {"40 characters give 44-character names", x40 + "\r\n", x40 + ".gri", x40},
      {"a name beyond column 40 is cut", x40 + "yz\r\n", x40 + ".gri", x40},
      {"a name with a directory is opened as given", "sub/case\r\n", "sub/case.gri", "sub/case"},
      {"a name that climbs out is opened as given", "../up\r\n", "../up.gri", "../up"},
      {"an empty record: the names .gri, .gro, .grr", "\r\n", "GRIDEX.DAT", ""},
      {"an empty hand-over file", "", "GRIDEX.DAT", ""},
      {"a record without CR LF", "short", "short.gri", "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // The directory has to exist before the input of the sub/case case is put into it. It is made
    // for every case and does not matter to the others.
    fs::create_directory(box / "sub");
    spit(box / "granula.mem", c.record);
    // The two cases with an empty name get a valid GRIDEX.DAT. The run must stop all the same,
    // which shows that an empty name does not fall back to the stand-alone file names.
    spit(box / c.input, bundled("nacl"));
    const RunResult r = box.run();
    if (c.expected.empty()) {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out, kStop);
      // Neither the empty stem nor the stand-alone name may have been used for a listing.
      EXPECT_FALSE(fs::exists(box / ".gro"));
      EXPECT_FALSE(fs::exists(box / "GRIDEX.RES"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(box / (c.expected + ".gro")));
      EXPECT_TRUE(fs::exists(box / (c.expected + ".grr")));
    }
  }
}

TEST(Driver, NamesMatchedWithoutRegardToCase) {
  // An input found under another case; outputs of another case rewritten, not doubled.
  Sandbox box;
  // The test needs a file system that tells case apart. No file here has the exact spelling the
  // program asks for, so every match depends on the search without regard to case.
  spit(box / "gridex.dat", bundled("nacl"));
  spit(box / "gridex.res", "old\r\n");
  spit(box / "GRIDEX.SUM", "old\r\n");
  RunResult r = box.run();
  EXPECT_EQ(r.status, 0) << r.err;
  // Existing outputs keep the spelling they had on disk; GRIDEX.RES or gridex.sum as a further
  // entry would mean that a second file was created beside the old one.
  EXPECT_EQ(listing_of(box.work()),
            (std::vector<std::string>{"GRIDEX.SUM", "gridex.dat", "gridex.res"}));
  // The old content must be gone: a fresh listing opens with the record "1".
  EXPECT_EQ(crlf_records(slurp(box / "gridex.res")).front(), "1");

  // Hand-over mode: the hand-over file and the input data file in upper case.
  Sandbox upper;
  spit(upper / "GRANULA.MEM", "NaCl\r\n");
  spit(upper / "NACL.GRI", bundled("nacl"));
  r = upper.run();
  EXPECT_EQ(r.status, 0) << r.err;
  // No earlier outputs exist here, so the new files take the spelling of the hand-over record,
  // NaCl, and not that of the input file found, NACL.
  EXPECT_EQ(listing_of(upper.work()),
            (std::vector<std::string>{"GRANULA.MEM", "NACL.GRI", "NaCl.gro", "NaCl.grr"}));
}

// With no exact GRIDEX.DAT present neither spelling has precedence, and the program must refuse
// instead of picking one. The message names the candidates in byte order, so it does not depend on
// the order in which the directory is read.
TEST(Driver, SeveralCaseMatchesAreRefused) {
  Sandbox box;
  spit(box / "gridex.dat", bundled("nacl"));
  spit(box / "Gridex.Dat", bundled("nacl"));
  const RunResult r = box.run();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "gridex: several files match \"GRIDEX.DAT\" without regard to case (\"Gridex.Dat\", "
            "\"gridex.dat\"); remove or rename all but one\n");
  EXPECT_EQ(listing_of(box.work()), (std::vector<std::string>{"Gridex.Dat", "gridex.dat"}));
}

TEST(Driver, InputThatIsNoFile) {
  Sandbox box;
  // Something does exist under the input name, so this is a read error with a diagnostic on
  // standard error and not the stop message for a missing input.
  fs::create_directory(box / "GRIDEX.DAT");
  const RunResult r = box.run();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "gridex: cannot read input data file \"GRIDEX.DAT\": Is a directory\n");
  EXPECT_EQ(listing_of(box.work()), (std::vector<std::string>{"GRIDEX.DAT"}));
}

TEST(Driver, OutputThatCannotBeCreated) {
  // The listing is a directory: nothing is written, the summary file is not left behind.
  Sandbox box;
  spit(box / "GRIDEX.DAT", bundled("nacl"));
  // A directory under the output name cannot be opened for writing by any user, whereas a file
  // without write permission would still open for root.
  fs::create_directory(box / "GRIDEX.RES");
  RunResult r = box.run();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "gridex: cannot rewrite results listing \"GRIDEX.RES\": Is a directory\n");
  EXPECT_EQ(listing_of(box.work()), (std::vector<std::string>{"GRIDEX.DAT", "GRIDEX.RES"}));

  // The summary file cannot be created (here: a directory in hand-over mode, opened first):
  // the listing of an earlier run is not emptied.
  Sandbox handover;
  spit(handover / "granula.mem", "p\r\n");
  spit(handover / "p.gri", bundled("nacl"));
  spit(handover / "p.gro", "old listing\r\n");
  // The directory blocks the summary only. The listing p.gro could be opened, so its old content
  // survives only if it is not emptied before the summary has been opened.
  fs::create_directory(handover / "p.grr");
  r = handover.run();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "gridex: cannot rewrite summary file \"p.grr\": Is a directory\n");
  EXPECT_EQ(slurp(handover / "p.gro"), "old listing\r\n");
}

TEST(Driver, WriteFailureIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Sandbox box;
  spit(box / "GRIDEX.DAT", bundled("nacl"));
  spit(box / "GRIDEX.RES", "old listing\r\n");
  // /dev/full opens normally and fails on writing with "No space left on device". The error
  // therefore comes up after the search has started to produce output, not at the opening stage of
  // the test above.
  fs::create_symlink("/dev/full", box / "gridex.sum");
  const RunResult r = box.run();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "gridex: cannot write summary file \"gridex.sum\": No space left on device\n");
  // The listing, complete by then, does not replace the earlier one.
  EXPECT_EQ(slurp(box / "GRIDEX.RES"), "old listing\r\n");
  // The exact list also shows that no temporary file stays behind after the failure.
  EXPECT_EQ(listing_of(box.work()),
            (std::vector<std::string>{"GRIDEX.DAT", "GRIDEX.RES", "gridex.sum"}));
}

// Input refused: the diagnostic names the file, the record (and columns) and what is wrong;
// no banner; the results of an earlier run are left byte for byte.
struct BadInput {
  // Serves only as the trace label that tells which case failed.
  const char* what;
  // Records are held without line ends; the test adds CR LF to each. An empty list therefore gives
  // a file of zero bytes.
  std::vector<std::string> records;
  // Holds the message without the leading "gridex: " and the final line feed, which the test adds
  // before it compares the whole of standard error.
  std::string diagnostic;
};

// The base that the bad inputs are derived from: title, control, limits, experiment and five
// lines, the smallest number accepted. The 3 in the control record makes the line values
// d-spacings; 1, 2 and 4 stand for theta, 2-theta and Q. Keep it valid, with d falling from 5 to
// 2, or the derived cases would stop at a fault other than their own.
std::vector<std::string> valid_records() {
  return {"Bad input test",
          " 5 3 1 0 0 0 0",
          "     10.00     10.00     10.00      0.00    400.00      0.00      0.00",
          "   1.54060   0.00000   0.00000   0.00000",
          "    5.0000    0.0100",
          "    4.0000    0.0100",
          "    3.0000    0.0100",
          "    2.5000    0.0100",
          "    2.0000    0.0100"};
}

// record counts from 1, as the diagnostics do, and at() throws if it lies outside the list. Calls
// can be nested to change several records: the case of Q beyond the integer scale sets d = 0.2 in
// record 9 and the wavelength to 0.2 in record 4, because with 1.5406 the check against half the
// wavelength would refuse that d.
std::vector<std::string> with(std::size_t record, const std::string& text,
                              std::vector<std::string> r = valid_records()) {
  r.at(record - 1) = text;
  return r;
}

// n is meant to be at most 9: resize would fill up with empty records beyond that, and an empty
// record is not a missing one.
std::vector<std::string> first(std::size_t n) {
  std::vector<std::string> r = valid_records();
  r.resize(n);
  return r;
}

// Several values sit right at a limit. 4000000 / 400 gives 10000 ranges and one more for the end
// point, hence 10001. Single precision numbers just below 2^33, about 8.589935e9, are 512 apart,
// so adding 400 still moves to the next one; from 2^33 on they are 1024 apart and 400 rounds back.
// In the density case 3 * 1.65818e38 is about 4.97e38, above the largest single precision value of
// 3.4e38. Blank fields read as zero, which gives the cases without a count and without a
// wavelength.
const BadInput kBadInputs[] = {
    {"empty file", {}, "GRIDEX.DAT: record 1 (title, 16A4) is missing: the file is empty"},
    {"title only", first(1),
     "GRIDEX.DAT: record 2 (control, 7I2) is missing: the file ends after record 1"},
    {"no experiment record", first(3),
     "GRIDEX.DAT: record 4 (experiment, 4F10.5) is missing: the file ends after record 3"},
    {"a line record missing", first(8),
     "GRIDEX.DAT: record 9 (line 5 of 5, 2F10.4) is missing: the file ends after record 8"},
    {"unreadable count", with(2, " x 3 1 0 0 0 0"),
     "GRIDEX.DAT: record 2, columns 1-2 (I2): cannot read \" x\" as NRAIES (number of lines) "
     "(not an integer)"},
    {"unreadable limit", with(3, "     10.00     10.00     10.00      0.00    400.0a"),
     "GRIDEX.DAT: record 3, columns 41-50 (F10.2): cannot read \"    400.0a\" as VMAX "
     "(not a number)"},
    {"unreadable line error", with(7, "    3.0000      1.5x"),
     "GRIDEX.DAT: record 7, columns 11-20 (F10.4): cannot read \"      1.5x\" as the error of "
     "line 3 (not a number)"},
    {"a line value out of range", with(5, "    1.0E99    0.0100"),
     "GRIDEX.DAT: record 5, columns 1-10 (F10.4): cannot read \"    1.0E99\" as the value of "
     "line 1 (out of range)"},
    {"4 lines", with(2, " 4 3 1 0 0 0 0", first(8)),
     "GRIDEX.DAT: record 2, columns 1-2 (I2): NRAIES = 4 lines; from 5 to 50 observed lines "
     "are needed"},
    {"51 lines", with(2, "51 3 1 0 0 0 0"),
     "GRIDEX.DAT: record 2, columns 1-2 (I2): NRAIES = 51 lines; from 5 to 50 observed lines "
     "are needed"},
    {"no count", with(2, "   3 1 0 0 0 0"),
     "GRIDEX.DAT: record 2, columns 1-2 (I2): NRAIES = 0 lines; from 5 to 50 observed lines "
     "are needed"},
    {"zero wavelength", with(4, ""),
     "GRIDEX.DAT: record 4, columns 1-10 (F10.5): the wavelength ALAMB is 0 A; it must be "
     "positive"},
    {"negative wavelength", with(4, "  -1.54060"),
     "GRIDEX.DAT: record 4, columns 1-10 (F10.5): the wavelength ALAMB is -1.5406 A; it must "
     "be positive"},
    {"a zero line value", with(6, "    0.0000    0.0100"),
     "GRIDEX.DAT: record 6, columns 1-10 (F10.4): the value of line 2 is 0; a d-spacing (A) "
     "must be positive"},
    {"a zero line error", with(8, "    2.5000    0.0000"),
     "GRIDEX.DAT: record 8, columns 11-20 (F10.4): the error of line 4 is 0; a line error must "
     "be positive"},
    {"a negative line error", with(5, "    5.0000   -0.0100"),
     "GRIDEX.DAT: record 5, columns 11-20 (F10.4): the error of line 1 is -0.01; a line error "
     "must be positive"},
    {"lines out of order", with(7, "    4.5000    0.0100"),
     "GRIDEX.DAT: record 7: line 3 has d = 4.5 A, larger than d = 4 A of line 2: the lines must "
     "come in order of decreasing d (increasing angle or Q)"},
    {"a d below half the wavelength", with(9, "    0.7000    0.0100"),
     "GRIDEX.DAT: record 9, columns 1-10 (F10.4): the d-spacing of line 5 is 0.7 A, not above "
     "half the wavelength (0.7703 A): no Bragg angle gives it"},
    {"theta of 90 degrees",
     with(2, " 5 1 1 0 0 0 0",
          {"t", "", "     10.00     10.00     10.00      0.00    400.00", "   1.54060",
           "   10.0000    0.0100", "   20.0000    0.0100", "   30.0000    0.0100",
           "   40.0000    0.0100", "   90.0000    0.0100"}),
     "GRIDEX.DAT: record 9, columns 1-10 (F10.4): theta of line 5 is 90 degrees; a Bragg angle "
     "lies below 90 degrees"},
    {"2-theta of 180 degrees",
     with(2, " 5 2 1 0 0 0 0",
          {"t", "", "     10.00     10.00     10.00      0.00    400.00", "   1.54060",
           "   10.0000    0.0100", "   20.0000    0.0100", "   30.0000    0.0100",
           "   40.0000    0.0100", "  180.0000    0.0100"}),
     "GRIDEX.DAT: record 9, columns 1-10 (F10.4): 2-theta of line 5 is 180 degrees; it must lie "
     "below 180 degrees"},
    {"a Q beyond the largest Bragg angle",
     with(2, " 5 4 1 0 0 0 0",
          {"t", "", "     10.00     10.00     10.00      0.00    400.00", "   1.54060",
           "  400.0000    1.0000", "  800.0000    1.0000", " 1200.0000    1.0000",
           " 1600.0000    1.0000", "20000.0000    1.0000"}),
     "GRIDEX.DAT: record 9, columns 1-10 (F10.4): the Q value of line 5 (20000 x 1E-4 A^-2) "
     "gives d = 0.7071068 A, not above half the wavelength (0.7703 A): no Bragg angle gives it"},
    {"a Q beyond the integer scale", with(4, "   0.20000", with(9, "    0.2000    0.0010")),
     "GRIDEX.DAT: record 9: line 5 has Q + error = 25.25 A^-2, beyond the 32-bit integer Q "
     "scale of 1E-8 A^-2 (about 21.47 A^-2, d below 0.2158 A)"},
    {"an error as large as d for line 1", with(5, "    5.0000    5.0000"),
     "GRIDEX.DAT: record 5: line 1 gives d = 5 A with an error on d of 5 A: the scan of the "
     "cell edges would start at d - error = 0 A, not above zero"},
    {"density error as large as the density", with(4, "   1.54060  58.44000   2.16500   2.16500"),
     "GRIDEX.DAT: record 4, columns 21-40 (F10.5): with density data (POIDS x DENS x EDENS > "
     "1E-4) the error EDENS = 2.165 must be smaller than the density DENS = 2.165"},
    {"beta limit above 180",
     with(2, " 5 3 0 0 0 0 1",
          with(3, "     10.00     10.00     10.00      0.00    400.00      0.00    200.00")),
     "GRIDEX.DAT: record 3, columns 61-70 (F10.2): BETMAX = 200.00 is outside 90 <= beta < 180 "
     "degrees (0 stands for the default: 90 for BETMIN, 130 for BETMAX)"},
    {"beta limits below 90",
     with(2, " 5 3 0 0 0 0 1",
          with(3, "     10.00     10.00     10.00      0.00    400.00     80.00     85.00")),
     "GRIDEX.DAT: record 3, columns 51-70 (F10.2): BETMIN = 80.00 and BETMAX = 85.00 are "
     "outside 90 <= beta < 180 degrees (0 stands for the default: 90 for BETMIN, 130 for "
     "BETMAX)"},
    // Volume limits the ranges of 400 A^3 cannot step: the plan would search range after
    // range for days.
    {"VMIN of -1E30",
     with(3, "     10.00     10.00     10.00   -1.0E30    400.00      0.00      0.00"),
     "GRIDEX.DAT: record 3, columns 31-40 (F10.2): VMIN = -1e+30 A^3 is too large in magnitude "
     "for volume ranges of 400 A^3: VMIN + 400 rounds back to VMIN in single precision"},
    {"VMIN and VMAX about 1E30",
     with(3, "     10.00     10.00     10.00    1.0E30 1.0001E30      0.00      0.00"),
     "GRIDEX.DAT: record 3, columns 31-40 (F10.2): VMIN = 1e+30 A^3 is too large in magnitude "
     "for volume ranges of 400 A^3: VMIN + 400 rounds back to VMIN in single precision"},
    {"VMAX of 1E30",
     with(3, "     10.00     10.00     10.00      0.00    1.0E30      0.00      0.00"),
     "GRIDEX.DAT: record 3, columns 31-50 (F10.2): VMIN = 0 and VMAX = 1e+30 A^3 make 2.5e+27 "
     "volume ranges of 400 A^3; at most 10000 are searched (VMAX - VMIN below 4000000 A^3)"},
    {"10001 ranges",
     with(3, "     10.00     10.00     10.00      0.00 4000000.0      0.00      0.00"),
     "GRIDEX.DAT: record 3, columns 31-50 (F10.2): VMIN = 0 and VMAX = 4000000 A^3 make 10001 "
     "volume ranges of 400 A^3; at most 10000 are searched (VMAX - VMIN below 4000000 A^3)"},
    {"ranges that stop where 400 A^3 no longer counts",
     with(3, "     10.00     10.00     10.00  8.5899E9  8.5903E9      0.00      0.00"),
     "GRIDEX.DAT: record 3, columns 31-50 (F10.2): the volume ranges of 400 A^3 from VMIN = "
     "8.5899e+09 stop at 8.589935e+09 A^3, below VMAX = 8.5903e+09: 8.589935e+09 + 400 rounds "
     "back to it in single precision"},
    {"density-driven ranges beyond the REAL range",
     with(4, "   1.54060    1.0E33   1.00000   0.99999",
          with(3, "     10.00     10.00     10.00      0.00    3.0E38      0.00      0.00")),
     "GRIDEX.DAT: record 4, columns 11-40 (F10.5): with density data the volume range of Z = 3 "
     "formula units (3 x 8.3022e+32 to 3 x 1.65818e+38 A^3) goes beyond the REAL range"},
    {"no system requested, beta limits left at 0", with(2, " 5 3 0 0 0 0 0"),
     "GRIDEX.DAT: record 3, columns 51-70 (F10.2): no crystal system is requested (ICUB to "
     "IMONO all zero on record 2), so the monoclinic search runs alone with the beta limits as "
     "read (0 gets no default when IMONO is zero); BETMIN = 0.00 and BETMAX = 0.00 are outside "
     "90 <= beta < 180 degrees"},
};

// The checks run before the banner and before an output is opened; both old results must therefore
// survive unchanged. A new check placed after either step would break this test.
TEST(Driver, BadInputIsRefusedAndTouchesNothing) {
  for (const BadInput& c : kBadInputs) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, so files from one refused run cannot influence the next.
    Sandbox box;
    std::string text;
    for (const std::string& r : c.records) text += r + "\r\n";
    spit(box / "GRIDEX.DAT", text);
    spit(box / "GRIDEX.RES", "old listing\r\n");
    spit(box / "gridex.sum", "old summary\r\n");
    const RunResult r = box.run();
    // Refused input has the exit status 2 exactly, where the other failure tests ask only for a
    // status other than 0.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // no banner
    EXPECT_EQ(r.err, "gridex: " + c.diagnostic + "\n");
    EXPECT_EQ(slurp(box / "GRIDEX.RES"), "old listing\r\n");
    EXPECT_EQ(slurp(box / "gridex.sum"), "old summary\r\n");
  }
  // Without earlier results no output file is created.
  Sandbox box;
  // One record is enough to get past the empty file check and be refused at the missing control
  // record. The list afterwards must hold the input alone.
  spit(box / "GRIDEX.DAT", "title only\r\n");
  EXPECT_EQ(box.run().status, 2);
  EXPECT_EQ(listing_of(box.work()), (std::vector<std::string>{"GRIDEX.DAT"}));
}

// Every bundled problem runs to the end: the input stage passes its checks and the run header
// opens the listing and the summary file.
}  // namespace
}  // namespace gridex::e2e
