// The console and JSON renderers over one hand-made report: a cubic F lattice of rock-salt
// metric (a = 5.6393 Å, Cu Kα1) with an unindexed line and a line beyond those searched, a
// monoclinic superlattice of it that is nearly orthorhombic and has non-finite figures, an
// interrupted run. The JSON is read back with nlohmann and validated against the schema.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "index/render_console.hpp"
#include "index/render_html.hpp"
#include "index/render_json.hpp"

namespace gridex::index {
namespace {

using Json = nlohmann::ordered_json;
// Neither value has a JSON number form. The report puts them in the second lattice's setting,
// where the console test expects nan for the first and the JSON test null for both.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row feeds both a peak of the report and a line of the setting, so the two stay in step. Rows
// are numbered from 1 by their place in kObs, and the tests quote those numbers; a row put in or
// moved shifts them.
struct Obs {
  double two_theta, d;
  int h, k, l;  // 0 0 0: unindexed
  double two_theta_calc, d_calc;
};
// Observed lines in order of decreasing d; the calculated values are those of a = 5.6393 Å.
const Obs kObs[] = {{27.366, 3.25646, 1, 1, 1, 27.371, 3.25585},
                    {31.712, 2.81930, 2, 0, 0, 31.708, 2.81965},
                    {40.100, 2.24682, 0, 0, 0, 0, 0},
                    {45.448, 1.99408, 2, 2, 0, 45.455, 1.99379},
                    {53.880, 1.70022, 3, 1, 1, 53.877, 1.70031},
                    {56.478, 1.62804, 2, 2, 2, 56.482, 1.62793},
                    {66.236, 1.40987, 4, 0, 0, 66.238, 1.40983}};
constexpr int kSearched = 6;  // line 7 lies beyond the searched ones

Cell cubic(double a) {
  return {a, a, a, 90, 90, 90};
}

Setting cubic_setting() {
  Setting s;
  s.system = System::Cubic;
  s.cell = cubic(5.6393);
  s.sigma = {0.0004, 0, 0, 0, 0, 0};
  s.refined = true;
  s.volume = 179.3423;
  s.volume_range_min = 0;
  s.volume_range_max = 400;
  s.n = kSearched;
  s.n_calc = 9;
  s.m_n = 45.24;
  s.f_n = 60.07;
  s.credit = 3.5;
  s.classic_accepted = true;
  s.figures_lines = kSearched;
  s.unindexed = 1;
  s.M20 = 45.24;
  s.F20 = 60.07;
  s.F20_mean_delta = 0.0052;
  s.F20_ncalc = 9;
  s.zero_shift = 0.012;
  s.zero_shift_sigma = 0.003;
  int n = 0;
  for (const Obs& o : kObs) {
    IndexedLine l;
    l.number = ++n;
    l.indexed = o.h != 0 || o.k != 0 || o.l != 0;
    l.h = o.h, l.k = o.k, l.l = o.l;
    l.two_theta_obs = o.two_theta;
    l.two_theta_calc = o.two_theta_calc;
    l.delta_two_theta = l.indexed ? o.two_theta - o.two_theta_calc : 0;
    l.d_obs = o.d;
    l.d_calc = o.d_calc;
    l.q_obs = 1 / (o.d * o.d);
    l.q_calc = l.indexed ? 1 / (o.d_calc * o.d_calc) : 0;
    l.multiplicity = l.indexed ? 1 : 0;
    s.lines.push_back(l);
    if (l.indexed) s.reflections.push_back({o.h, o.k, o.l, o.two_theta_calc, o.d_calc});
  }
  s.lines[2].h = 2, s.lines[2].k = 1, s.lines[2].l = 1;  // nearest reflection, outside the window
  return s;
}

// Returns a fresh report by value, so a test can clear or alter its own copy without touching
// another's.
RunReport sample_report() {
  RunReport r;
  r.program_version = "0.9.1";
  r.input_file = "nacl.csv";
  r.title = "NaCl, Cu Kα1";
  r.wavelength = 1.5406;
  // One setting for each origin the console words differently: given, derived and default. The
  // flag is what puts "derived: " before the origin text.
  r.settings = {{"wavelength", "1.5406", false, "given"},
                {"max-volume", "2000", true, "20 × the volume of the first three lines"},
                {"tolerance", "0.03", false, "default"}};
  int n = 0;
  for (const Obs& o : kObs) {
    PeakLine p;
    p.number = ++n;
    p.two_theta = o.two_theta;
    p.d = o.d;
    p.q = 1 / (o.d * o.d);
    p.error_two_theta = 0.03;
    if (n != 3) p.intensity = 100.0 / n;
    p.searched = n <= kSearched;
    r.peaks.push_back(p);
  }
  r.notes = {"lines 4 and 5 of the file merged (0.010° apart)"};
  // Both steps' searches ran at once, in the first.
  r.strategy = {{"strict", 0, 0, false, 0.41, StrategyStep::Best{"tP", 25.89, 8.5, 0}, 1},
                {"1 unindexed line", 1, 0, true, 1.25, {}, 1}};

  Lattice best;
  best.rank = 1;
  best.bravais.symbol = "cF";
  best.bravais.centring = 'F';
  best.bravais.conventional = cubic(5.6393);
  // A primitive cell holds a quarter of the F-centred one: 179.3423 / 4 = 44.8356, the volume
  // given next.
  best.bravais.reduced = {3.98762, 3.98762, 3.98762, 60, 60, 60};
  best.bravais.primitive_volume = 44.8356;
  best.settings = {cubic_setting()};

  Lattice super;
  super.rank = 2;
  super.bravais.symbol = "mC";
  super.bravais.centring = 'C';
  super.bravais.conventional = {11.2786, 7.9752, 5.6393, 90, 90.012, 90};
  super.bravais.reduced = {3.98762, 5.6393, 6.9068, 90, 90, 90};
  super.bravais.primitive_volume = 179.3423;
  // The near symmetry is set on this lattice alone. Its cell differs from the conventional one
  // only in beta, 90 against 90.012, so the tests can tell which of the two was written.
  super.bravais.near_symbol = "oC";
  super.bravais.near_conventional = Cell{11.2786, 7.9752, 5.6393, 90, 90, 90};
  super.bravais.note = "Nearly orthorhombic C; the figures do not tell the two apart.";
  // Refers to the other lattice by its rank, not by its index in the vector: 1 here is the lattice
  // at index 0.
  super.related_to = 1;
  super.relation = "superlattice";
  Setting m = cubic_setting();
  m.system = System::Monoclinic;
  // Deliberately unlike the lattice's conventional cell: the main table shows this one, and the
  // conventional cell is expected in a text of its own.
  m.cell = {7.9752, 5.6393, 8.0000, 90, 134.99, 90};
  m.volume = 358.6846;
  // Set on this setting only, so the z key must appear here and be absent from the cubic setting's
  // keys.
  m.Z = 8;
  m.F20 = kNaN;
  m.zero_shift_sigma = kInf;
  // The line stays unindexed, so this checks that the JSON writes the stored multiplicity and does
  // not reset it to 0.
  m.lines[2].multiplicity = 3;
  super.settings = {m};

  r.lattices = {best, super};
  r.seconds = 1.66;
  r.complete = false;
  return r;
}

// A final newline adds no empty entry, so back() is the last line printed, which the test for the
// interrupted run relies on.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). Å is C3 85: C3 counts, 85 &
// C0 = 80 does not, so it makes one. With size() the width checks would count Å, × or ³ twice.
std::size_t code_points(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::string console(const RunReport& r) {
  std::ostringstream out;
  render_console(r, out);
  return out.str();
}

// The first line of `text` that contains `what`, or "" when none does.
std::string line_with(const std::string& text, const std::string& what) {
  // The first match wins, so the text sought must not occur earlier in the output; the blanks
  // around " cF " and before the angles help to single out the row.
  for (const auto& l : lines_of(text))
    if (l.find(what) != std::string::npos) return l;
  // An empty result makes the comparison fail with the expected line shown, where an exception
  // would end the test.
  return {};
}

TEST(RenderConsole, MainLines) {
  const std::string text = console(sample_report());
  // Columns: # 2, type 4, system 12 (each text column after a blank), a b c 8, angles 8, V 9,
  // M20 F20 7, lines 6, mark.
  EXPECT_EQ(line_with(text, " cF "),
            " 1 cF   cubic         5.6393  5.6393  5.6393  90.000  90.000  90.000   179.34"
            "   45.2   60.1   5/6");
  EXPECT_EQ(line_with(text, " mC "),
            " 2 mC   monoclinic    7.9752  5.6393  8.0000  90.000 134.990  90.000   358.68"
            "   45.2    nan   5/6 *");
  EXPECT_EQ(line_with(text, "superlattice of 1"), " 2 mC   superlattice of 1");
  // Figures too wide for their column (exact lines) shift the row but stay apart.
  RunReport exact = sample_report();
  exact.lattices.front().settings.front().M20 = 43042.2;
  exact.lattices.front().settings.front().F20 = 62981.6;
  EXPECT_NE(line_with(console(exact), " cF ").find("   179.34 43042.2 62981.6   5/6"),
            std::string::npos);
  EXPECT_NE(text.find("nearly oC: 11.2786 7.9752 5.6393  90.000 90.000 90.000"), std::string::npos);
  EXPECT_NE(text.find("conventional cell 11.2786 7.9752 5.6393  90.000 90.012 90.000"),
            std::string::npos);

  // The best lattice's lines: an indexed one in full, the unindexed one without h k l or
  // calculated values, the one beyond the searched ones marked.
  EXPECT_EQ(line_with(text, "   27.366"),
            "   1   1   1   1   27.366   27.371  -0.005   3.2565   3.2559");
  EXPECT_EQ(line_with(text, "   40.100"),
            "   3               40.100                    2.2468          UNINDEXED");
  EXPECT_EQ(line_with(text, "   66.236"),
            "   7   4   0   0   66.236   66.238  -0.002   1.4099   1.4098 not searched");

  // The settings after the results, in short: each value and whether it was derived, a
  // default or given (where each came from is in the JSON and the report).
  EXPECT_LT(text.find("Lattices, best first:"), text.find("Settings"));
  EXPECT_NE(text.find("  max-volume  2000 (derived)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  wavelength  1.5406 (given)\n"), std::string::npos);
  EXPECT_NE(text.find("  tolerance   0.03 (default)\n"), std::string::npos);
  EXPECT_EQ(text.find("20 × the volume"), std::string::npos);
  // A setting too long for one line: its value wrapped under itself.
  RunReport wide = sample_report();
  wide.settings.push_back({"systems",
                           "cubic to orthorhombic, then monoclinic when none convinces, then "
                           "triclinic when nothing convinces",
                           true, "every system"});
  const std::string wide_text = console(wide);
  EXPECT_NE(wide_text.find("  systems     cubic to orthorhombic, then monoclinic when none "
                           "convinces, then triclinic when\n"
                           "              nothing convinces (derived)\n"),
            std::string::npos)
      << wide_text;
  for (const auto& l : lines_of(wide_text)) EXPECT_LE(code_points(l), 100u) << l;
  EXPECT_NE(text.find("2. 1 unindexed line; convinced, 1.25 s"), std::string::npos);
  EXPECT_NE(text.find("1. strict; not convinced, 0.41 s\n     best so far: tP, V 25.89 Å³, M20 "
                      "8.5, 0 unindexed\n"),
            std::string::npos);
  // No step convinced before the last: nothing to say of steps run after one that did; when
  // one did, the console says why the strategy went on.
  EXPECT_EQ(text.find("convinced or not"), std::string::npos);
  RunReport went_on = sample_report();
  went_on.strategy[0].convinced = true;
  EXPECT_NE(console(went_on).find("searched at every step, convinced or not"), std::string::npos);
  // Steps whose searches ran at once say where their time went; otherwise nothing is said.
  EXPECT_NE(text.find("  The searches above monoclinic of steps 1 to 2 ran at once, in step 1's "
                      "time; the other steps'\n  times are the fits of the cells they found.\n"),
            std::string::npos)
      << text;
  RunReport apart = sample_report();
  for (StrategyStep& s : apart.strategy) s.searched_in_step.reset();
  EXPECT_EQ(console(apart).find("ran at once"), std::string::npos);
  EXPECT_NE(text.find("  - lines 4 and 5 of the file merged"), std::string::npos);
  EXPECT_EQ(lines_of(text).back().rfind("INCOMPLETE: interrupted", 0), 0u);
  for (const auto& l : lines_of(text)) EXPECT_LE(code_points(l), 100u) << l;
}

TEST(RenderConsole, NoLatticeAndComplete) {
  RunReport r = sample_report();
  r.lattices.clear();
  r.complete = true;
  const std::string text = console(r);
  EXPECT_EQ(line_with(text, "no lattice"), "  no lattice found");
  EXPECT_EQ(text.find("INCOMPLETE"), std::string::npos);
  // The word comes from the table of the best lattice's lines, gone with the lattices. The step
  // called "1 unindexed line" is still printed, but the search is case-sensitive.
  EXPECT_EQ(text.find("UNINDEXED"), std::string::npos);
}

// A complete run whose steps none convinced says so beside its lattices, and what to try;
// one with a convinced step, or an interrupted one, does not.
TEST(RenderConsole, NothingConvincedIsSaidWithWhatToTry) {
  RunReport r = sample_report();
  r.complete = true;
  for (StrategyStep& s : r.strategy) s.convinced = false;
  const std::string text = console(r);
  const auto said = text.find("Nothing convinced: no lattice met the rule at any step");
  ASSERT_NE(said, std::string::npos) << text;
  EXPECT_LT(text.find("Lattices, best first:"), said);
  EXPECT_LT(said, text.find("Strategy:"));
  EXPECT_NE(text.find("--max-unindexed 1 or 2"), std::string::npos);
  // A run that assumed Cu Kα1 names the wavelength first, in both renderings; one whose
  // wavelength was given does not.
  RunReport assumed = r;
  assumed.settings.push_back({"wavelength", "1.54060 A", false, "default: Cu K-alpha1"});
  const std::string lead = "Worth trying: first the wavelength of the measurement (--wavelength;";
  EXPECT_NE(console(assumed).find(lead), std::string::npos);
  EXPECT_NE(render_html(assumed).find(lead), std::string::npos);
  RunReport given = r;
  given.settings.push_back({"wavelength", "0.41391 A", false, "given"});
  EXPECT_EQ(console(given).find("first the wavelength"), std::string::npos);
  EXPECT_NE(render_html(r).find("Nothing convinced: no lattice met the rule"), std::string::npos);
  // The report writes the odds' power of ten as a superscript.
  RunReport strong = r;
  strong.lattices.front().evidence = 14.1;
  EXPECT_NE(render_html(strong).find("about once in 10<sup>14</sup> trials"), std::string::npos);
  for (const auto& l : lines_of(text)) EXPECT_LE(code_points(l), 100u) << l;

  RunReport none = r;
  none.lattices.clear();
  const std::string empty = console(none);
  EXPECT_EQ(empty.find("Nothing convinced"), std::string::npos);  // no lattice to call a guess
  EXPECT_NE(empty.find("  Worth trying: "), std::string::npos);

  RunReport convinced = r;
  convinced.strategy.back().convinced = true;
  EXPECT_EQ(console(convinced).find("Worth trying"), std::string::npos);
  EXPECT_EQ(render_html(convinced).find("Worth trying"), std::string::npos);
  RunReport stopped = r;
  stopped.complete = false;
  EXPECT_EQ(console(stopped).find("Worth trying"), std::string::npos);
}

// Gives the keys in the order of the text because Json is ordered_json; the plain nlohmann type
// would sort them and the order checks would prove nothing.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(RenderJson, KeysInOrderAndValues) {
  const RunReport report = sample_report();
  const std::string text = render_json(report);
  EXPECT_EQ(text, render_json(RunReport(report)));
  ASSERT_EQ(text.back(), '\n');
  const Json j = Json::parse(text);

  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(j),
            (Keys{"schema_version", "program_version", "input_file", "title", "wavelength_a",
                  "settings", "peaks", "notes", "strategy", "lattices", "run_time_s", "complete"}));
  EXPECT_EQ(j["schema_version"], std::string(kJsonSchemaVersion));
  EXPECT_EQ(j["program_version"], "0.9.1");
  EXPECT_EQ(j["title"], "NaCl, Cu Kα1");
  EXPECT_EQ(j["wavelength_a"], 1.5406);
  EXPECT_EQ(j["complete"], false);
  EXPECT_EQ(j["run_time_s"], 1.66);
  EXPECT_EQ(j["settings"][1],
            Json::parse(R"({"name": "max-volume", "value": "2000", "derived": true,
                            "origin": "20 × the volume of the first three lines"})"));
  EXPECT_EQ(keys_of(j["strategy"][0]),
            (Keys{"description", "max_unindexed", "zero_shift_max_deg", "convinced", "time_s",
                  "searched_in_step", "best_lattice"}));
  EXPECT_EQ(j["strategy"][1]["searched_in_step"], 1);

