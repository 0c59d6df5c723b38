// The front end's input side: peak lists (columns, separators, comments, sorting, merging,
// refusals), classic input data files (recognition, conversion), wavelength values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "control/input.hpp"
#include "index/peaks.hpp"
#include "records/writer.hpp"
#include "search/search_state.hpp"

namespace gridex::index {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and CR LF as the file holds them, so the readers under test do their own
// line-end handling. A file that cannot be opened gives an empty string here, which the caller
// then sees as empty input rather than as a file error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of that name under the directory, in a fixed order.
std::vector<fs::path> files_named(const fs::path& dir, const std::string& name) {
  // Collected first and sorted afterwards, since the standard leaves the order of directory
  // iteration unspecified.
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() == name) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fixed name "peaks.csv" starts many of the messages that the refusal tests expect, so
// changing it here breaks those comparisons.
PeakList read(const std::string& text, const PeakReadOptions& options = {}) {
  return read_peaks("peaks.csv", text, options);
}

// The message of the InputError that f throws (fails the test when it throws nothing), after
// checking that it is one printable line.
std::string refusal(const std::function<void()>& f) {
  // Only InputError is caught. Another exception type leaves the function and reaches the test
  // framework, which reports it as a failure of the running test.
  try {
    f();
  } catch (const InputError& e) {
    const std::string m = e.what();
    for (const char c : m) {
      // The accepted bytes are 0x20 to 0x7E, which rules out line breaks and raw UTF-8. Where char
      // is signed, bytes from 0x80 up are negative and fail the first comparison; where it is
      // unsigned they fail the second. The cast through unsigned char prints them as 128 to 255 in
      // both cases.
      EXPECT_TRUE(c >= 0x20 && c < 0x7F)
          << "byte " << int(static_cast<unsigned char>(c)) << ": " << m;
    }
    return m;
  }
  // A non-fatal failure: the test goes on with the empty string returned below, so a comparison in
  // the caller may fail as well.
  ADD_FAILURE() << "no InputError";
  return {};
}

// Keeps the order of the list, so comparing the result with a literal vector checks sorting and
// values at once.
std::vector<double> two_thetas(const PeakList& p) {
  std::vector<double> v;
  for (const PeakLine& l : p.lines) v.push_back(l.two_theta);
  return v;
}

// ---- The lists of the test data ----

struct DataList {
  // Relative to GRIDEX_DATA_DIR. The directory must hold both peaks.csv and GRIDEX.DAT, which the
  // test compares line by line.
  const char* dir;
  double wavelength;
  // Lines left after reading, so a merge of two close lines would show up as a smaller count.
  int count;
  // 2θ in degrees of the lowest and highest line, compared exactly. They have to be the same
  // decimals as in the file.
  double first, last;
  // Whether the list has its own error column. Without one the test expects the default error of
  // 0.03 degrees on its lines.
  bool errors;
};
// The synthetic lists are at Cu Kα1 and carry no errors; the two measured ones give their own
// wavelength and errors. Four lists hold more than 20 lines (21, 22, 25 and 25), so both values of
// the searched flag occur. A list added to the data directory also changes the count of ten that
// RecognisedByItsLayout demands.
const DataList kDataLists[] = {
    {"imperfect/catio3-impurity-zero", kCuKalpha1, 21, 23.29, 53.58, false},
    {"imperfect/fe2o9p2h4-zero-shift", kCuKalpha1, 20, 12.40, 31.75, false},
    {"imperfect/kapundaite-triclinic", kCuKalpha1, 20, 9.52, 29.06, false},
    {"imperfect/lifepo4-impurity2", kCuKalpha1, 22, 17.16, 44.33, false},
    {"imperfect/nacl-impurity1", kCuKalpha1, 11, 26.64, 110.08, false},
    {"imperfect/rutile-lowstart", kCuKalpha1, 9, 39.20, 69.80, false},
    {"imperfect/znbpo-triclinic", kCuKalpha1, 20, 13.18, 27.99, false},
    {"imperfect/zno-zero-shift", kCuKalpha1, 10, 31.85, 72.58, false},
    {"real/carbidopa-cuka-lab", 1.5405, 25, 8.7676, 33.7236, true},
    {"real/nac-11bm-sync", 0.413909, 25, 3.2714, 16.0802, true},
};

TEST(PeakList, EveryListOfTheTestDataReads) {
  for (const DataList& c : kDataLists) {
    SCOPED_TRACE(c.dir);
    const fs::path dir = fs::path(GRIDEX_DATA_DIR) / c.dir;
    PeakReadOptions options;
    // The wavelength has to be set for the measured lists, since the d values follow from 2θ and
    // the wavelength. 2θ itself would read the same without it.
    options.wavelength = c.wavelength;
    const PeakList p = read_peaks("peaks.csv", slurp(dir / "peaks.csv"), options);
    // Fatal, because front(), back() and the indexing below need a list that is not empty and has
    // the expected size.
    ASSERT_EQ(static_cast<int>(p.lines.size()), c.count);
    EXPECT_EQ(p.lines.front().two_theta, c.first);
    EXPECT_EQ(p.lines.back().two_theta, c.last);
    EXPECT_TRUE(p.notes.empty());  // catio3 holds two lines exactly the default error apart
    EXPECT_TRUE(p.has_intensity);
    EXPECT_EQ(p.has_errors, c.errors);
    EXPECT_FALSE(p.classic);
    EXPECT_FALSE(p.title.empty());
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      const PeakLine& l = p.lines[i];
      EXPECT_EQ(l.number, static_cast<int>(i) + 1);
      // By default the first 20 lines are searched. With i counted from 0, numbers 1 to 20 are
      // marked and number 21 is the first that is not.
      EXPECT_EQ(l.searched, i < 20);
      if (!c.errors) {
        EXPECT_EQ(l.error_two_theta, 0.03);
      }
      if (i > 0) {
        // d = λ/(2 sin θ) falls as 2θ rises, so strictly falling d also proves that the lines are
        // sorted and that no two share a position.
        EXPECT_LT(l.d, p.lines[i - 1].d);
      }
    }
    // The same lines as the case's input data file gives them (2θ, and the errors when the list
    // has them).
    const PeakList classic = read_peaks("GRIDEX.DAT", slurp(dir / "GRIDEX.DAT"), {});
    // Set only when the text was taken for a classic file. The name GRIDEX.DAT is passed along,
    // but looks_like_classic_input judges by the text alone.
    ASSERT_TRUE(classic.classic);
    ASSERT_EQ(classic.lines.size(), p.lines.size());
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      EXPECT_EQ(classic.lines[i].two_theta, p.lines[i].two_theta);
      if (c.errors) {
        EXPECT_EQ(classic.lines[i].error_two_theta, p.lines[i].error_two_theta);
      }
    }
  }
}

