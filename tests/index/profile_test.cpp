// Profiles: each reader on a small file of its format, the profile/peak-list decision, hostile
// profiles, and the peak search against simulated peaks of known position (the fit's errors
// checked against the scatter of repeated simulations).

#include <zip.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "index/input_error.hpp"
#include "index/peak_search.hpp"
#include "index/peaks.hpp"
#include "index/profile.hpp"

namespace gridex::index {
namespace {

// Synthetic patterns drive these tests: `simulate` turns a list of lines into counts on an even 2θ
// grid, and the writers turn those same points into text, XML or zip bytes held in memory. The
// reader tests pass the bytes to `read_profile` and compare the result with the simulated points,
// or check the wording of the refusal. The search tests skip the writers, put the points straight
// into a `Profile` and compare what `search_peaks` returns with the line positions that went in.
// Seeds are fixed, so a given standard library draws the same noise on each run.
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kPi = 3.14159265358979323846;

// `height` is the peak's maximum above the background in counts, not its area.
struct Line {
  double two_theta, height;
};

// A profile as a diffractometer records it: pseudo-Voigt peaks (η 0.5) of a width that grows
// with the angle, each with its Kα2 when `ka2` > 0, on a sloping background, Poisson noise.
struct Simulated {
  // Parallel arrays: `y[i]` holds the counts at 2θ `x[i]`. The counts are whole numbers kept as
  // doubles, so the writers can print them without decimals and lose nothing.
  std::vector<double> x, y;
};
Simulated simulate(const std::vector<Line>& lines, double from, double to, double step, double ka1,
                   double ka2, unsigned seed, double background = 200) {
  std::mt19937 rng(seed);
  Simulated s;
  // The 1e-9 absorbs the rounding of the repeated additions, so the end point is kept: 15 to 70 in
  // steps of 0.02 gives 2751 points. `from` must be above 0 because the background divides by `t`.
  for (double t = from; t <= to + 1e-9; t += step) {
    double mean = background * (1 + 5 / t);
    for (const Line& l : lines) {
      const auto add = [&](double p, double h) {
        const double tn = std::tan(p / 2 * kPi / 180);
        // `w` is the full width at half maximum in degrees: at u = 0.5 both halves of the profile
        // fall to half their height. The quadratic never drops below about 0.00315 (near tan θ =
        // 0.28), so the root is always real.
        const double w = std::sqrt(0.0045 * tn * tn - 0.0025 * tn + 0.0035);
        const double u = (t - p) / w;
        mean += h * (0.5 * std::exp(-4 * kLn2 * u * u) + 0.5 / (1 + 4 * u * u));
      };
      add(l.two_theta, l.height);
      if (ka2 > 0) {
        // The same lattice spacing diffracts both wavelengths, so sin θ scales with the
        // wavelength. With 1.5406 and 1.54439 Å, the line at 31.5° gets its partner near 31.58°,
        // and the one at 66° about 0.18° higher.
        const double p2 =
            2 * std::asin(ka2 / ka1 * std::sin(l.two_theta / 2 * kPi / 180)) * 180 / kPi;
        add(p2, 0.5 * l.height);
      }
    }
    s.x.push_back(t);
    // The background keeps the mean positive, as the Poisson distribution requires.
    s.y.push_back(static_cast<double>(std::poisson_distribution<long>(mean)(rng)));
  }
  return s;
}

std::string xy_text(const Simulated& s, bool esd) {
  std::string out = "# simulated\n";
  char buf[96];
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    if (esd) {
      // A zero count gets an error of 1 instead of 0. This form separates its columns with blanks
      // and the other one with a comma, so both separators get read.
      std::snprintf(buf, sizeof buf, "%.4f %.0f %.2f\n", s.x[i], s.y[i],
                    std::sqrt(std::max(s.y[i], 1.0)));
    } else {
      std::snprintf(buf, sizeof buf, "%.4f,%.0f\n", s.x[i], s.y[i]);
    }
    out += buf;
  }
  return out;
}

// In ascending 2θ, which the search test relies on when it compares found peaks with these by
// index.
const std::vector<Line> kLines = {{22.0, 3000}, {31.5, 10000}, {38.2, 800},
                                  {45.1, 5000}, {56.3, 2500},  {66.0, 1500}};

// ---- Readers ----

std::string xrdml(const Simulated& s) {
  std::string counts, out;
  // Only the counts are written one by one; the positions are given as a start and an end, so the
  // reader has to space the points between them. The Omega axis further down carries its own
  // range, 5 to 35, which would fail the position checks if it were taken for 2θ.
  for (double y : s.y) counts += std::to_string(static_cast<long>(y)) + " ";
  out = R"(<?xml version="1.0" encoding="UTF-8"?>
<xrdMeasurements xmlns="http://www.xrdml.com/XRDMeasurement/1.5" status="Completed">
  <sample type="To be analyzed"><id>test sample</id><name>test sample</name></sample>
  <xrdMeasurement measurementType="Scan" status="Completed">
    <usedWavelength intended="K-Alpha 1">
      <kAlpha1 unit="Angstrom">1.5405980</kAlpha1>
      <kAlpha2 unit="Angstrom">1.5444260</kAlpha2>
      <kBeta unit="Angstrom">1.3922500</kBeta>
      <ratioKAlpha2KAlpha1>0.5000</ratioKAlpha2KAlpha1>
    </usedWavelength>
    <scan appendNumber="0" mode="Continuous" scanAxis="Gonio" status="Completed">
      <dataPoints>
        <positions axis="2Theta" unit="deg">
          <startPosition>)" +
        std::to_string(s.x.front()) + "</startPosition>\n          <endPosition>" +
        std::to_string(s.x.back()) + R"(</endPosition>
        </positions>
        <positions axis="Omega" unit="deg">
          <startPosition>5</startPosition><endPosition>35</endPosition>
        </positions>
        <commonCountingTime unit="seconds">1.0</commonCountingTime>
        <intensities unit="counts">)" +
        counts + R"(</intensities>
      </dataPoints>
    </scan>
  </xrdMeasurement>