  // Peaks: an intensity only where the list gave one.
  EXPECT_EQ(keys_of(j["peaks"][0]), (Keys{"number", "two_theta_deg", "d_a", "q_inv_a2",
                                          "error_two_theta_deg", "intensity", "searched"}));
  EXPECT_FALSE(j["peaks"][2].contains("intensity"));
  EXPECT_EQ(j["peaks"][6]["searched"], false);
  EXPECT_EQ(j["peaks"][1]["two_theta_deg"], 31.712);

  const Json& best = j["lattices"][0];
  EXPECT_EQ(keys_of(best), (Keys{"rank", "bravais", "centring", "conventional_cell", "reduced_cell",
                                 "primitive_volume_a3", "evidence_log10", "note", "settings"}));
  EXPECT_EQ(best["bravais"], "cF");
  EXPECT_EQ(best["centring"], "F");
  EXPECT_EQ(best["reduced_cell"], Json::parse(R"({"a": 3.98762, "b": 3.98762, "c": 3.98762,
                            "alpha": 60.0, "beta": 60.0, "gamma": 60.0})"));
  const Json& s = best["settings"][0];
  EXPECT_EQ(keys_of(s),
            (Keys{"system", "refined", "cell", "sigma", "volume_a3", "volume_range_a3", "figures",
                  "zero_shift_deg", "zero_shift_sigma_deg", "lines", "reflections"}));
  EXPECT_EQ(s["system"], "cubic");
  EXPECT_EQ(s["volume_a3"], 179.3423);
  EXPECT_EQ(s["figures"],
            Json::parse(R"({"n": 6, "n_calc": 9, "m_n": 45.24, "f_n": 60.07, "credit": 3.5,
                            "classic_accepted": true, "m20": 45.24, "f20": 60.07,
                            "f20_mean_delta_two_theta_deg": 0.0052, "f20_n_calc": 9,
                            "figure_lines": 6, "unindexed": 1})"));
  ASSERT_EQ(s["lines"].size(), 7u);
  EXPECT_EQ(keys_of(s["lines"][0]),
            (Keys{"number", "indexed", "hkl", "two_theta_obs_deg", "two_theta_calc_deg",
                  "delta_two_theta_deg", "d_obs_a", "d_calc_a", "q_obs_inv_a2", "q_calc_inv_a2",
                  "multiplicity"}));
  EXPECT_EQ(s["lines"][0]["hkl"], Json::parse("[1, 1, 1]"));
  EXPECT_EQ(s["lines"][2]["indexed"], false);
  EXPECT_EQ(s["lines"][2]["hkl"], Json::parse("[2, 1, 1]"));
  EXPECT_EQ(s["reflections"].size(), 6u);
  EXPECT_EQ(s["reflections"][5], Json::parse(R"({"hkl": [4, 0, 0], "two_theta_deg": 66.238,
                                                  "d_a": 1.40983})"));