// ---- Columns ----

// Five lines at λ = 2 Å, where d = 1/sin θ and q = sin²θ: 2θ = 30, 60, 90, 120, 150 degrees.
const double kSin15 = (std::sqrt(6.0) - std::sqrt(2.0)) / 4,
             kSin75 = (std::sqrt(6.0) + std::sqrt(2.0)) / 4;
// sin θ for θ = 15, 30, 45, 60 and 75 degrees. Entry i belongs to entry i of kAngles, which holds
// the doubled angle, so the two arrays must keep the same order.
const double kSines[5] = {kSin15, 0.5, std::sqrt(0.5), std::sqrt(3.0) / 2, kSin75};
const double kAngles[5] = {30, 60, 90, 120, 150};

// Seventeen significant digits are enough for a double to survive the way to text and back
// unchanged, so the tight tolerances of the tests measure the conversion and not the printing. The
// longest such text, with sign and a three-digit exponent, has 24 characters and fits the buffer.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A list of the five lines with the position given as 2θ, d or q, an error of 0.1 % of it
// and intensities 10..50, in the order the header names.
std::string five_lines(const std::string& header, const std::vector<std::string>& order,
                       const char* kind) {
  std::string text = header.empty() ? "" : header + "\n";
  for (int i = 0; i < 5; ++i) {
    const double s = kSines[i];
    // Only the first letter of kind counts: t gives 2θ, d gives 1/s, and another letter gives q =
    // s². For i = 1, s = 0.5 and the position is 60 degrees, 2 Å or 0.25 Å⁻².
    const double pos = kind[0] == 't' ? kAngles[i] : kind[0] == 'd' ? 1 / s : s * s;
    std::string row;
    for (const std::string& col : order) {
      // Rows are joined by commas even when the header uses tabs, semicolons or blanks, so those
      // cases also show that the header and the data may use different separators.
      if (!row.empty()) row += ",";
      // A name other than pos and err falls through to 10, 20, ... 50. The width column "w"
      // therefore holds valid numbers too, which would be noticed if they were taken for something
      // else.
      row += col == "pos"   ? number(pos)
             : col == "err" ? number(pos * 1e-3)
                            : std::to_string(10 * (i + 1));
    }
    text += row + "\n";
  }
  return text;
}

// Runs the same five lines through different column layouts and expects the same 2θ, d and q from
// each. The layout may come from the header, from the columns option, from both when they agree,
// or from the defaults when neither is given. Names are matched without regard to case, as "TTH,
// Int" and the option "INT" show.
TEST(PeakList, HeaderNamesAndColumnsOption) {
  struct Case {
    std::string header;
    std::vector<std::string> option;
    std::vector<std::string> order;  // pos, err, int (w: a width) as the file holds them
    const char* kind;
  };
  const Case cases[] = {
      {"two_theta,intensity", {}, {"pos", "int"}, "t"},
      {"2theta", {}, {"pos"}, "t"},
      {"TTH, Int", {}, {"pos", "int"}, "t"},
      {"intensity;2-Theta;error", {}, {"int", "pos", "err"}, "t"},
      {"D\tI", {}, {"pos", "int"}, "d"},
      {"q error", {}, {"pos", "err"}, "q"},
      {"", {"d", "error", "intensity"}, {"pos", "err", "int"}, "d"},
      {"", {"INT", "q"}, {"int", "pos"}, "q"},
      {"d,i", {"d", "int"}, {"pos", "int"}, "d"},  // option and header agree
      {"", {}, {"pos", "int"}, "t"},               // default: 2θ, intensity
      {"", {}, {"pos"}, "t"},                      // default: 2θ alone
      // A peak search's widths, the fourth column: read, not used.
      {"two_theta,error,intensity,fwhm", {}, {"pos", "err", "int", "w"}, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " / " + c.kind);
    PeakReadOptions options;
    // At 2 Å the factor λ/2 is 1, which makes d = 1/sin θ and lets the expected values come
    // straight from kSines.
    options.wavelength = 2.0;
    options.columns = c.option;
    const PeakList p = read(five_lines(c.header, c.order, c.kind), options);
    ASSERT_EQ(p.lines.size(), 5u);
    // The expected flags come from the column order written to the file. A width column sets
    // neither of them.
    const bool with_int = std::find(c.order.begin(), c.order.end(), "int") != c.order.end();
    const bool with_err = std::find(c.order.begin(), c.order.end(), "err") != c.order.end();
    EXPECT_EQ(p.has_intensity, with_int);
    EXPECT_EQ(p.has_errors, with_err);
    for (int i = 0; i < 5; ++i) {
      const PeakLine& l = p.lines[static_cast<std::size_t>(i)];
      const double s = kSines[i];
      EXPECT_NEAR(l.two_theta, kAngles[i], 1e-12);
      EXPECT_NEAR(l.d, 1 / s, 1e-14);
      EXPECT_NEAR(l.q, s * s, 1e-15);
      // The intensity is optional: without such a column it must be unset, which is different from
      // an intensity of zero.
      if (with_int)
        EXPECT_EQ(l.intensity, 10.0 * (i + 1));
      else
        EXPECT_FALSE(l.intensity);
    }
  }
}