</xrdMeasurements>
)";
  return out;
}

// A BRML archive as the instrument writes one: Experiment0/RawData0.xml holding the scan's
// axes, the tube's lines and a Datum per step (time, flag, 2θ, θ, counts).
std::string brml(const Simulated& s, bool with_tube) {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<RawData xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <DataRoutes><DataRoute>
    <ScanInformation ScanName="Coupled TwoTheta/Theta">
      <ScanAxes>
        <ScanAxisInfo AxisId="TwoTheta" AxisName="TwoTheta" Unit="deg"><Start>10</Start></ScanAxisInfo>
        <ScanAxisInfo AxisId="Theta" AxisName="Theta" Unit="deg"><Start>5</Start></ScanAxisInfo>
      </ScanAxes>
    </ScanInformation>
)";
  char buf[96];
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    std::snprintf(buf, sizeof buf, "    <Datum>1,1,%.4f,%.4f,%.0f</Datum>\n", s.x[i], s.x[i] / 2,
                  s.y[i]);
    xml += buf;
  }
  xml += "  </DataRoute></DataRoutes>\n";
  if (with_tube) {
    xml += R"(  <FixedInformation><Instrument><PrimaryTracks><TrackInfoData><MountedOptics>
    <InfoData xsi:type="Tube"><TubeMaterial>Co</TubeMaterial>
      <WaveLengthAlpha1 Value="1.78897" Unit="A"/><WaveLengthAlpha2 Value="1.79285" Unit="A"/>
      <WaveLengthRatio Value="0.52"/></InfoData>
  </MountedOptics></TrackInfoData></PrimaryTracks></Instrument></FixedInformation>
)";
  }
  xml += "</RawData>\n";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // `zip_close` gives up the archive's reference to its source. This extra reference keeps the
  // buffer alive so that the finished bytes can be read back, and the `zip_source_free` at the end
  // releases it.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  const std::string* keep = new std::string(xml);
  // The last argument 0 leaves the text owned by the caller. libzip reads it only when the archive
  // is written, so `keep` must outlive `zip_close` and is deleted after it.
  zip_source_t* entry = zip_source_buffer(z, keep->data(), keep->size(), 0);
  zip_file_add(z, "Experiment0/RawData0.xml", entry, ZIP_FL_OVERWRITE);
  zip_close(z);
  delete keep;
  zip_source_open(out);
  // The archive's size is found by seeking to the end; the source must then be rewound before
  // reading.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

