// The preparation of the input: conversions of the four kinds of line value, constants,
// search limits, density data; what the checks let through.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "control/input.hpp"
#include "control_support.hpp"

namespace gridex {
namespace {

using test::InputText;
using test::Prepared;

TEST(PrepareInput, QOf400UnitsAndDOf5AngstromTruncateTo3999999) {
  // Q = 0.04 is stored as the float just below it; ECHEL·QOBS is formed wide and truncated.
  InputText q;
  q.ITYPE = 4;
  q.lines = {{400, 1}, {500, 1}, {600, 1}, {700, 1}, {800, 1}};
  InputText d;
  d.ITYPE = 3;
  for (const InputText* input : {&q, &d}) {
    SCOPED_TRACE(input->ITYPE);
    Prepared p;
    ASSERT_NO_FATAL_FAILURE(test::prepare(input->text(), p));
    EXPECT_EQ(p.S.QOBS(1), 0.04f);
    EXPECT_LT(double(p.S.QOBS(1)), 0.04);
    EXPECT_EQ(p.S.IQOBS(1), 3999999);
    EXPECT_EQ(p.S.DOBS(1), 5.0f);
  }
}

TEST(PrepareInput, AnyOtherKindIsQ) {
  for (const int itype : {0, 4, 7, -1, 99}) {
    SCOPED_TRACE(itype);
    InputText s;
    s.ITYPE = itype;
    s.lines = {{400, 1}, {625, 1}, {1111.1111, 1}, {1600, 1}, {2500, 1}};
    Prepared p;
    ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
    EXPECT_EQ(p.S.DOBS(1), 5.0f);
    EXPECT_EQ(p.S.DOBS(2), 4.0f);
    EXPECT_EQ(p.S.DOBS(5), 2.0f);
    // The Q echo heading of the listing.
    EXPECT_EQ(p.listing.records[7],
              std::string(35, ' ') + "Q-UNITES" + std::string(41, ' ') + "ERREUR");
  }
}

TEST(PrepareInput, ThetaAndTwoThetaGiveTheSameLines) {
  // The same lines as θ with half the value and half the error: halving is exact in float,
  // and both conversions then meet the same roundings.
  InputText two;
  two.ITYPE = 2;
  two.lines = {{27.37, 0.025}, {31.69, 0.025}, {45.44, 0.03}, {53.87, 0.025}, {56.48, 0.02}};
  InputText one = two;
  one.ITYPE = 1;
  for (auto& [x, e] : one.lines) {
    x /= 2;
    e /= 2;
  }
  Prepared a, b;
  ASSERT_NO_FATAL_FAILURE(test::prepare(two.text(), a));
  ASSERT_NO_FATAL_FAILURE(test::prepare(one.text(), b));
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.S.DOBS(i), b.S.DOBS(i));
    EXPECT_EQ(a.S.ERRD(i), b.S.ERRD(i));
    EXPECT_EQ(a.S.QOBS(i), b.S.QOBS(i));
    EXPECT_EQ(a.S.ERRQ(i), b.S.ERRQ(i));
    EXPECT_EQ(a.S.TH2OBS(i), b.S.TH2OBS(i));
    EXPECT_EQ(a.S.IQOBS(i), b.S.IQOBS(i));
    EXPECT_EQ(a.S.IERRQ(i), b.S.IERRQ(i));
  }
  EXPECT_EQ(a.S.ERR2TH, b.S.ERR2TH);
  // The mean 2θ error of errors 0.025, 0.025, 0.03, 0.025, 0.02.
  EXPECT_NEAR(a.S.ERR2TH, 0.025f, 1e-7f);
  // 2θ = 27.37° with λ = 1.5406 Å: d = λ / (2 sin 13.685°).
  EXPECT_NEAR(a.S.DOBS(1), 1.5406 / (2 * std::sin(13.685 * M_PI / 180)), 2e-6);
}

