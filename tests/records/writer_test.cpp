// Writing records: single fields, the walk of a layout (records, blanks, reversion), and
// the file and console sinks.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "records/writer.hpp"

namespace gridex {
namespace {

using Records = std::vector<std::string>;

Records run(const char* layout, std::vector<Item> items) {
  StringSink sink;
  write(sink, Layout(layout), items);
  return sink.records;
}

struct FieldCase {
  float value;
  int w, d;
  const char* text;
};

TEST(FormatFixed, Fields) {
  const FieldCase cases[] = {
      {-0.5f, 9, 2, "    -0.50"},
      {0.123f, 4, 3, ".123"},
      {0.123f, 5, 3, "0.123"},
      {3.0f, 5, 0, "   3."},
      {1234.5f, 6, 2, "******"},
      {1234.5f, 7, 2, "1234.50"},
      {-1234.5f, 7, 2, "*******"},
      {-0.5f, 4, 2, "-.50"},
      {-0.5f, 3, 2, "***"},
      {0.0f, 6, 2, "  0.00"},
      {0.0f, 3, 2, ".00"},
      {-0.0f, 6, 2, "  0.00"},    // negative zero is no negative value
      {-0.001f, 6, 2, " -0.00"},  // a negative value keeps its sign when it rounds to zero
      {-0.4f, 3, 0, "-0."},
      {0.0f, 1, 0, "."},  // the 0 goes only where a column is free
      {0.04f, 2, 1, ".0"},
      {0.125f, 5, 2, " 0.12"},  // exact ties go to even
      {0.375f, 5, 2, " 0.38"},
      {2.5f, 3, 0, " 2."},
      {9.995f, 5, 2, " 9.99"},  // stored value is 9.99499988...
      {9.996f, 5, 2, "10.00"},
      {1.5406f, 10, 4, "    1.5406"},
      {123456792.0f, 11, 1, "123456792.0"},
      {3.4028235e38f, 40, 0, "340282346638528859811704183484516925440."},
      {1e-10f, 12, 10, "0.0000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " F" + std::to_string(c.w) + "." + std::to_string(c.d));
    EXPECT_EQ(format_fixed(c.value, c.w, c.d), c.text);
  }
}

TEST(FormatExp, Fields) {
  const FieldCase cases[] = {
      {12.34f, 10, 4, "0.1234E+02"},     {-12.34f, 10, 4, "-.1234E+02"},
      {0.0f, 10, 4, "0.0000E+00"},       {-12.34f, 11, 4, "-0.1234E+02"},
      {12.34f, 9, 4, ".1234E+02"},       {-12.34f, 9, 4, "*********"},
      {99995.0f, 10, 4, "0.1000E+06"},   {1.0f, 12, 4, "  0.1000E+01"},
      {0.01f, 12, 4, "  0.1000E-01"},    {3.4028235e38f, 12, 4, "  0.3403E+39"},
      {1e-40f, 12, 4, "  0.1000E-39"},  // denormal
      {1.4e-45f, 12, 2, "    0.14E-44"}, {0.5f, 8, 1, " 0.5E+00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " E" + std::to_string(c.w) + "." + std::to_string(c.d));
    EXPECT_EQ(format_exp(c.value, c.w, c.d), c.text);
  }
}

TEST(FormatInt, Fields) {
  EXPECT_EQ(format_int(1000, 3), "***");
  EXPECT_EQ(format_int(999, 3), "999");
  EXPECT_EQ(format_int(-99, 3), "-99");
  EXPECT_EQ(format_int(-100, 3), "***");
  EXPECT_EQ(format_int(0, 4), "   0");
  EXPECT_EQ(format_int(-2147483647 - 1, 11), "-2147483648");
  EXPECT_EQ(format_int(2147483647, 12), "  2147483647");
}

TEST(FormatNonFinite, FillsWithAsterisks) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(format_fixed(inf, 6, 2), "******");
  EXPECT_EQ(format_fixed(nan, 6, 2), "******");
  EXPECT_EQ(format_exp(-inf, 10, 4), "**********");
}

struct WriteCase {
  const char* layout;
  std::vector<Item> items;
  Records records;
};

TEST(Write, Walk) {
  const WriteCase cases[] = {
      {"I3", {1000}, {"***"}},
      {"F6.2", {1234.5f}, {"******"}},
      {"5X,'B',10X", {}, {"     B"}},
      {"//10X,'A'//", {}, {"", "", "          A", "", ""}},
      {"' ', 16A4",
       {"ABCD", "EF  ", "    ", "  GH", "IJKL", "MNOP", "QRST", "UVWX", "YZ01", "2345", "6789",
        "abcd", "efgh", "ijkl", "mnop", "qr  "},
       {" ABCDEF        GHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqr  "}},
      // An empty layout and a layout of nX alone give one empty record.
      {"", {}, {""}},
      {"20X", {}, {""}},
      {"'a'//'b'", {}, {"a", "", "b"}},
      {"'a'///'b'", {}, {"a", "", "", "b"}},
      // Literals, X and / run up to the first data descriptor without an item.
      {"' ', 10X, 7(3X, I10)", {}, {" "}},
      {"' ', 10X, 7(3X, I10)",
       {1, 2},
       {std::string(14, ' ') + "         1" + std::string(3, ' ') + "         2"}},
      {"'x', I2, 'y'/'z', I2, 'w'/", {1}, {"x 1y", "z"}},
      {"'x', I2, 'y'/'z', I2, 'w'/", {1, 2}, {"x 1y", "z 2w", ""}},
      {"I5", {}, {""}},
      {"'A=', I5, 5X", {3}, {"A=    3"}},
      // Reversion: to the start without groups, to the last outermost group otherwise.
      {"33X, F10.3, 36X, F10.3",
       {1.0f, 2.0f, 3.0f, 4.0f, 5.0f},
       {std::string(33, ' ') + "     1.000" + std::string(36, ' ') + "     2.000",
        std::string(33, ' ') + "     3.000" + std::string(36, ' ') + "     4.000",
        std::string(33, ' ') + "     5.000"}},
      {"I3,2(I2,1X),A1", {1, 2, 3, "x", 4, 5}, {"  1 2  3 x", " 4  5"}},
      {"'h', 2(I1, 2(I2)), 'e'", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {"h1 2 34 5 6e", "7 8 9"}},
      {"'t',(I2,'|'),'e'", {1, 2, 3}, {"t 1|e", " 2|e", " 3|e"}},
      {"I5/", {1, 2}, {"    1", "", "    2", ""}},
      {"(I1,I1)", {1, 2, 3}, {"12", "3"}},
      // Columns after a record longer than a layout position: nothing is overwritten.
      {"'abc', 2X, 'd'", {}, {"abc  d"}},
      // Kinds that do not match their descriptor fill the field with asterisks.
      {"I3, F4.1, A2, E9.2", {1.5f, 7, 3.0f, "x"}, {"******************"}},
      // A: first w characters, or right-justified.
      {"A3, '|', A5, '|'", {"abcdef", "ab"}, {"abc|   ab|"}},
      // A layout with no data descriptor writes once; items it cannot take are not written.
      {"'only'", {1, 2}, {"only"}},
      {"I1, 2('x', 'y')", {1, 2, 3}, {"1xyxy"}},
      // r('text') is no group: reversion goes to the start.
      {"I1, 2('x')", {1, 2}, {"1xx", "2xx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(run(c.layout, c.items), c.records);
  }
}

TEST(Write, LiteralBytesPassThrough) {
  // Code page 437 half blocks, 30 pairs, after 10 columns.
  const Records r = run("' ', 10X, 30('\xDC\xDF')", {});
  ASSERT_EQ(r.size(), 1u);
  std::string band(11, ' ');
  for (int i = 0; i < 30; ++i) band += "\xDC\xDF";
  EXPECT_EQ(r[0], band);
}

TEST(Write, ListOverAnArrayShorterThanItsFormat) {
  // Three values by 3(F9.5, 7X), 3X, F7.3/: the record ends after the last value, and the
  // closing slash is not reached.
  const char* layout = "10X, 'S', 3(F9.5, 7X), 3X, F7.3/";
  EXPECT_EQ(run(layout, {1.0f, 2.0f, 3.0f}),
            Records({"          S  1.00000         2.00000         3.00000"}));
  EXPECT_EQ(run(layout, {1.0f, 2.0f, 3.0f, 90.0f}),
            Records({"          S  1.00000         2.00000         3.00000" + std::string(11, ' ') +
                         "90.000",
                     ""}));
}

TEST(FileSink, WritesCrLfAndStaysFailed) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  FileSink sink(f);
  write(sink, Layout("'a'//I3"), {5});
  EXPECT_FALSE(sink.failed());
  std::rewind(f);
  std::string got;
  for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
  std::fclose(f);
  EXPECT_EQ(got, "a\r\n\r\n  5\r\n");

  // A stream opened for reading refuses writes: the failure sticks.
  std::FILE* ro = std::fopen(GRIDEX_SOURCE_DIR "/CMakeLists.txt", "rb");
  ASSERT_NE(ro, nullptr);
  FileSink bad(ro);
  bad.put("x");
  EXPECT_TRUE(bad.failed());
  std::clearerr(ro);
  bad.put("y");
  EXPECT_TRUE(bad.failed());
  std::fclose(ro);

  FileSink none(nullptr);
  none.put("x");
  EXPECT_TRUE(none.failed());
}

std::string console(bool utf8, const Records& records, bool finish = true) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  ConsoleSink sink(f, utf8);
  for (const auto& r : records) sink.put(r);
  if (finish) sink.finish();
  EXPECT_FALSE(sink.failed());
  std::fflush(f);
  std::rewind(f);
  std::string got;
  for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
  std::fclose(f);
  return got;
}

TEST(ConsoleSink, CarriageControl) {
  EXPECT_EQ(console(false, {" A", " B"}), "A\nB\n");
  EXPECT_EQ(console(false, {" A", "0B"}), "A\n\nB\n");
  EXPECT_EQ(console(false, {"0A"}), "\nA\n");
  EXPECT_EQ(console(false, {" A", "1B"}), "A\n\fB\n");
  EXPECT_EQ(console(false, {" A", "+B"}), "A\rB\n");
  EXPECT_EQ(console(false, {" A", "", " B"}), "A\n\nB\n");
  EXPECT_EQ(console(false, {"", " B"}), "\nB\n");
  EXPECT_EQ(console(false, {"XA", " B"}), "A\nB\n");  // other characters act as ' '
  EXPECT_EQ(console(false, {" A", " B"}, false), "A\nB");
  EXPECT_EQ(console(false, {}), "");
}

TEST(ConsoleSink, BlockCharacters) {
  const Records band = {" \xDC\xDF\xDB|\xB0"};
  EXPECT_EQ(console(false, band), "\xDC\xDF\xDB|\xB0\n");
  EXPECT_EQ(console(true, band), "\u2584\u2580\u2588|\xB0\n");
}

TEST(ConsoleSink, FinishTwiceEndsTheLineOnce) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ConsoleSink sink(f, false);
  sink.put(" x");
  sink.finish();
  sink.finish();
  sink.put(" y");
  sink.finish();
  std::rewind(f);
  std::string got;
  for (int c; (c = std::fgetc(f)) != EOF;) got += static_cast<char>(c);
  std::fclose(f);
  EXPECT_EQ(got, "x\ny\n");
}

}  // namespace
}  // namespace gridex
