// The layout parser: the program it builds, reversion points, and malformed layouts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/layout.hpp"

namespace gridex {
namespace {

using Op = Layout::Op;

// A compact picture of a program: one token per descriptor.
std::string shape(const Layout& l) {
  std::string s;
  for (const auto& d : l.program()) {
    // The space goes in before a token, so the result has no trailing blank and an empty program
    // gives "".
    if (!s.empty()) s += ' ';
    switch (d.op) {
      case Op::Literal:
        // Quotes inside the text are not doubled again: 'it''s' in a layout shows here as 'it's'.
        s += "'" + d.text + "'";
        break;
      case Op::Skip:
        s += std::to_string(d.w) + "X";
        break;
      case Op::Slash:
        s += "/";
        break;
      case Op::Int:
        s += "I" + std::to_string(d.w);
        break;
      case Op::Fixed:
        s += "F" + std::to_string(d.w) + "." + std::to_string(d.d);
        break;
      case Op::Exp:
        s += "E" + std::to_string(d.w) + "." + std::to_string(d.d);
        break;
      case Op::Chars:
        s += "A" + std::to_string(d.w);
        break;
      case Op::GroupBegin:
        // Groups stay unexpanded, so w holds the repeat count, 1 for a group written without one.
        s += std::to_string(d.w) + "(";
        break;
      case Op::GroupEnd:
        s += ")";
        break;
    }
  }
  return s;
}

struct ParseCase {
  const char* text;
  const char* shape;
  // Index into program() where reversion resumes: the start of the last outermost group, or 0
  // without groups. In "(I1),(I2)" the second group begins at index 3.
  std::size_t reversion;
  // True once an I, F, E or A descriptor occurs; literals, X and / do not count.
  bool has_data;
};

// Repeated single descriptors and slashes are expanded (3/ gives three), while a repeated lone
// literal folds into one literal and creates no group to revert to.
const ParseCase kParse[] = {
    {"", "", 0, false},
    {"()", "", 0, false},
    {"(7F10.2)", "F10.2 F10.2 F10.2 F10.2 F10.2 F10.2 F10.2", 0, true},
    {" ( 2I5 ) ", "I5 I5", 0, true},
    {"'it''s', 'a\"b', \"q\"\"\"", "'it's' 'a\"b' 'q\"'", 0, false},
    {"3('ab')", "'ababab'", 0, false},
    {"I1, 3 ( 'ab' ), 2('a', 'b')", "I1 'ababab' 2( 'a' 'b' )", 2, true},
    {"I1, 3('ab')", "I1 'ababab'", 0, true},
    {"2X, X, 3x", "2X 1X 3X", 0, false},
    {"//10X,'A'//", "/ / 10X 'A' / /", 0, false},
    {"'a'/'b' 3/ 'c'", "'a' / 'b' / / / 'c'", 0, false},
    {"I3/,F5.1,/A2", "I3 / F5.1 / A2", 0, true},
    {"f 1 0 . 2 , e12.4, a4, i2", "F10.2 E12.4 A4 I2", 0, true},
    {"' ', 10X, 7(3X, I10)", "' ' 10X 7( 3X I10 )", 2, true},
    {"I2, 2(I3, 3(A1)), 'x', (F4.1)", "I2 2( I3 3( A1 ) ) 'x' 1( F4.1 )", 8, true},
    {"(2(I1), 'z')", "2( I1 ) 'z'", 0, true},
    {"'(not a group)', I1", "'(not a group)' I1", 0, true},
    {"(I1),(I2)", "1( I1 ) 1( I2 )", 3, true},
};

TEST(Layout, Parses) {
  for (const auto& c : kParse) {
    SCOPED_TRACE(c.text);
    const Layout l(c.text);
    EXPECT_EQ(shape(l), c.shape);
    EXPECT_EQ(l.reversion_point(), c.reversion);
    EXPECT_EQ(l.has_data(), c.has_data);
    // The text is kept as given, blanks and outer parentheses included.
    EXPECT_EQ(l.text(), c.text);
  }
}

// The groups nest so that a parser pairing the wrong parentheses is caught: the partners are 1
// with 7 and 3 with 5.
TEST(Layout, GroupPartnersPointAtEachOther) {
  const Layout l("I1, 2(I2, 3(I3), I4), I5");
  const auto& p = l.program();
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].op == Op::GroupBegin) {
      const auto end = static_cast<std::size_t>(p[i].partner);
      // Must stop the test before p[end] is read; a negative partner, cast to size_t, also fails
      // here.
      ASSERT_LT(end, p.size());
      EXPECT_EQ(p[end].op, Op::GroupEnd);
      EXPECT_EQ(static_cast<std::size_t>(p[end].partner), i);
    }
  }
}

// Zero counts and widths are refused, and so is a missing comma between data descriptors, though a
// slash needs none around it.
TEST(Layout, RejectsMalformedText) {
  const char* const bad[] = {
      "I",       "F10",   "F10.",   "E10.0",  "I5.2", "I0",           "0I5",     "0(I5)", "Q5",
      "I5 F5.1", "I5,",   ",I5",    "I5,,I6", "'abc", "(I5",          "I5)",     "2()",   "3",
      "2(I5",    "(I5))", "I5 'a'", "T10",    "A",    "99999999999X", "P1,F5.1", "I5:I4",
  };
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    // The braces matter: Layout(t) as a statement would declare a variable t instead of parsing
    // the text.
    EXPECT_THROW(Layout{t}, LayoutError);
  }
}

TEST(Layout, ErrorNamesTheLayoutAndColumn) {
  try {
    const Layout l("I5, F10");
    FAIL() << "no error";
  } catch (const LayoutError& e) {
    // Columns count from 1; the text has 7 characters, so column 8 is just past its end.
    EXPECT_STREQ(e.what(), "layout \"I5, F10\": '.' expected at column 8");
  }
}

}  // namespace
}  // namespace gridex