  // The superlattice: near symmetry and relation present, Z given, non-finite numbers null.
  const Json& super = j["lattices"][1];
  EXPECT_EQ(keys_of(super),
            (Keys{"rank", "bravais", "centring", "conventional_cell", "reduced_cell",
                  "primitive_volume_a3", "evidence_log10", "near_bravais", "near_conventional_cell",
                  "note", "related_to", "relation", "settings"}));
  EXPECT_EQ(super["near_bravais"], "oC");
  EXPECT_EQ(super["near_conventional_cell"]["beta"], 90.0);
  EXPECT_EQ(super["related_to"], 1);
  EXPECT_EQ(super["relation"], "superlattice");
  const Json& m = super["settings"][0];
  EXPECT_EQ(m["z"], 8);
  EXPECT_EQ(keys_of(m)[5], "z");
  EXPECT_TRUE(m["figures"]["f20"].is_null());
  EXPECT_TRUE(m["zero_shift_sigma_deg"].is_null());
  EXPECT_EQ(m["lines"][2]["multiplicity"], 3);
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("Infinity"), std::string::npos);
}

// E9 opens a three-byte UTF-8 sequence that never comes, and nlohmann's dump throws on that by
// default. The renderer must put U+FFFD (EF BF BD) in its place. The otherwise blank report also
// shows that lattices is written as an empty array.
TEST(RenderJson, BadUtf8IsReplacedNotThrown) {
  RunReport r;
  r.title = "caf\xE9";  // Latin-1 é
  const Json j = Json::parse(render_json(r));
  EXPECT_EQ(j["title"], "caf\xEF\xBF\xBD");
  EXPECT_TRUE(j["lattices"].empty());
}

