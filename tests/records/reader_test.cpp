// Reading records: numeric fields, the walk over records, end of file and bad fields, and
// the round trip through the writer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/reader.hpp"
#include "records/writer.hpp"

namespace gridex {
namespace {

struct RealCase {
  const char* field;
  int d;
  float value;
};

TEST(ReadRealField, Values) {
  const RealCase cases[] = {
      {"12345", 2, 123.45f},
      {"123", 4, 0.0123f},
      {"1234", 2, 12.34f},
      {"1234.", 2, 1234.0f},
      {"    1.5406", 4, 1.5406f},
      {"", 4, 0.0f},
      {"          ", 2, 0.0f},
      {" 1 2 . 5 ", 3, 12.5f},
      {"-1.5", 0, -1.5f},
      {"+.5", 0, 0.5f},
      {"5.", 3, 5.0f},
      {"1.5E2", 1, 150.0f},
      {"1.5e-2", 1, 0.015f},
      {"1.5D2", 1, 150.0f},
      {"1.5d+2", 1, 150.0f},
      {"1.5+3", 1, 1500.0f},
      {"1.5-3", 1, 0.0015f},
      {"15E2", 1, 150.0f},  // no point: the d digits still apply before the exponent
      {"1 5 E 2", 1, 150.0f},
      {"00000000000000000000001", 0, 1.0f},
      {"0.1", 4, 0.1f},  // correctly rounded
      {"16777217", 0, 16777216.0f},
      {"16777219", 0, 16777220.0f},
      {"3.4028235E38", 0, 3.4028235e38f},
      {"1E-40", 0, 1e-40f},  // denormal
      {"1E-60", 0, 0.0f},    // below the smallest denormal
      {"0E99999", 0, 0.0f},
      {"1E-99999999999999", 0, 0.0f},
      {"123456789012345678901234567890E-30", 0, 0.12345679f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.field + "\" d=" + std::to_string(c.d));
    float v = -7.0f;
    ASSERT_TRUE(read_real_field(c.field, c.d, v));
    EXPECT_EQ(v, c.value);
  }
  float v = 0.0f;
  ASSERT_TRUE(read_real_field("-0", 0, v));
  EXPECT_TRUE(std::signbit(v));
}

TEST(ReadRealField, Refused) {
  const char* const bad[] = {
      "1.5x", "1..5", "1.5.",  "--1",  "+-1",          "1.5E",         "1.5E+",  "1.5-",
      "E5",   ".",    "-",     "+",    "1,5",          "1.5Q2",        "0x10",   "inf",
      "nan",  "1\t2", "1\xB5", "1E99", "3.4028236E38", "1E2147483648", "-1.E39", "1E41",
  };
  for (const char* f : bad) {
    SCOPED_TRACE(f);
    float v = 42.0f;
    EXPECT_FALSE(read_real_field(f, 2, v));
    EXPECT_EQ(v, 42.0f);  // untouched
  }
  float v = 0.0f;
  EXPECT_FALSE(read_real_field(std::string_view("1\0", 2), 0, v));  // NUL inside the field
}

TEST(ReadIntField, Values) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"", 0},
      {"   ", 0},
      {"4 ", 4},
      {" 1 2", 12},
      {"-5", -5},
      {"+5", 5},
      {"- 5", -5},
      {"0007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [f, want] : cases) {
    SCOPED_TRACE(f);
    std::int32_t v = -1;
    ASSERT_TRUE(read_int_field(f, v));
    EXPECT_EQ(v, want);
  }
  const char* const bad[] = {
      "1.", "1E2", "x", "-", "+", "1-", "2147483648", "-2147483649", "99999999999999999999"};
  for (const char* f : bad) {
    SCOPED_TRACE(f);
    std::int32_t v = 42;
    EXPECT_FALSE(read_int_field(f, v));
    EXPECT_EQ(v, 42);
  }
}

