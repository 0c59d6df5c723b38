// The run header, compared record for record with the output of an independent
// implementation of the record notation: header/oracle.f, built with gfortran, read each
// header/<case>/GRIDEX.DAT with the input layouts and wrote listing.txt and summary.txt with
// the header layouts (gfortran writes column 1 as an ordinary character, as the files do).

#include <gtest/gtest.h>

#include <string>

#include "control/header.hpp"
#include "control/input.hpp"
#include "control_support.hpp"

namespace gridex {
namespace {

class HeaderOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(HeaderOracle, ListingAndSummaryHeaderMatchRecordForRecord) {
  const std::string dir = std::string(GRIDEX_SOURCE_DIR) + "/tests/control/header/" + GetParam();
  test::Prepared p;
  ASSERT_NO_FATAL_FAILURE(test::prepare(test::slurp(dir + "/GRIDEX.DAT"), p));
  const auto listing = test::records_of(test::slurp(dir + "/listing.txt"));
  const auto summary = test::records_of(test::slurp(dir + "/summary.txt"));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(p.listing.records, listing);
  EXPECT_EQ(p.summary.records, summary);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderOracle,
                         ::testing::Values("theta-beta-defaults", "twotheta-density",
                                           "d-blank-title", "q-beta-given"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string n = param.param;
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

// The points the text fixes in words, checked on their own so that a failure names them.
TEST(Header, FixedPoints) {
  test::Prepared p;
  ASSERT_NO_FATAL_FAILURE(
      test::prepare(test::slurp(std::string(GRIDEX_SOURCE_DIR) +
                                "/tests/control/header/d-blank-title/GRIDEX.DAT"),
                    p));
  const auto& r = p.listing.records;
  ASSERT_GE(r.size(), 20u);
  // A title of 64 blanks: a blank, 26 blanks, a backslash, 66 blanks and a backslash.
  EXPECT_EQ(r[2], " " + std::string(26, ' ') + "\\" + std::string(66, ' ') + "\\");
  // d = 2.5, error 0.01: 2.5000 in columns 35-44 and 0.0100 in columns 81-90.
  const std::string& line3 = r[12];
  ASSERT_EQ(line3.size(), 90u);
  EXPECT_EQ(line3.substr(34, 10), "    2.5000");
  EXPECT_EQ(line3.substr(80, 10), "    0.0100");
  // The warning box closes the listing header, right after the wavelength line.
  EXPECT_EQ(r.back(), std::string(30, ' ') + std::string(60, '*'));
  EXPECT_EQ(r[r.size() - 3],
            std::string(30, ' ') + "**  ATTENTION  : VOS DONNEES SONT-ELLES IRREPROCHABLES ?  **");
  EXPECT_EQ(r[r.size() - 9], std::string(50, ' ') + "LONGUEUR  D ONDE = 1.540600");
}

}  // namespace
}  // namespace gridex