TEST(PrepareInput, DAndQGiveTheSame2ThetaError) {
  // A d line and the same line as Q = 1e4/d² with error 2·1e4·Δd/d³.
  InputText d;
  d.ITYPE = 3;
  d.lines = {
      {4.6623, 0.0061}, {4.0334, 0.0045}, {3.0518, 0.0026}, {2.8528, 0.0022}, {2.5518, 0.0018}};
  InputText q = d;
  q.ITYPE = 0;
  for (auto& [x, e] : q.lines) {
    const double dd = x, de = e;
    x = 1e4 / (dd * dd);
    e = 2e4 * de / (dd * dd * dd);
  }
  Prepared a, b;
  ASSERT_NO_FATAL_FAILURE(test::prepare(d.text(), a));
  ASSERT_NO_FATAL_FAILURE(test::prepare(q.text(), b));
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    // The Q file holds 4 decimals of the values: agreement to that precision.
    EXPECT_NEAR(a.S.DOBS(i), b.S.DOBS(i), 1e-5);
    EXPECT_NEAR(a.S.TH2OBS(i), b.S.TH2OBS(i), 1e-4);
    EXPECT_NEAR(a.S.ERRQ(i) / b.S.ERRQ(i), 1.0, 1e-3);
  }
  EXPECT_NEAR(a.S.ERR2TH / b.S.ERR2TH, 1.0, 1e-3);
  // The 2θ error of a d line: 2·tanθ·Δd/d in radians, here for the mean.
  double sum = 0;
  for (const auto& [x, e] : d.lines) {
    const double theta = std::asin(0.7703 / x);
    sum += 2 * std::tan(theta) * e / x * 180 / M_PI;
  }
  EXPECT_NEAR(a.S.ERR2TH, sum / 5, 1e-6);
}

TEST(PrepareInput, DLineOfOneWavelengthIsAt60Degrees) {
  InputText s;
  s.ITYPE = 3;
  s.lines = {{1.5406, 0.001}, {1.4, 0.001}, {1.3, 0.001}, {1.2, 0.001}, {1.1, 0.001}};
  Prepared p;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
  EXPECT_FLOAT_EQ(p.S.TH2OBS(1), 60.0f);
}

TEST(PrepareInput, ConstantsStepsAndCeiling) {
  InputText s;
  s.VMAX = 1234.5;
  Prepared p;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
  EXPECT_EQ(p.S.PAS0, 0.5f);
  EXPECT_EQ(p.S.PAS1, 0.25f);
  EXPECT_EQ(p.S.PAS2, 0.125f);
  EXPECT_EQ(p.S.PAS3, 0.0625f);
  EXPECT_EQ(p.S.PAS4, 0.03125f);
  EXPECT_EQ(p.S.PAS5, 0.015625f);
  EXPECT_EQ(p.S.PAS6, 0.0078125f);
  EXPECT_EQ(p.S.ECHEL, 1.0e8f);
  EXPECT_EQ(p.S.ALAMB2, 0.7703f);
  const float pi = 4.0f * std::atan(1.0f);
  EXPECT_EQ(p.S.DEGRAD, static_cast<float>(double(pi) / 180.0));
  EXPECT_EQ(p.S.RADDEG, static_cast<float>(180.0 / double(pi)));
  EXPECT_EQ(p.S.VOLSOL, 1234.5f);
  EXPECT_EQ(p.lim.VSAUV, 1234.5f);
  EXPECT_EQ(p.S.NRAIES, 5);
  EXPECT_EQ(p.S.KDENS, 1);
  EXPECT_EQ(p.lim.CMIN, 2.5f);
  // IERRQ by truncation of the wide product: d = 5 ± 0.01 gives ΔQ = 1.6e-4.
  EXPECT_EQ(p.S.IERRQ(1), static_cast<int>(1e8 * double(p.S.ERRQ(1))));
  EXPECT_NEAR(p.S.ERRQ(1), 2 * 0.01 / 125, 1e-9);
}