TEST(RecordReader, ShortRecordsReadAsBlanks) {
  RecordReader r("4 1\r\n1.5406\r\n");
  std::int32_t n[7] = {9, 9, 9, 9, 9, 9, 9};
  const Layout i7("(7I2)");
  const ReadOutcome a = r.read(i7, {&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6]});
  EXPECT_EQ(a.status, ReadStatus::Done);
  EXPECT_EQ(a.record, 1);
  EXPECT_EQ(std::vector<std::int32_t>(n, n + 7), (std::vector<std::int32_t>{4, 1, 0, 0, 0, 0, 0}));

  float x[4] = {9, 9, 9, 9};
  static const Layout f4("(4F10.5)");
  EXPECT_EQ(r.read(f4, {&x[0], &x[1], &x[2], &x[3]}).status, ReadStatus::Done);
  EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{1.5406f, 0, 0, 0}));
  EXPECT_EQ(r.records_read(), 2);

  const ReadOutcome e = r.read(f4, {&x[0]});
  EXPECT_EQ(e.status, ReadStatus::EndOfFile);
  EXPECT_EQ(e.record, 3);
}

TEST(RecordReader, RecordEnds) {
  // CR LF, LF alone, a final record without terminator; a lone CR is a character.
  RecordReader r("ab\r\ncd\n\r\nx\ry\nlast");
  const Layout a4("A4");
  std::string s;
  std::vector<std::string> got;
  while (r.read(a4, {&s}).status == ReadStatus::Done) got.push_back(s);
  EXPECT_EQ(got, (std::vector<std::string>{"ab  ", "cd  ", "    ", "x\ry ", "last"}));
  EXPECT_EQ(r.records_read(), 5);

  RecordReader empty("");
  EXPECT_EQ(empty.read(a4, {&s}).status, ReadStatus::EndOfFile);
  RecordReader one_lf("\n");
  EXPECT_EQ(one_lf.read(a4, {&s}).status, ReadStatus::Done);
  EXPECT_EQ(one_lf.read(a4, {&s}).status, ReadStatus::EndOfFile);
}

TEST(RecordReader, WalksLikeTheWriter) {
  // (2F10.4) with N pairs takes one pair from each of N records by reversion.
  RecordReader r(
      "    1.0000    0.0100\r\n    2.0000    0.0200\r\n    3.0000    0.0300\r\nrest\r\n");
  float v[6];
  static const Layout pair("(2F10.4)");
  EXPECT_EQ(r.read(pair, {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]}).status, ReadStatus::Done);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{1, 0.01f, 2, 0.02f, 3, 0.03f}));
  EXPECT_EQ(r.records_read(), 3);

  // '/' skips the rest of a record, nX skips columns, A keeps bytes as they are.
  RecordReader s(std::string("head\xDB\0x 99\r\nskipped\r\n12345678\r\n", 30));
  std::string name;
  std::int32_t i = 0, j = 0;
  EXPECT_EQ(s.read(Layout("A6, 2X, I2, //, 3X, I2"), {&name, &i, &j}).status, ReadStatus::Done);
  EXPECT_EQ(name, std::string("head\xDB\0", 6));
  EXPECT_EQ(i, 99);
  EXPECT_EQ(j, 45);

  // On reading, a literal skips its columns and Ew.d reads like Fw.d.
  RecordReader lit("A= 12 1.5E3\n");
  float e = 0;
  EXPECT_EQ(lit.read(Layout("'A=', I3, E6.1"), {&i, &e}).status, ReadStatus::Done);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(e, 1500.0f);

  // A read with no targets consumes one record; a slash needs the next one.
  RecordReader t("a\nb\nc\n");
  EXPECT_EQ(t.read(Layout("I5"), {}).status, ReadStatus::Done);
  EXPECT_EQ(t.records_read(), 1);
  EXPECT_EQ(t.read(Layout("/"), {}).status, ReadStatus::Done);
  EXPECT_EQ(t.records_read(), 3);
  RecordReader u("   12\n");
  const ReadOutcome o = u.read(Layout("I5/"), {&i});
  EXPECT_EQ(o.status, ReadStatus::EndOfFile);
  EXPECT_EQ(o.record, 2);
  EXPECT_EQ(i, 12);
}