// Bruker's UXD text export: keys, then the counts of the steps.
std::string uxd(const Simulated& s) {
  char buf[256];
  // The format stores a start and a step, not each position, so at least two evenly spaced points
  // are needed.
  std::snprintf(buf, sizeof buf,
                "; simulated\n_FILEVERSION=1\n_WL1=1.540600\n_WL2=1.544390\n_WLRATIO=0.500000\n"
                "_DRIVE='COUPLED'\n_STEPTIME=1.000000\n_STEPSIZE=%.6f\n_STEPMODE='C'\n"
                "_START=%.6f\n_2THETA=%.6f\n_COUNTS\n",
                s.x[1] - s.x[0], s.x.front(), s.x.front());
  std::string out = buf;
  for (std::size_t i = 0; i < s.y.size(); ++i) {
    out += std::to_string(static_cast<long>(s.y[i]));
    // Eight counts to a line. 2751 points leave seven on the last one, which the newline added at
    // the return closes.
    out += (i + 1) % 8 == 0 ? "\n" : " ";
  }
  return out + "\n";
}

std::string gsas(const Simulated& s, const std::string& layout) {
  std::string out = "simulated pattern\n";
  char buf[128];
  // Positions and step are written in hundredths of a degree: 15° with a step of 0.02° becomes
  // 1500.00 and 2.00.
  std::snprintf(buf, sizeof buf, "BANK 1 %zu %zu CONS %.2f %.2f 0 0 %s\n", s.x.size(),
                layout == "FXYE" ? s.x.size() : (s.x.size() + 9) / 10, s.x.front() * 100,
                (s.x[1] - s.x[0]) * 100, layout.c_str());
  out += buf;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    if (layout == "FXYE") {
      std::snprintf(buf, sizeof buf, "%.3f %.1f %.2f\n", s.x[i] * 100, s.y[i],
                    std::sqrt(std::max(s.y[i], 1.0)));
      out += buf;
      continue;
    }
    if (layout == "ESD") {
      // Fixed columns with no separator: an ESD point takes 8 + 8 characters and an STD point 2 +
      // 6, so five or ten of them fill an 80-character record. A count wider than its field would
      // shift everything after it.
      std::snprintf(buf, sizeof buf, "%8.0f%8.2f", s.y[i], std::sqrt(std::max(s.y[i], 1.0)));
    } else {
      std::snprintf(buf, sizeof buf, "%2d%6.0f", 1, s.y[i]);
    }
    out += buf;
    if ((i + 1) % (layout == "ESD" ? 5 : 10) == 0 || i + 1 == s.x.size()) out += '\n';
  }
  return out;
}

TEST(ProfileReaders, EachFormatGivesThePointsAndTheRadiationItCarries) {
  const Simulated s = simulate(kLines, 15, 70, 0.02, 1.5406, 1.54439, 7);
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;  // a fragment of the format's name
    bool esd;
    double ka1, ka2, ratio;  // 0: none carried
  };
  const Case cases[] = {
      {"p.xy", xy_text(s, false), "plain x-y", false, 0, 0, 0},
      {"p.xye", xy_text(s, true), "plain x-y", true, 0, 0, 0},
      {"p.xrdml", xrdml(s), "XRDML", false, 1.540598, 1.544426, 0.5},
      {"p.brml", brml(s, true), "BRML", false, 1.78897, 1.79285, 0.52},
      {"p.uxd", uxd(s), "UXD", false, 1.5406, 1.54439, 0.5},
      {"p.fxye", gsas(s, "FXYE"), "GSAS FXYE", true, 0, 0, 0},
      {"p.esd", gsas(s, "ESD"), "GSAS ESD", true, 0, 0, 0},
      {"p.gsa", gsas(s, "STD"), "GSAS STD", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With `Guess` the reader has to tell a profile from a peak list by itself; an empty result
    // would mean it took the file for a list.
    const auto p = read_profile(c.name, c.bytes, InputKind::Guess);
    ASSERT_TRUE(p.has_value());
    EXPECT_NE(p->format.find(c.format), std::string::npos) << p->format;
    ASSERT_EQ(p->two_theta.size(), s.x.size());
    EXPECT_NEAR(p->two_theta.front(), s.x.front(), 1e-3);
    EXPECT_NEAR(p->two_theta.back(), s.x.back(), 2e-3);
    // Point 100 lies well past the first record (it opens the eleventh STD line and the
    // twenty-first ESD line), so a slip in splitting records shows up here. Whole counts survive
    // printing, hence the exact comparison.
    EXPECT_DOUBLE_EQ(p->counts[100], s.y[100]);
    EXPECT_EQ(!p->esd.empty(), c.esd);
    if (c.ka1 > 0) {
      ASSERT_TRUE(p->radiation.has_value());
      // The XRDML text states 1.540598 Å while the simulation used 1.5406, a difference of 2e-6.
      // The 1e-6 tolerance therefore accepts the file's own value and not the rounded one.
      EXPECT_NEAR(p->radiation->ka1, c.ka1, 1e-6);
      EXPECT_NEAR(p->radiation->ka2, c.ka2, 1e-6);
      EXPECT_NEAR(p->radiation->ratio, c.ratio, 1e-6);
      EXPECT_EQ(p->radiation->origin, "the file's");
    } else {
      EXPECT_FALSE(p->radiation.has_value());
    }
  }
}