TEST(PrepareInput, SecondOrderTestTakesBMinFromLine3) {
  struct Case {
    double d1;
    int line;  // the line BMIN comes from
  };
  // d1/d2 = 2.0004 is within 0.0005 of 2, 2.0006 is not.
  for (const Case c : {Case{4.0008, 3}, Case{4.0012, 2}, Case{3.9992, 3}, Case{3.9988, 2}}) {
    SCOPED_TRACE(c.d1);
    InputText s;
    s.lines = {{c.d1, 0.002}, {2.0, 0.003}, {1.9, 0.004}, {1.8, 0.005}, {1.7, 0.006}};
    Prepared p;
    ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
    const int j = c.line;
    EXPECT_EQ(p.lim.BMIN, static_cast<float>(double(p.S.DOBS(j)) - double(p.S.ERRD(j))));
    EXPECT_EQ(p.lim.AMIN, static_cast<float>(double(p.S.DOBS(1)) - double(p.S.ERRD(1))));
  }
}

TEST(PrepareInput, CoarseStepCountsTruncateTowardZero) {
  // AMIN = 5 - 0.1 = 4.9 and BMIN = 4 - 0.1; NA = int((AMAX - AMIN)/0.5 + 1).
  struct Case {
    double AMAX;
    int NA;
  };
  for (const Case c : {Case{4.5, 0}, Case{4.0, 0}, Case{3.0, -2}, Case{7.0, 5}, Case{4.9, 1}}) {
    SCOPED_TRACE(c.AMAX);
    InputText s;
    s.AMAX = c.AMAX;
    s.BMAX = 6.0;
    s.CMAX = 2.0;
    s.lines = {{5.0, 0.1}, {4.0, 0.1}, {3.0, 0.1}, {2.5, 0.1}, {2.0, 0.1}};
    Prepared p;
    ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
    EXPECT_EQ(p.lim.NA, c.NA);
    EXPECT_EQ(p.lim.NB, 5);  // (6 - 3.9)/0.5 + 1 = 5.2
    EXPECT_EQ(p.lim.NC, 0);  // (2 - 2.5)/0.5 + 1 = 0
  }
}

TEST(PrepareInput, BetaDefaultsOnlyWithTheMonoclinicSearch) {
  InputText s;
  s.IMONO = 1;
  Prepared with;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), with));
  EXPECT_EQ(with.lim.BETMIN, 90.0f);
  EXPECT_EQ(with.lim.BETMAX, 130.0f);
  s.IMONO = 0;
  Prepared without;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), without));
  EXPECT_EQ(without.lim.BETMIN, 0.0f);
  EXPECT_EQ(without.lim.BETMAX, 0.0f);
}

TEST(PrepareInput, MonoclinicRecomputation) {
  InputText s;
  s.IMONO = 1;
  s.AMAX = 9;
  s.BMAX = 8;
  s.BETMIN = 95;
  s.BETMAX = 120;
  Prepared p;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
  const INTEGER NC = p.lim.NC;
  prepare_monoclinic(p.in, p.S, p.lim);
  // BMIN = 4 - 0.01 = 3.99: NA = int((9 - 3.99)/0.5 + 1) = 11; NB = int((8 - 2.5)/0.5 + 1) = 12.
  EXPECT_EQ(p.lim.NA, 11);
  EXPECT_EQ(p.lim.NB, 12);
  EXPECT_EQ(p.lim.NC, NC);
  EXPECT_EQ(p.lim.BETMIN, static_cast<float>(95.0 * double(p.S.DEGRAD)));
  EXPECT_EQ(p.lim.BETMAX, static_cast<float>(120.0 * double(p.S.DEGRAD)));
}