// Runs the schema validator over `files`; its exit status (0 valid, 1 invalid, 2 unusable).
int validate(const std::vector<std::string>& files) {
  // The single quotes let paths with blanks through the shell; a path that itself holds a single
  // quote would break the command.
  std::string cmd = std::string("python3 '") + GRIDEX_SOURCE_DIR +
                    "/tests/index/validate_json.py' '" + GRIDEX_SOURCE_DIR +
                    "/docs/gridex-index.schema.json'";
  for (const auto& f : files) cmd += " '" + f + "'";
  const int status = std::system(cmd.c_str());
  // system() returns a wait status, not the exit code. A shell that did not end normally gives -1,
  // which matches neither the 0 nor the 1 the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file of the test's own (the release and sanitizer trees run this test at once).
std::string write_temp(const std::string& name, const std::string& text) {
  // The process id keeps apart two runs that share a temporary directory; within one run the name
  // must do so.
  const std::string path =
      testing::TempDir() + "render_test_" + std::to_string(::getpid()) + "_" + name + ".json";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // validator opens the path.
  std::ofstream(path) << text;
  return path;
}

TEST(RenderJson, ValidAgainstSchema) {
  // Any nonzero status skips the test, whether python3 itself or only the module is missing.
  if (std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with jsonschema is not installed (Debian: python3-jsonschema)";
  RunReport empty = sample_report();
  empty.lattices.clear();
  empty.complete = true;
  // Beside the full report, one without lattices and one left at its defaults, so the schema must
  // also accept the values of a report nobody filled in.
  const std::vector<std::string> good = {write_temp("full", render_json(sample_report())),
                                         write_temp("empty", render_json(empty)),
                                         write_temp("blank", render_json(RunReport{}))};
  // EXPECT and not ASSERT, so that the files are removed even when validation fails.
  EXPECT_EQ(validate(good), 0);
  for (const auto& f : good) std::remove(f.c_str());

  // The schema is strict: a number written as a string, a key it does not document and a
  // relation without its rank are each refused.
  Json j = Json::parse(render_json(sample_report()));
  // Each variant is its own copy with a single change, so a refusal can only be due to that
  // change.
  Json as_string = j;
  as_string["lattices"][0]["settings"][0]["volume_a3"] = "179.34";
  Json extra = j;
  extra["lattices"][0]["settings"][0]["figures"]["m21"] = 1.0;
  Json half = j;
  // Index 1 is the superlattice, the one lattice with a relation; the relation key itself stays.
  half["lattices"][1].erase("related_to");
  for (const auto& [name, bad] :
       {std::pair{"as_string", as_string}, std::pair{"extra", extra}, std::pair{"half", half}}) {
    SCOPED_TRACE(name);
    const std::string f = write_temp(name, bad.dump(2));
    // One file per call, so one bad file cannot cover for another that was accepted. Exactly 1 is
    // required: 2 or -1 would mean that the check did not run, not that the file was refused.
    EXPECT_EQ(validate({f}), 1);
    std::remove(f.c_str());
  }
}

}  // namespace
}  // namespace gridex::index