TEST(ProfileReaders, APeakListIsNotAProfileUnlessSaid) {
  const std::string list =
      "two_theta,error,intensity\n22.0,0.02,30\n31.5,0.02,100\n38.2,0.02,8\n45.1,0.02,50\n"
      "56.3,0.02,25\n66.0,0.02,15\n";
  EXPECT_FALSE(read_profile("peaks.csv", list, InputKind::Guess).has_value());
  EXPECT_FALSE(looks_like_profile_text(list));
  // A long list of unevenly spaced positions is still a list.
  std::string many = "two_theta\n";
  // One column of 300 rows whose step is 0.41 except at every seventh, where it is −0.36 (12.46 is
  // followed by 12.10), so the number of rows alone must not make it a profile.
  for (int i = 1; i <= 300; ++i) many += std::to_string(10 + i * 0.3 + (i % 7) * 0.11) + "\n";
  EXPECT_FALSE(looks_like_profile_text(many));
  const Simulated s = simulate(kLines, 15, 70, 0.02, 1.5406, 0, 3);
  const std::string text = xy_text(s, false);
  EXPECT_TRUE(looks_like_profile_text(text));
  // The caller's word overrides the content: text that was just recognised as a profile is still
  // not read as one.
  EXPECT_FALSE(read_profile("p.xy", text, InputKind::Peaks).has_value());
  // Said to be a profile, six lines are too few points to search.
  try {
    read_profile("peaks.csv", list, InputKind::Profile);
    FAIL() << "six points read as a profile";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("at least 20"), std::string::npos) << e.what();
  }
}

TEST(ProfileReaders, HostileProfilesAreRefusedWithTheirPlace) {
  const Simulated s = simulate(kLines, 15, 70, 0.02, 1.5406, 0, 5);
  std::string text = xy_text(s, false);
  const auto with_line = [&](int line, const std::string& replacement) {
    std::string t = text;
    std::size_t at = 0;
    // Lines count from 1 and the "# simulated" header is the first, so line n holds point n − 2.
    // The line must exist: a failed `find` plus 1 wraps to 0 and would restart at the top.
    for (int i = 1; i < line; ++i) at = t.find('\n', at) + 1;
    const std::size_t end = t.find('\n', at);
    // The newline stays in place, so the numbers of the other lines do not move and the messages
    // can be checked by line.
    return t.replace(at, end - at, replacement);
  };
  struct Case {
    const char* what;
    std::string bytes;
    InputKind kind;
    const char* fragment;
  };
  const Case cases[] = {
      {"empty", "", InputKind::Profile, "no data line"},
      {"one point", "10.0 100\n", InputKind::Profile, "a profile of 1 point"},
      {"2theta going back", with_line(50, "15.5,300"), InputKind::Guess,
       "line 50: 2theta does not increase"},
      {"NaN counts", with_line(60, "16.1800,nan"), InputKind::Guess, "line 60: not a finite"},
      {"a field that is no number", with_line(70, "16.38,12x"), InputKind::Profile,
       "line 70: cannot read"},
      {"not a zip", std::string("PK\x03\x04garbage", 11), InputKind::Guess, "not a BRML file"},
      {"a zip without a scan", brml(s, false).substr(0, 40), InputKind::Guess, "BRML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The name ends in .xy for the zip cases too, so they must be recognised by their leading
      // bytes.
      read_profile("p.xy", c.bytes, c.kind);
      FAIL() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
      // A refusal has to fit on one line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  // Negative counts (a background already subtracted) are read, and said.
  const auto p =
      read_profile("p.xy", with_line(80, std::to_string(s.x[78]) + ",-12"), InputKind::Guess);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->notes.size(), 1u);
  EXPECT_NE(p->notes[0].find("negative counts"), std::string::npos);
}

// ---- The search ----

PeakSearchOptions options(double ka1, double ka2) {
  PeakSearchOptions o;
  o.radiation.ka1 = ka1;
  o.radiation.ka2 = ka2;
  // Matches the 0.5 that `simulate` gives the second line; a `ka2` of 0 stands for a single
  // wavelength.
  o.radiation.ratio = ka2 > 0 ? 0.5 : 0;
  return o;
}

std::vector<FoundPeak> kept(const PeakSearchReport& r) {
  std::vector<FoundPeak> out;
  for (const FoundPeak& f : r.peaks) {
    // `left_out` is empty for a peak that stands; the order of the report is kept.
    if (f.left_out.empty()) out.push_back(f);
  }
  return out;
}

TEST(PeakSearch, FindsTheKalpha1LinesOfUnstrippedDoubletsAndNoKalpha2) {
  const Simulated s = simulate(kLines, 15, 70, 0.02, 1.5406, 1.54439, 11);
  Profile p;
  p.format = "test";
  p.two_theta = s.x;
  p.counts = s.y;
  const auto found = kept(search_peaks(p, options(1.5406, 1.54439)));
  // Fatal on a mismatch, because the loop below indexes `found` by the lines of `kLines`.
  ASSERT_EQ(found.size(), kLines.size());
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    // 0.004° is a fifth of the step, so picking the highest point would not be enough. At 22° the
    // partner sits only about 0.055° away, roughly one peak width, and would pull a single-peak
    // fit upwards.
    EXPECT_NEAR(found[i].two_theta, kLines[i].two_theta, 0.004) << i;
  }
  // Searched as monochromatic, every Kα2 beyond the overlap is a peak of its own.
  const auto mono = kept(search_peaks(p, options(1.5406, 0)));
  EXPECT_GT(mono.size(), kLines.size());
}