// An error is given in the unit of its position column but stored in degrees 2θ, so d and q errors
// have to be converted. The 2θ case passes through unchanged.
TEST(PeakList, ErrorsConvertToTwoTheta) {
  // At 2θ = 90° tan θ = 1: Δ2θ = 2·(Δd/d) rad, and (Δq/q) rad, since Δd/d = Δq/2q.
  const double rad = 180 / 3.14159265358979323846;
  const struct {
    const char* header;
    // Expected error in degrees 2θ. A relative error of 1e-3 gives 2e-3 rad, about 0.115 degrees,
    // for d, and 1e-3 rad, about 0.057 degrees, for q.
    double pos, err, expected;
  } cases[] = {
      {"2theta error", 90, 0.02, 0.02},
      {"d error", std::sqrt(2.0), std::sqrt(2.0) * 1e-3, 2e-3 * rad},
      {"q error", 0.5, 0.5e-3, 1e-3 * rad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    std::string text = std::string(c.header) + "\n" + number(c.pos) + " " + number(c.err) + "\n";
    // Four further lines beyond 90 degrees (d < √2 Å, q > 0.5 Å⁻² at λ = 2 Å).
    for (const double x : c.header[0] == '2'   ? std::vector<double>{100, 110, 120, 130}
                          : c.header[0] == 'd' ? std::vector<double>{1.35, 1.3, 1.25, 1.2}
                                               : std::vector<double>{0.55, 0.6, 0.65, 0.7}) {
      // A list of fewer than five lines is refused, hence the extra ones. Their errors of 1e-4 of
      // the position are far smaller than their spacing, so nothing merges, and since they lie
      // above 90 degrees the line under test stays first after sorting.
      text += number(x) + " " + number(x * 1e-4) + "\n";
    }
    PeakReadOptions options;
    options.wavelength = 2.0;
    const PeakList p = read(text, options);
    ASSERT_EQ(p.lines.size(), 5u);
    EXPECT_NEAR(p.lines[0].two_theta, 90, 1e-12);
    EXPECT_NEAR(p.lines[0].error_two_theta, c.expected, 1e-12);
  }
}

TEST(PeakList, SeparatorsCommentsLineEnds) {
  // Different spellings of one list: 10 to 50 degrees with intensities 5 to 1. The title check
  // after the loop uses variants[4], so new entries belong after it. The UTF-16 texts contain zero
  // bytes and need an explicit length: 2 bytes of mark plus 25 characters of 2 bytes make 52.
  // Their literals are cut into pieces because a digit directly after \0 or \xFE would be read as
  // part of the escape.
  const std::vector<std::string> variants = {
      "10,5\n20,4\n30,3\n40,2\n50,1\n",
      "10;5\r\n20;4\r\n30;3\r\n40;2\r\n50;1\r\n",
      "10 5\n20\t4\n30 \t  3\n  40  2  \n50\t\t1",
      "10 , 5\n20 ;4\n30,\t3\n40\t;\t2\n50 ,1\n",
      "\xEF\xBB\xBF# title line\n\n   \n10,5 # trailing comment\n#\n20,4\n# "
      "25,9\n30,3\n40,2\n50,1#\n",
      "two_theta intensity # the header may carry a comment\r\n10 5\r\n20 4\r\n30 3\r\n40 2\r\n50 "
      "1\r",
      // Lines ended by CR alone, as classic Mac programs write them.
      "# CR only\r10,5\r20,4\r30,3\r40,2\r50,1\r",
      // UTF-16 with its mark, little- and big-endian.
      std::string("\xFF\xFE"
                  "1\0"
                  "0\0,\0"
                  "5\0\n\0"
                  "2\0"
                  "0\0,\0"
                  "4\0\n\0"
                  "3\0"
                  "0\0,\0"
                  "3\0\n\0"
                  "4\0"
                  "0\0,\0"
                  "2\0\n\0"
                  "5\0"
                  "0\0,\0"
                  "1\0\n\0",
                  52),
      std::string("\xFE\xFF\0"
                  "1\0"
                  "0\0,\0"
                  "5\0\n\0"
                  "2\0"
                  "0\0,\0"
                  "4\0\n\0"
                  "3\0"
                  "0\0,\0"
                  "3\0\n\0"
                  "4\0"
                  "0\0,\0"
                  "2\0\n\0"
                  "5\0"
                  "0\0,\0"
                  "1\0\n",
                  52),
  };
  for (const std::string& v : variants) {
    SCOPED_TRACE(v);
    const PeakList p = read(v);
    // Exactly five lines also shows that "# 25,9" in the commented variant is skipped and that a
    // last row without a line end still counts.
    ASSERT_EQ(p.lines.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(p.lines[static_cast<std::size_t>(i)].two_theta, 10.0 * (i + 1));
      EXPECT_EQ(p.lines[static_cast<std::size_t>(i)].intensity, 5.0 - i);
    }
  }
  // The byte order mark in front of the # must not hide the comment or end up in the title.
  EXPECT_EQ(read(variants[4]).title, "title line");
  // The title is the first comment only. Blanks around it are trimmed and the tab inside becomes a
  // blank, while "#second" is ignored.
  EXPECT_EQ(read("  #  Na Cl, Cu Ka1\t(1.5406 A)  \n#second\n10\n20\n30\n40\n50\n").title,
            "Na Cl, Cu Ka1 (1.5406 A)");
  EXPECT_EQ(read("10\n# not a title: after data\n20\n30\n40\n50\n").title, "");
  // Control bytes as blanks; cut at 200 bytes, never inside a UTF-8 sequence.
  EXPECT_EQ(read("#\tNa\x01"
                 "Cl\r\n10\n20\n30\n40\n50\n")
                .title,
            "Na Cl");
  // One byte for the # and 300 letters: the limit applies to the title text after the #, so 200
  // letters remain.
  EXPECT_EQ(read(std::string(1, '#') + std::string(300, 'a') + "\n10\n20\n30\n40\n50\n").title,
            std::string(200, 'a'));
  // The two-byte letter would occupy bytes 200 and 201. Cutting at 200 would split it, so it is
  // dropped whole and 199 bytes remain.
  EXPECT_EQ(
      read(std::string(1, '#') + std::string(199, 'a') + "\xCE\xB1\n10\n20\n30\n40\n50\n").title,
      std::string(199, 'a'));
  // With one letter fewer, the two-byte letter ends exactly at byte 200 and is kept.
  EXPECT_EQ(
      read(std::string(1, '#') + std::string(198, 'a') + "\xCE\xB1\n10\n20\n30\n40\n50\n").title,
      std::string(198, 'a') + "\xCE\xB1");
}

TEST(PeakList, NumbersInTheCLocaleForm) {
  // A leading plus, an exponent in either case, a missing digit before the point and a missing one
  // after it are accepted. The values are compared exactly.
  const PeakList p = read("+1e1\n2.0E+01\n.3e2\n40.\n5e1\n");
  EXPECT_EQ(two_thetas(p), (std::vector<double>{10, 20, 30, 40, 50}));
}

// ---- Sorting, merging, searched lines ----

TEST(PeakList, SortedByIncreasingTwoThetaAndNumbered) {
  // 45 is written last and has the only intensity that is out of step, so its place after sorting
  // can be recognised.
  const PeakList p = read("two_theta intensity\n50 1\n10 5\n40 2\n30 3\n20 4\n45 7\n");
  EXPECT_EQ(two_thetas(p), (std::vector<double>{10, 20, 30, 40, 45, 50}));
  // The intensity has to move with its line: 45 with intensity 7 ends up at index 4.
  EXPECT_EQ(p.lines[4].intensity, 7.0);
  // Numbers are given after sorting. The line at 50 degrees stands first in the file but is number
  // 6.
  EXPECT_EQ(p.lines[5].number, 6);
  EXPECT_TRUE(p.notes.empty());
}

TEST(PeakList, LinesCloserThanTheirErrorsMerge) {
  // Merging runs upwards in 2θ over the sorted lines and compares a line with the mean formed so
  // far. In the chain of three, 31.70 and 31.72 give 31.71, and 31.735 is 0.025 from that and
  // joins; 31.74 is 0.03 away and stays separate. With intensities the mean is weighted:
  // (300·31.72 + 100·31.70)/400 = 31.715.
  const struct {
    const char* name;
    std::string text;
    std::vector<double> two_theta;  // after merging
    double merged_error;
    // Intensities add up, 300 + 100 = 400 in the first case. A list without intensities keeps
    // none, whereas zeros add up to zero.
    std::optional<double> merged_intensity;
    std::vector<std::string> notes;
  } cases[] = {
      {"intensity-weighted, lines sorted first",
       "two_theta,intensity\n10,1\n20,1\n40,1\n31.72,300\n31.70,100\n50,1\n",
       {10, 20, 31.715, 40, 50},
       0.03,
       400.0,
       {"lines 6 and 5 (2theta 31.70 and 31.72) closer than their errors: merged into one line "
        "at 31.715"}},
      {"plain mean without intensities",
       "10\n20\n31.70\n31.72\n40\n50\n",
       {10, 20, 31.71, 40, 50},
       0.03,
       std::nullopt,
       {"lines 3 and 4 (2theta 31.70 and 31.72) closer than their errors: merged into one line "
        "at 31.71"}},
      {"plain mean when the intensities are all zero",
       "10 1\n20 1\n31.70 0\n31.72 0\n40 1\n50 1\n",
       {10, 20, 31.71, 40, 50},
       0.03,
       0.0,
       {"lines 3 and 4 (2theta 31.70 and 31.72) closer than their errors: merged into one line "
        "at 31.71"}},
      {"the larger error decides and is kept",
       "2theta error\n10 .01\n20 .01\n31.70 .01\n31.72 .025\n40 .01\n50 .01\n",
       {10, 20, 31.71, 40, 50},
       0.025,
       std::nullopt,
       {"lines 4 and 5 (2theta 31.70 and 31.72) closer than their errors: merged into one line "
        "at 31.71"}},
      {"a chain of three",
       "10\n20\n31.70\n31.72\n31.735\n40\n50\n",
       {10, 20, (31.70 + 31.72 + 31.735) / 3, 40, 50},
       0.03,
       std::nullopt,
       {"lines 3, 4 and 5 (2theta 31.70, 31.72 and 31.735) closer than their errors: merged into "
        "one line at 31.7183"}},
      {"a line joins by its distance to the merged line, not to the last one",
       "10\n20\n31.70\n31.72\n31.74\n40\n50\n",
       {10, 20, 31.71, 31.74, 40, 50},
       0.03,
       std::nullopt,
       {"lines 3 and 4 (2theta 31.70 and 31.72) closer than their errors: merged into one line "
        "at 31.71"}},
      // In double 10.04 - 10.01 is 0.02999999999999936, 23.32 - 23.29 is 0.030000000000001137.
      {"exactly the error apart: kept apart",
       "10.01\n10.04\n23.29\n23.32\n40\n50\n",
       {10.01, 10.04, 23.29, 23.32, 40, 50},
       0.03,
       std::nullopt,
       {}},
      {"smaller errors keep them apart",
       "2theta error\n10 .01\n20 .01\n31.70 .01\n31.72 .015\n40 .01\n50 .01\n",
       {10, 20, 31.70, 31.72, 40, 50},
       0.01,
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PeakList p = read(c.text);
    ASSERT_EQ(p.lines.size(), c.two_theta.size());
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      EXPECT_NEAR(p.lines[i].two_theta, c.two_theta[i], 1e-12);
      // Numbering follows the merge, so the numbers have no gap where a line was absorbed.
      EXPECT_EQ(p.lines[i].number, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(p.notes, c.notes);
    // Without a note nothing was merged and there is no merged line to examine.
    if (c.notes.empty()) continue;
    // In the cases that merge, only 10 and 20 lie below the merged line, so it stands at index 2.
    // A new merging case has to keep two lines in front of it.
    const PeakLine& m = p.lines[2];
    EXPECT_EQ(m.error_two_theta, c.merged_error);
    EXPECT_EQ(m.intensity, c.merged_intensity);
    // d and q of the merged line from its 2θ at Cu Kα1.
    EXPECT_NEAR(m.d, kCuKalpha1 / (2 * std::sin(m.two_theta / 2 * 3.14159265358979323846 / 180)),
                1e-12);
    // q is 1/d², so the merged line must have it recomputed from the new position and not
    // averaged.
    EXPECT_NEAR(m.q, 1 / (m.d * m.d), 1e-15);
  }
}

TEST(PeakList, SearchedLines) {
  std::string text;
  // 25 lines from 4 to 100 degrees. The spacing of 4 degrees is far above the default error, so
  // the count stays 25.
  for (int i = 1; i <= 25; ++i) text += std::to_string(4 * i) + "\n";
  // Without the option 20 lines are searched. Asking for 50 is allowed although the list has only
  // 25, and then marks the 25 that exist.
  const struct {
    std::optional<int> lines;
    int searched;
  } cases[] = {{std::nullopt, 20}, {5, 5}, {24, 24}, {50, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.value_or(0));
    PeakReadOptions options;
    options.lines = c.lines;
    const PeakList p = read(text, options);
    ASSERT_EQ(p.lines.size(), 25u);
    // The searched lines are the ones with the lowest numbers, that is at the lowest angles. The
    // others stay in the list, unmarked.
    for (const PeakLine& l : p.lines) EXPECT_EQ(l.searched, l.number <= c.searched);
  }
}

// ---- Refusals ----

TEST(PeakList, BadInputIsRefusedWithItsPlace) {
  // A valid list on its own, so the cases that use it can be refused only for their header or
  // columns option.
  const std::string five = "10\n20\n30\n40\n50\n";
  // The place in a message counts from 1. Lines include headers and comments, and the column is
  // where the offending field starts: in "20,0.0l,4" the bad field begins at column 4. The limits
  // quoted for d and q follow from the default wavelength of 1.5406 Å: half of it is 0.7703 Å, and
  // 4/λ² is 1.685312 Å⁻².
  const struct {
    std::string text;
    // Only a part of the message, searched for anywhere in it. Fragments without the file name or
    // the ending leave those parts unchecked.
    std::string fragment;
    // Stands for the columns option. The default of an empty list lets most cases leave it out.
    std::vector<std::string> columns = {};
  } cases[] = {
      {"10 5\n20 4\n30 3\n40 2\n50 1\n60 1\n31.7x 5\n",
       "peaks.csv: line 7, column 1: cannot read \"31.7x\" as a number (2theta, degrees)"},
      {"2theta,error,intensity\n10, 0.01,5\n20,0.0l,4\n",
       "line 3, column 4: cannot read \"0.0l\" as a number (error, degrees 2theta)"},
      {"d intensity\n3 5\n2 1e999\n",
       "line 3, column 3: cannot read \"1e999\" as a finite number (intensity)"},
      {"10\nnan\n", "line 2, column 1: cannot read \"nan\" as a finite number (2theta, degrees)"},
      {"10\n-inf\n", "line 2, column 1: cannot read \"-inf\" as a finite number"},
      {"10\n0x1p4\n", "line 2, column 1: cannot read \"0x1p4\" as a number"},
      {"10\n+-3\n", "line 2, column 1: cannot read \"+-3\" as a number"},
      {"10,5\n20,4e\n", "line 2, column 4: cannot read \"4e\" as a number (intensity)"},
      {"10\n20\n180\n", "line 3, column 1: 2theta \"180\" degrees lies outside 0 < 2theta < 180"},
      {"  0\n", "line 1, column 3: 2theta \"0\" degrees lies outside 0 < 2theta < 180"},
      {"-5\n", "line 1, column 1: 2theta \"-5\" degrees lies outside"},
      {"10\n179.99999999999997\n",
       "line 2, column 1: 2theta \"179.99999999999997\" lies too close to the end of its range for "
       "double precision (d 0.7703 A"},
      {"10\n1e-300\n",
       "line 2, column 1: 2theta \"1e-300\" lies too close to the end of its range for double "
       "precision"},
      {"q\n1e-320\n", "line 2, column 1: q \"1e-320\" lies too close to the end of its range"},
      {"d\n5\n0.77\n",
       "line 3, column 1: d \"0.77\" A is not above half the wavelength (0.7703 A)"},
      {"q\n0.1\n1.6854\n",
       "line 3, column 1: q \"1.6854\" 1/A^2 is not below 4/lambda^2 = 1.685312 1/A^2"},
      {"q\n0.1\n0\n", "line 3, column 1: q \"0\" 1/A^2 is not positive"},
      {"2theta;error\n10;0\n", "line 2, column 4: error \"0\" is not positive"},
      {"2theta;error\n10;-0.1\n", "line 2, column 4: error \"-0.1\" is not positive"},
      {"d error\n5 5\n",
       "line 2, column 3: error \"5\" is not smaller than the d \"5\" it belongs to"},
      {"2theta intensity\n10 -1\n", "line 2, column 4: intensity \"-1\" is negative"},
      {"two_theta,intensity\n10,5\n20,4,3\n",
       "line 3, column 6: 3 fields where the columns are two_theta, intensity"},
      {"10;5;3\n",
       "line 1, column 6: a third field, but a list without a header line or --columns holds "
       "2theta and, optionally, intensity"},
      {"two_theta,intensity\n10,5\n20  \n",
       "line 3, column 3: the line ends after 1 of 2 fields (two_theta, intensity)"},
      {"10,5\n20,,4\n", "line 2, column 5: 3 fields where the columns are two_theta, intensity"},
      {"two_theta,intensity\n10,5\n20,\n", "line 3, column 4: empty field (intensity)"},
      {"2theta error intensity\n10;0,01;5\n",
       "line 2, column 9: 4 fields where the columns are two_theta, error, intensity (a decimal "
       "comma? numbers are read with a decimal point)"},
      {"# a list\nangle,intensity\n10,5\n",
       "line 2, column 1: unknown column \"angle\" (known: two_theta (2theta, 2-theta, tth), d, q, "
       "error, intensity (i, int), fwhm (width))"},
      {"2theta d\n",
       "line 1, column 8: a second position column \"d\" after \"2theta\"; give one of two_theta, "
       "d or q"},
      {"2theta i int\n", "line 1, column 10: a second intensity column \"int\" after \"i\""},
      {"error intensity\n",
       "peaks.csv: line 1 (header): no position column (two_theta, d or q) is named"},
      {"2theta intensity\n" + five,
       "peaks.csv: line 1: the header line names the columns two_theta, intensity, but --columns "
       "gives d",
       {"d"}},
      {five, "--columns: unknown column \"theta\"", {"theta"}},
      {five, "--columns: a second position column \"q\" after \"d\"", {"d", "q"}},
      {"", "peaks.csv: no peaks (the file holds no data line)"},
      {"# only\n\n  # comments\n", "peaks.csv: no peaks (the file holds no data line)"},
      {"2theta,intensity\r\n", "peaks.csv: no peaks after the header line"},
      {"10\n20\n30\n40\n", "peaks.csv: 4 lines; at least 5 are needed for a search"},
      {"10\n20\n30\n40\n40.01\n",
       "peaks.csv: 4 lines after merging; at least 5 are needed for a search"},
      {"10\n20\n3\x01"
       "0\n",
       "line 3, column 1: cannot read \"3\\x010\" as a number"},
      {"10\n20\r30\n", "line 2, column 1: cannot read \"20\\x0D30\" as a number"},
      {"10\n\xC3\xA9\n", "line 2, column 1: cannot read \"\\xC3\\xA9\" as a number"},
      {"\xC3\xA9\n", "line 1, column 1: cannot read \"\\xC3\\xA9\" as a number"},
      {"10\n" + std::string(1000, '7') + "x\n",
       "line 2, column 1: cannot read \"7777777777777777777777777777777777777777...\" as a number"},
  };
  for (const auto& c : cases) {
    // Keeps the trace short for the case with a thousand digits.
    SCOPED_TRACE(c.text.substr(0, 80));
    PeakReadOptions options;
    options.columns = c.columns;
    const std::string m = refusal([&] { read(c.text, options); });
    EXPECT_NE(m.find(c.fragment), std::string::npos) << m;
  }
}

TEST(PeakList, SizeLimitsAndOptions) {
  std::string many;
  // The <= makes 10001 lines, one more than allowed. They share one position and would merge into
  // a single line, so the refusal shows that the limit counts lines as read, before merging.
  for (int i = 0; i <= kMaxPeaks; ++i) many += "10\n";
  EXPECT_EQ(refusal([&] { read(many); }),
            "peaks.csv: line 10001: more than 10000 peaks; a peak list for indexing holds the "
            "strongest lines at low angles");
  // One byte over 16 · 1024 · 1024 = 16777216. Blanks alone would otherwise be refused for holding
  // no data line, so the message also shows that the size is checked first.
  const std::string huge(kMaxInputBytes + 1, ' ');
  // The file name contains a line break, which must appear as \x0A for the message to remain one
  // printable line.
  EXPECT_EQ(refusal([&] { read_peaks("big\ncsv", huge, {}); }),
            "big\\x0Acsv: 16777217 bytes; input files larger than 16 MiB are refused");
  const std::string five = "10\n20\n30\n40\n50\n";
  PeakReadOptions lines;
  // 4 and 51 are the nearest values outside the range; 5 and 50 are accepted in the SearchedLines
  // test. The list itself is valid, so only the option can cause the refusal.
  lines.lines = 4;
  EXPECT_EQ(refusal([&] { read(five, lines); }), "--lines: 4; from 5 to 50 lines can be searched");
  lines.lines = 51;
  EXPECT_EQ(refusal([&] { read(five, lines); }), "--lines: 51; from 5 to 50 lines can be searched");
  PeakReadOptions wavelength;
  // The bounds are exclusive. The wording is the same as for a value refused by parse_wavelength,
  // although the number arrives here through the options.
  wavelength.wavelength = 0;
  EXPECT_EQ(refusal([&] { read(five, wavelength); }),
            "--wavelength: 0 A; a wavelength lies between 0 and 10 A");
}

// ---- Classic input data files ----

TEST(ClassicInput, RecognisedByItsLayout) {
  const std::vector<fs::path> classic = files_named(GRIDEX_SOURCE_DIR "/tests", "GRIDEX.DAT");
  const std::vector<fs::path> lists = files_named(GRIDEX_DATA_DIR, "peaks.csv");
  // A lower bound, so classic files can be added freely, while a wrong directory cannot let the
  // loops below pass without testing anything.
  ASSERT_GE(classic.size(), 30u);
  // Exact, and equal to the number of rows in kDataLists: a new list that is missing from that
  // table is noticed here.
  ASSERT_EQ(lists.size(), 10u);
  for (const fs::path& f : classic) EXPECT_TRUE(looks_like_classic_input(slurp(f))) << f;
  for (const fs::path& f : lists) EXPECT_FALSE(looks_like_classic_input(slurp(f))) << f;

  // The smallest pieces of a classic file: title, a record of integers starting with the number of
  // lines and the kind of value, limits in ten-character fields, wavelength, then one record per
  // line. The cases leave out or spoil one piece at a time.
  const std::string rec1 = "title\r\n", rec2 = " 5 3 1 0 0 0 0\r\n",
                    rec3 = "     10.00     10.00     10.00      0.00    400.00\r\n",
                    rec4 = "   1.54060\r\n", line = "    5.0000    0.0100\r\n";
  const struct {
    std::string text;
    // True means that the text is treated as a classic file, not that it is valid. Some of these
    // texts are still refused later, but with the classic reader's message about the bad record
    // instead of a peak list message about columns.
    bool classic;
  } cases[] = {
      {rec1 + rec2 + rec3 + rec4 + line, true},
      {"t\n5 2\n     10.00\n   1.54060\n", true},  // LF, short records
      {rec1 + rec2 + rec3 + rec4 + "    5.000x    0.0100\n",
       true},                                           // a bad line: classic diagnostic
      {rec1 + "51 3 1 0 0 0 0\n" + rec3 + rec4, true},  // too many lines: likewise
      {rec1 + rec2 + rec3, false},
      {rec1 + " 5  \n" + rec3 + rec4, false},  // no kind of value
      {rec1 + rec2 + "     10.00     10.0x\n" + rec4, false},
      {rec1 + rec2 + "  1000  1000\n   154060\n", false},  // no decimal point at all
      {"two_theta\n12 3\n15 4\n17 5\n19 6\n", false},      // integer peaks
      {"20 1\n30 1\n31.70 0\n31.72 0\n40 1\n", false},     // a field with a blank inside
      {"20 1\n30 1\n31.70     0\n31.72     0\n", true},    // integers laid out as a classic file
      {"two_theta,intensity\n23.29,10.4\n23.32,4.7\n26.08,3.1\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looks_like_classic_input(c.text), c.classic);
  }
}

TEST(ClassicInput, ConvertsAsTheClassicPreparationDoes) {
  // Every kind of value (θ, 2θ, d, Q) occurs among these files. The classic preparation, in
  // single precision, is the oracle for 2θ, d, q and the mean 2θ error.
  int kinds_seen[5] = {};
  // Files that the classic reader refuses take part as well: for them the two readers are compared
  // by their messages.
  for (const fs::path& f : files_named(GRIDEX_SOURCE_DIR "/tests", "GRIDEX.DAT")) {
    SCOPED_TRACE(f.string());
    const std::string bytes = slurp(f);
    // Reads the same bytes independently of read_peaks, giving either an input or a diagnostic.
    const InputOutcome o = read_input("GRIDEX.DAT", bytes);
    if (!o.input) {  // refused as the classic program refuses it
      EXPECT_EQ(refusal([&] { read_peaks("GRIDEX.DAT", bytes, {}); }), o.diagnostic);
      continue;
    }
    // A new state for each file, so nothing prepared for the previous one can enter the
    // comparison.
    SearchState S;
    PlanLimits lim;
    StringSink listing, summary;
    // Fills S with the reference values compared below. The two sinks only take up the text
    // output, which is not examined.
    prepare_input(*o.input, S, lim, listing, summary);

    const PeakList p = read_peaks("GRIDEX.DAT", bytes, {});
    ASSERT_TRUE(p.classic);
    const RunInput& in = *p.classic;
    // The clamp keeps the index within the five counters whatever the file gives. Values outside 0
    // to 4 are counted at the nearest end.
    ++kinds_seen[std::clamp(in.ITYPE, 0, 4)];
    EXPECT_EQ(in.NRAIES, o.input->NRAIES);
    EXPECT_NEAR(p.wavelength, in.ALAMB, 1e-6);
    EXPECT_TRUE(p.has_errors);
    EXPECT_FALSE(p.has_intensity);
    EXPECT_TRUE(p.notes.empty());
    // Merging would make the list shorter than the file and shift the pairing of lines below, so
    // the counts must agree first.
    ASSERT_EQ(static_cast<int>(p.lines.size()), in.NRAIES);
    double mean_error = 0;
    for (int i = 1; i <= in.NRAIES; ++i) {
      // The arrays of S count from 1 and p.lines from 0, so line i is compared with element i - 1.
      const PeakLine& l = p.lines[static_cast<std::size_t>(i - 1)];
      EXPECT_EQ(l.number, i);
      EXPECT_TRUE(l.searched);  // every line the file gives
      // Tolerances are relative, as the reference is in single precision. The one for q is twice
      // as wide because q = 1/d² doubles a relative error in d.
      EXPECT_NEAR(l.two_theta, S.TH2OBS(i), 2e-6 * S.TH2OBS(i));
      EXPECT_NEAR(l.d, S.DOBS(i), 2e-6 * S.DOBS(i));
      EXPECT_NEAR(l.q, S.QOBS(i), 4e-6 * S.QOBS(i));
      mean_error += l.error_two_theta;
    }
    // The reference holds one mean error for the whole file, whereas the peak list keeps one per
    // line, hence the sum over the lines.
    EXPECT_NEAR(mean_error / in.NRAIES, S.ERR2TH, 1e-5 * S.ERR2TH);
  }
  // Guards the coverage: if the files of one kind were removed, the loop above would still pass
  // without testing that conversion.
  EXPECT_GT(kinds_seen[1], 0);
  EXPECT_GT(kinds_seen[2], 0);
  EXPECT_GT(kinds_seen[3], 0);
  EXPECT_GT(kinds_seen[4] + kinds_seen[0], 0);
}

TEST(ClassicInput, TitleLimitsAndRefusals) {
  // Four heading records and six lines, of which 31.70 and 31.72 lie closer than their error of
  // 0.03. Merging leaves five, just the number a search needs.
  const std::string text =
      "Na Cl Cu Ka1 synthetic pattern\r\n 6 2 1 0 0 0 0\r\n"
      "      7.00      7.00      7.00      0.00    400.00      0.00      0.00\r\n"
      "   1.54060\r\n"
      "   27.3700    0.0300\r\n   31.7000    0.0300\r\n   31.7200    0.0300\r\n"
      "   45.4400    0.0300\r\n   53.8700    0.0300\r\n   56.4800    0.0300\r\n";
  const PeakList p = read_peaks("nacl.dat", text, {});
  ASSERT_TRUE(p.classic);
  EXPECT_EQ(p.title, "Na Cl Cu Ka1 synthetic pattern");
  EXPECT_EQ(p.classic->VMAX, 400.0f);
  EXPECT_EQ(p.classic->ICUB, 1);
  // Exact in double precision, so the wavelength must come from the decimal text and not from a
  // single precision copy.
  EXPECT_EQ(p.wavelength, 1.5406);
  EXPECT_EQ(p.lines[0].two_theta, 27.37);  // the decimal of the file, not the float's value
  // Notes for a classic file speak of records. The four heading records count, so the second and
  // third lines are records 6 and 7.
  EXPECT_EQ(p.notes, std::vector<std::string>{"records 6 and 7 (2theta 31.70 and 31.72) closer "
                                              "than their errors: merged into one line at 31.71"});
  // A refusal of the classic reader, as it gives it.
  const std::string m =
      refusal([&] { read_peaks("nacl.dat", text.substr(0, text.size() - 22), {}); });
  // The 22 bytes cut off are the whole last record: two fields of ten characters plus CR LF. The
  // second record still announces six lines, so record 10 is missing.
  EXPECT_EQ(m,
            "nacl.dat: record 10 (line 6 of 6, 2F10.4) is missing: the file ends after record 9");
}

// ---- Wavelength ----

TEST(Wavelength, NumbersAndAnodeNames) {
  // An anode name stands for its Kα1 line, with or without "Ka1", in either case, with a blank, a
  // hyphen or nothing between, and with a Greek alpha in UTF-8. The literals are split after \xB1
  // because the digit 1 would otherwise be read as part of the escape.
  const struct {
    const char* text;
    double wavelength;
  } cases[] = {
      {"1.5406", 1.5406},
      {" 0.413909 ", 0.413909},
      {"9.99", 9.99},
      {"Cu", 1.5406},
      {"cu ka1", 1.5406},
      {"CU-KA1", 1.5406},
      {"CuK\xCE\xB1"
       "1",
       1.5406},
      {"Co", 1.78897},
      {"mo Ka1", 0.70932},
      {"Cr", 2.28970},
      {"fe", 1.93604},
      {"Ag K\xCE\xB1"
       "1",
       0.55941},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compared exactly: a number must come out as the nearest double to its text, and an anode as
    // exactly the tabulated value.
    EXPECT_EQ(parse_wavelength(c.text), c.wavelength);
  }
  // Numbers outside the range and texts that cannot be read get different messages. "nan" counts
  // as unreadable, not as out of range. "Cu Ka" has its own message, since it could mean either
  // line of the doublet, although "Cu" alone is accepted as Kα1.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"0", "--wavelength: 0 A; a wavelength lies between 0 and 10 A"},
      {"-1.5", "--wavelength: -1.5 A; a wavelength lies between 0 and 10 A"},
      {"10", "--wavelength: 10 A; a wavelength lies between 0 and 10 A"},
      {"Cu Ka",
       "--wavelength: \"Cu Ka\" is the Ka1-Ka2 doublet; give Cu Ka1 (1.5406 A) or a number in A"},
      {"Cu Ka2",
       "--wavelength: cannot read \"Cu Ka2\" as a wavelength: give it in A (0 < lambda < 10) or as "
       "an anode (Cu, Co, Mo, Cr, Fe, Ag; their Ka1 lines)"},
      {"Cu Kb1", "--wavelength: cannot read \"Cu Kb1\""},
      {"Zn", "--wavelength: cannot read \"Zn\""},
      {"1.54 A", "--wavelength: cannot read \"1.54 A\""},
      {"nan", "--wavelength: cannot read \"nan\""},
      {"", "--wavelength: cannot read \"\""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const std::string m = refusal([&] { parse_wavelength(c.text); });
    // Only the beginning is compared, so the shorter entries do not have to repeat the advice that
    // follows. An empty message from a missing refusal fails here too, as substr from position 0
    // is valid on an empty string.
    EXPECT_EQ(m.substr(0, std::string(c.message).size()), c.message);
  }
}

}  // namespace
}  // namespace gridex::index