TEST(RecordReader, BadFieldSaysWhereAndWhat) {
  RecordReader r("    1.5406    0.0002\r\n    1.5x06    0.0002\r\n");
  float a = 0, b = 0;
  static const Layout pair("2F10.4");
  EXPECT_EQ(r.read(pair, {&a, &b}).status, ReadStatus::Done);
  a = -1;
  const ReadOutcome o = r.read(pair, {&a, &b});
  EXPECT_EQ(o.status, ReadStatus::BadField);
  EXPECT_EQ(o.record, 2);
  EXPECT_EQ(o.first_column, 1);
  EXPECT_EQ(o.last_column, 10);
  EXPECT_EQ(o.descriptor, "F10.4");
  EXPECT_EQ(o.field, "    1.5x06");
  EXPECT_EQ(o.reason, "not a number");
  EXPECT_EQ(a, -1.0f);

  RecordReader big(" 1 2 3\n1E99\n");
  std::int32_t i[3] = {0, 0, 0};
  const ReadOutcome p = big.read(Layout("3I2, I5"), {&i[0], &i[1], &i[2]});
  EXPECT_EQ(p.status, ReadStatus::Done);
  const ReadOutcome q = big.read(Layout("F6.0"), {&a});
  EXPECT_EQ(q.status, ReadStatus::BadField);
  EXPECT_EQ(q.reason, "out of range");
  EXPECT_EQ(q.field, "1E99");  // the field as it stands: the record ends inside it
  EXPECT_EQ(q.first_column, 1);
  EXPECT_EQ(q.last_column, 6);

  RecordReader ints("  12 99999999999\n");
  std::int32_t k = 0, m = 0;
  const ReadOutcome s = ints.read(Layout("I4, I12"), {&k, &m});
  EXPECT_EQ(s.status, ReadStatus::BadField);
  EXPECT_EQ(k, 12);
  EXPECT_EQ(s.descriptor, "I12");
  EXPECT_EQ(s.first_column, 5);
  EXPECT_EQ(s.last_column, 16);
  EXPECT_EQ(s.reason, "out of range");
}

TEST(RecordReader, LongRecords) {
  // A record of three megabytes with one field at its end.
  std::string rec(3'000'000, ' ');
  rec += "  -42";
  RecordReader r(rec + "\r\n" + rec);
  std::int32_t v = 0;
  std::string all;
  static const Layout far("3000000X, I5");
  EXPECT_EQ(r.read(far, {&v}).status, ReadStatus::Done);
  EXPECT_EQ(v, -42);
  EXPECT_EQ(r.read(Layout("A3000005"), {&all}).status, ReadStatus::Done);
  EXPECT_EQ(all, rec);
}

// Writing Fw.d then reading it back with the same descriptor gives the value rounded to d
// places, i.e. the decimal the field shows, correctly rounded to a REAL.
TEST(RoundTrip, FixedFields) {
  std::mt19937 gen(20240611u);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exp10(-6, 7), digits(0, 7);
  for (int n = 0; n < 20000; ++n) {
    const int d = digits(gen);
    const float x = mant(gen) * std::pow(10.0f, static_cast<float>(exp10(gen)));
    const int w = 16;
    const std::string text = format_fixed(x, w, d);
    ASSERT_EQ(text.size(), 16u);
    if (text[0] == '*') continue;
    float back = 0;
    ASSERT_TRUE(read_real_field(text, d, back)) << text;
    const float shown = std::strtof(text.c_str(), nullptr);
    EXPECT_EQ(back, shown) << text;
    // Reading without the point gives the same value by the implied fraction.
    std::string no_point = text;
    no_point.erase(no_point.find('.'), 1);
    float implied = 0;
    ASSERT_TRUE(read_real_field(no_point, d, implied)) << no_point;
    EXPECT_EQ(implied, back) << no_point;
    // The field is within half a unit of its last place of the stored value.
    EXPECT_LE(std::fabs(static_cast<double>(back) - static_cast<double>(x)),
              0.5 * std::pow(10.0, -d) + std::fabs(static_cast<double>(x)) * 1e-7)
        << text;
  }
}

TEST(RoundTrip, WriteThenRead) {
  StringSink sink;
  const std::vector<float> v = {1.5406f, -0.25f, 123.456f, 0.0f, -99.9999f, 7.0f};
  static const Layout layout("' ', 33X, F10.4, 36X, F10.4");
  write(sink, layout, {v[0], v[1], v[2], v[3], v[4], v[5]});
  std::string text;
  for (const auto& r : sink.records) text += r + "\r\n";
  RecordReader reader(text);
  float back[6];
  EXPECT_EQ(
      reader.read(layout, {&back[0], &back[1], &back[2], &back[3], &back[4], &back[5]}).status,
      ReadStatus::Done);
  EXPECT_EQ(std::vector<float>(back, back + 6),
            (std::vector<float>{1.5406f, -0.25f, 123.456f, 0.0f, -99.9999f, 7.0f}));
}

}  // namespace
}  // namespace gridex