TEST(PeakSearch, PositionErrorsAgreeWithTheScatterOfRepeatedMeasurements) {
  // One weak line, measured again and again: the fitted positions scatter about the true
  // one as their stated standard deviations say (a normalised spread near 1).
  const std::vector<Line> line = {{40.0, 150}, {30.0, 4000}, {50.0, 3000}, {60, 2000}};
  // The line at 40° stands 150 counts above a background of 225, whose noise is about 15. The
  // three strong lines lie at least 10° away.
  double sum = 0, sum2 = 0;
  int n = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const Simulated s = simulate(line, 25, 65, 0.02, 1.0, 0, seed);
    Profile p;
    p.two_theta = s.x;
    p.counts = s.y;
    for (const FoundPeak& f : search_peaks(p, options(1.0, 0)).peaks) {
      if (std::abs(f.two_theta - 40.0) > 0.03 || !f.left_out.empty()) continue;
      // Divides by `sigma`, the fit's own deviation, and not by `error`, whose floor of 0.03 would
      // make the spread look far too small.
      const double z = (f.two_theta - 40.0) / f.sigma;
      sum += z;
      sum2 += z * z;
      ++n;
    }
  }
  ASSERT_GE(n, 36);  // found nearly every time
  const double mean = sum / n, spread = std::sqrt(sum2 / n - mean * mean);
  // The mean of 36 standard normal values itself scatters by about 1/6, so 0.5 allows three times
  // that; the limits on the spread are similarly loose.
  EXPECT_LT(std::abs(mean), 0.5);
  EXPECT_GT(spread, 0.6);
  EXPECT_LT(spread, 1.5);
}

TEST(PeakSearch, PeaksFoundReadBackAsAPeakList) {
  const Simulated s = simulate(kLines, 15, 70, 0.02, 1.5406, 1.54439, 13);
  Profile p;
  p.two_theta = s.x;
  p.counts = s.y;
  const PeakSearchReport r = search_peaks(p, options(1.5406, 1.54439));
  std::vector<PeakPosition> positions;
  // Hands over `error`, floor included, as the position's uncertainty, which is why the list must
  // report that it has errors.
  for (const FoundPeak& f : kept(r)) positions.push_back({f.two_theta, f.error, f.intensity});
  PeakReadOptions ro;
  const PeakList list = peak_list_of("p.xy", positions, 1.5406, ro);
  ASSERT_EQ(list.lines.size(), kLines.size());
  EXPECT_TRUE(list.has_errors);
  for (const FoundPeak& f : kept(r)) EXPECT_GE(f.error, 0.03);  // the systematic floor
  // Every peak has its intensity relative to the strongest searched one.
  double top = 0;
  for (const FoundPeak& f : kept(r)) top = std::max(top, f.intensity);
  EXPECT_DOUBLE_EQ(top, 100);
}

}  // namespace
}  // namespace gridex::index
