// COMPRESS, the banner, and the choice of UTF-8 on the console.

#include <gtest/gtest.h>

#include <string>

#include "control/banner.hpp"
#include "records/writer.hpp"

namespace gridex {
namespace {

std::string padded(std::string s, std::size_t n = 44) {
  s.resize(n, ' ');
  return s;
}

TEST(COMPRESS, RemovesEveryBlankAndPadsAtTheEnd) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {padded("  my sample.gri"), padded("mysample.gri")},
      {padded("abc.gri"), padded("abc.gri")},
      {padded(""), padded("")},
      {padded(" a b  c d "), padded("abcd")},
      {std::string(40, 'x') + ".gri", std::string(40, 'x') + ".gri"},  // 44 characters
      {padded("a\tb c"), padded("a\tbc")},  // only the space character is a blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string name = c.in;
    COMPRESS(name);
    EXPECT_EQ(name, c.out);
    EXPECT_EQ(name.size(), c.in.size());
  }
}

TEST(VIN, BannerRecords) {
  StringSink console;
  std::string name = "  my sample";
  name.resize(40, ' ');
  VIN(console, name);
  const auto& r = console.records;
  ASSERT_EQ(r.size(), 14u);

  // The band: ' ', 10X, 30('▄▀') beginning with the lower half block (220).
  std::string band(11, ' ');
  for (int i = 0; i < 30; ++i) band += "\xDC\xDF";
  EXPECT_EQ(r[0], band);
  EXPECT_EQ(r[13], band);
  EXPECT_EQ(r[1], "");
  EXPECT_EQ(r[2], "");
  // Five picture records: 10X and 59 characters of blanks and the three block characters, and
  // every one of the three is used.
  std::string used;
  for (int i = 3; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(r[i].size(), 69u);
    EXPECT_EQ(r[i].substr(0, 10), std::string(10, ' '));
    for (const char c : r[i].substr(10)) {
      EXPECT_TRUE(c == ' ' || c == '\xDB' || c == '\xDC' || c == '\xDF') << int(c);
      if (c != ' ' && used.find(c) == std::string::npos) used += c;
    }
  }
  EXPECT_EQ(used.size(), 3u);
  EXPECT_EQ(r[8], std::string(69, ' '));
  EXPECT_EQ(r[9], std::string(69, ' '));
  EXPECT_EQ(r[10], "");
  EXPECT_EQ(r[11], std::string(10, ' ') + "       problem name: " + name);
  EXPECT_EQ(r[12], "");
}

TEST(VIN, ConsoleShowsBlocksAsUtf8OrAsTheyAre) {
  // Through the console sink: column 1 is carriage control and not shown.
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8);
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* mem = open_memstream(&buf, &size);
    ASSERT_NE(mem, nullptr);
    {
      ConsoleSink console(mem, utf8);
      VIN(console, std::string(40, ' '));
      console.finish();
    }
    std::fclose(mem);
    const std::string out(buf, size);
    std::free(buf);
    const std::string pair = utf8 ? "\xE2\x96\x84\xE2\x96\x80" : "\xDC\xDF";
    std::string band(10, ' ');
    for (int i = 0; i < 30; ++i) band += pair;
    EXPECT_EQ(out.substr(0, band.size() + 1), band + "\n");
    EXPECT_EQ(out.find('\xDB') == std::string::npos, utf8);
  }
}

TEST(ConsoleIsUtf8, FirstSetVariableDecides) {
  struct Case {
    const char *all, *ctype, *lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "C", false},
      {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL first
      {"", "fr_FR.Utf-8", "C", true},        // an empty variable counts as unset
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {"C.UTF8", "C", "C", true},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + "/" + (c.ctype ? c.ctype : "-") + "/" +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(console_is_utf8(c.all, c.ctype, c.lang), c.utf8);
  }
}

}  // namespace
}  // namespace gridex