TEST(PrepareInput, DensityData) {
  InputText s;
  s.POIDS = 60.2253;  // VMOLEC = 100 Å³
  s.DENS = 1.0;
  s.EDENS = 0.1;
  Prepared p;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), p));
  EXPECT_EQ(p.S.KDENS, 2);
  EXPECT_NEAR(p.S.VMOLEC, 100.0f, 1e-4f);
  EXPECT_NEAR(p.lim.V1MAX, 100.0 / 0.9, 1e-3);
  EXPECT_NEAR(p.lim.V1MIN, 100.0 / 1.1, 1e-3);
  bool density_line = false;
  for (const auto& r : p.listing.records) density_line |= r.find("POIDS MOLECULAIRE") != r.npos;
  EXPECT_TRUE(density_line);

  // An error of zero switches the density data off: fixed ranges, no density line.
  s.EDENS = 0;
  Prepared off;
  ASSERT_NO_FATAL_FAILURE(test::prepare(s.text(), off));
  EXPECT_EQ(off.S.KDENS, 1);
  for (const auto& r : off.listing.records) EXPECT_EQ(r.find("POIDS MOLECULAIRE"), r.npos);
}

TEST(ReadInput, ValidEdgesAreKept) {
  // What the checks must let through: five lines, equal neighbouring d, a field without a
  // point (implied decimals), a short record, β limits reversed or at 90, an upper β limit
  // below the lower.
  struct Case {
    const char* what;
    std::string text;
  };
  InputText equal;
  equal.lines = {{5.0, 0.01}, {4.0, 0.01}, {4.0, 0.01}, {2.5, 0.01}, {2.0, 0.01}};
  InputText reversed;
  reversed.IMONO = 1;
  reversed.BETMIN = 120;
  reversed.BETMAX = 95;
  InputText at90;
  at90.ICUB = 0;
  at90.BETMIN = 90;
  at90.BETMAX = 179.99;
  const Case cases[] = {
      {"equal d", equal.text()},
      {"beta reversed", reversed.text()},
      {"no system, beta given", at90.text()},
      {"implied decimals, short records",
       test::data_file({"t", " 5 3 1", "      1000      1000      1000         0     40000",
                        "    154060", "     50000       100", "     40000       100",
                        "     30000       100", "     25000       100", "     20000       100"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InputOutcome o = read_input("GRIDEX.DAT", c.text);
    EXPECT_TRUE(o.input.has_value()) << o.diagnostic;
  }
  const InputOutcome o = read_input("GRIDEX.DAT", cases[3].text);
  ASSERT_TRUE(o.input);
  EXPECT_EQ(o.input->AMAX, 10.0f);
  EXPECT_EQ(o.input->VMAX, 400.0f);
  EXPECT_EQ(o.input->ALAMB, 1.5406f);
  EXPECT_EQ(o.input->XOBS(1), 5.0f);
  EXPECT_EQ(o.input->XERR(1), 0.01f);
  EXPECT_EQ(o.input->ICUB, 1);
  EXPECT_EQ(o.input->IMONO, 0);
  EXPECT_EQ(o.input->TITRE, "t" + std::string(63, ' '));
}

// Every bundled problem goes through the checks and the preparation, with the lines in the
// order the searches rely on.
TEST(PrepareInput, BundledProblems) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GRIDEX_DATA_DIR)) {
    const auto file = entry.path() / "GRIDEX.DAT";
    if (!std::filesystem::exists(file)) continue;
    SCOPED_TRACE(file.string());
    ++seen;
    Prepared p;
    ASSERT_NO_FATAL_FAILURE(test::prepare(test::slurp(file.string()), p));
    EXPECT_EQ(p.listing.records.front(), "1");
    EXPECT_EQ(p.listing.records.back(), std::string(30, ' ') + std::string(60, '*'));
    EXPECT_EQ(p.summary.records.size(), 6u);
    for (int i = 1; i <= p.S.NRAIES; ++i) {
      EXPECT_GT(p.S.ERRD(i), 0.0f);
      EXPECT_GT(p.S.IERRQ(i), 0);
      EXPECT_EQ(p.S.IQOBS(i), static_cast<int>(1e8 * double(p.S.QOBS(i))));
      if (i > 1) {
        EXPECT_LE(p.S.DOBS(i), p.S.DOBS(i - 1));
      }
      if (p.in.ITYPE == 2) {
        EXPECT_EQ(p.S.TH2OBS(i), p.in.XOBS(i));
      }
    }
  }
  EXPECT_GE(seen, 10);
}

}  // namespace
}  // namespace gridex
