// The HTML report, read back as markup and as the DOM a headless Chromium builds from it:
// the ranked table holds the cell, the plot one mark per observed line and one tick per
// calculated reflection, user strings stay text, and loading the page from disk makes no
// network request. The report is built by hand for NaCl (cF, a = 5.6393 Å) from the lines of
// tests/data/nacl, with one impurity line and a second lattice (its cP supercell); the
// calculated reflections come from gemmi's d-spacings, not from the program.
//
// The browser runs are skipped when no `chromium` is on PATH (or named by GRIDEX_CHROMIUM).
// They leave the page, its DOM, the network log and a screenshot in html-report/ beside the
// test executable, for a person to look at.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gemmi/unitcell.hpp>  // for UnitCell::calculate_d: an independent d(hkl)
#include <nlohmann/json.hpp>

#include "index/peaks.hpp"
#include "index/problem.hpp"
#include "index/render_html.hpp"
#include "index/run.hpp"

extern char** environ;  // for posix_spawn: the browser gets the test's environment

namespace {

namespace fs = std::filesystem;
namespace gi = gridex::index;
using nlohmann::json;

constexpr double kLambda = 1.5406;  // Cu Kα1, the wavelength of the data
constexpr double kError = 0.025;    // error of each line, degrees 2θ
constexpr double kDeg = 180 / 3.14159265358979323846;
constexpr double kNaclA = 5.6393;
constexpr double kImpurity = 29.40;  // 2θ of a line neither cell indexes

double d_of(double two_theta) {
  return kLambda / (2 * std::sin(two_theta / 2 / kDeg));
}
double two_theta_of(double d) {
  return 2 * std::asin(kLambda / (2 * d)) * kDeg;
}

// ---- The hand-built report --------------------------------------------------------------

// Every reflection h ≥ k ≥ l ≥ 0 of a cubic cell (centring P or F) up to 2θ max, by 2θ.
std::vector<gi::Reflection> cubic_reflections(double a, char centring, double two_theta_max) {
  const gemmi::UnitCell cell(a, a, a, 90, 90, 90);
  std::vector<gi::Reflection> out;
  const int n = static_cast<int>(2 * a / kLambda) + 1;
  for (int h = 0; h <= n; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l) {
        if (h == 0) continue;
        if (centring == 'F' && !((h % 2 == k % 2) && (k % 2 == l % 2))) continue;
        const double d = cell.calculate_d({h, k, l});
        if (kLambda / (2 * d) > 1) continue;
        const double tt = two_theta_of(d);
        if (tt <= two_theta_max) out.push_back({h, k, l, tt, d});
      }
  std::sort(out.begin(), out.end(),
            [](const auto& x, const auto& y) { return x.two_theta < y.two_theta; });
  return out;
}

// A setting whose lines are indexed by the nearest of its reflections within the error.
gi::Setting cubic_setting(const std::vector<gi::PeakLine>& peaks, double a, char centring) {
  gi::Setting s;
  s.system = gi::System::Cubic;
  s.cell = {a, a, a, 90, 90, 90};
  s.sigma = {0.00021, 0, 0, 0, 0, 0};
  s.refined = true;
  s.volume = a * a * a;
  s.reflections = cubic_reflections(a, centring, peaks.back().two_theta + kError);
  for (const gi::PeakLine& p : peaks) {
    gi::IndexedLine l;
    l.number = p.number;
    l.two_theta_obs = p.two_theta;
    l.d_obs = p.d;
    l.q_obs = p.q;
    const gi::Reflection* best = nullptr;
    l.multiplicity = 0;
    for (const gi::Reflection& f : s.reflections) {
      if (std::abs(f.two_theta - p.two_theta) <= kError) ++l.multiplicity;
      if (!best || std::abs(f.two_theta - p.two_theta) < std::abs(best->two_theta - p.two_theta))
        best = &f;
    }
    l.indexed = l.multiplicity > 0;
    l.multiplicity = std::max(l.multiplicity, 1);
    if (l.indexed) {
      l.h = best->h, l.k = best->k, l.l = best->l;
      l.two_theta_calc = best->two_theta;
      l.delta_two_theta = p.two_theta - best->two_theta;
      l.d_calc = best->d;
      l.q_calc = 1 / (best->d * best->d);
    }
    s.lines.push_back(l);
  }
  s.figures_lines = static_cast<int>(peaks.size());
  s.unindexed = static_cast<int>(
      std::count_if(s.lines.begin(), s.lines.end(), [](const auto& l) { return !l.indexed; }));
  s.F20_ncalc = static_cast<int>(s.reflections.size());
  s.n = 9;
  s.n_calc = s.F20_ncalc;
  s.classic_accepted = true;
  s.volume_range_min = 0;
  s.volume_range_max = 400;
  return s;
}

gi::RunReport nacl_report() {
  std::ifstream in(GRIDEX_DATA_DIR "/nacl/truth.json");
  const json truth = json::parse(in);
  std::vector<std::pair<double, double>> lines;  // 2θ, relative intensity
  for (const json& l : truth.at("lines")) lines.emplace_back(l.at("tth_obs"), l.at("rel_int"));
  lines.emplace_back(kImpurity, 6.0);
  std::sort(lines.begin(), lines.end());

  gi::RunReport r;
  r.program_version = "0.1.0";
  r.input_file = "nacl/peaks.csv";
  r.title = "NaCl, rock salt (Cu Kα1)";
  r.wavelength = kLambda;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    gi::PeakLine p;
    p.number = static_cast<int>(i) + 1;
    p.two_theta = lines[i].first;
    p.d = d_of(p.two_theta);
    p.q = 1 / (p.d * p.d);
    p.error_two_theta = kError;
    p.intensity = lines[i].second;
    p.searched = p.two_theta < 100;  // the two highest-angle lines beyond the search
    r.peaks.push_back(p);
  }
  r.settings = {{"wavelength", "1.5406", false, "given"},
                {"error", "0.025", false, "default"},
                {"max-volume", "400", true, "from the largest d observed: 20 d³"},
                {"max-unindexed", "1", true, "widened by the strategy"}};
  r.notes = {"line 2 (2θ 29.40°) is indexed by no lattice found"};
  r.strategy = {{"strict", 0, 0, false, 0.012, {}, {}},
                {"1 unindexed line", 1, 0, true, 0.034, {}, {}}};
  r.seconds = 0.051;

  gi::Lattice f;
  f.rank = 1;
  f.bravais.symbol = "cF";
  f.bravais.centring = 'F';
  f.bravais.conventional = {kNaclA, kNaclA, kNaclA, 90, 90, 90};
  f.bravais.reduced = {3.98759, 3.98759, 3.98759, 60, 60, 60};
  f.bravais.primitive_volume = 44.835;
  f.settings.push_back(cubic_setting(r.peaks, kNaclA, 'F'));
  f.settings[0].Z = 4;
  f.settings[0].M20 = 112.4, f.settings[0].F20 = 58.3, f.settings[0].F20_mean_delta = 0.0071;
  f.settings[0].m_n = 95.1, f.settings[0].f_n = 49.0, f.settings[0].credit = 3.2;
  gi::Setting hex;  // the rhombohedral lattice of cF, in hexagonal axes
  hex.system = gi::System::Hexagonal;
  hex.cell = {3.98759, 3.98759, 9.76755, 90, 90, 120};
  hex.volume = 134.505, hex.refined = true, hex.M20 = 61.0, hex.F20 = 30.2;
  hex.figures_lines = 11, hex.unindexed = 1;
  f.settings.push_back(hex);

  gi::Lattice p;
  p.rank = 2;
  p.bravais.symbol = "cP";
  p.bravais.conventional = p.bravais.reduced = {kNaclA, kNaclA, kNaclA, 90, 90, 90};
  p.bravais.primitive_volume = 179.339;
  p.bravais.note = "Four times the volume of lattice 1; indexes no line that lattice 1 does not.";
  p.settings.push_back(cubic_setting(r.peaks, kNaclA, 'P'));
  p.settings[0].M20 = 27.9, p.settings[0].F20 = 14.6, p.settings[0].F20_mean_delta = 0.0071;
  p.related_to = 1;
  p.relation = "superlattice";
  p.relation_index = 4;
  r.lattices = {f, p};
  return r;
}

// User strings with every character that needs escaping, in every place they are shown.
constexpr const char* kHostileTitle = "<script>alert(\"x\")</script> Na&Cl 'rock' salt";
constexpr const char* kHostileFile = "data/<b>na\"cl'</b> & co.csv";

gi::RunReport hostile_report() {
  gi::RunReport r = nacl_report();
  r.title = kHostileTitle;
  r.input_file = kHostileFile;
  r.program_version = "1.0\"><img src=x>";
  r.notes.push_back("</li><img src=\"http://gridex.invalid/x.png\">");
  r.settings.push_back({"peaks", "<b>'all'</b>", true, "\"><script>x</script>"});
  r.lattices[0].bravais.note = "<style>body{display:none}</style>";
  r.strategy[0].description = "<i>strict</i>";
  r.complete = false;
  return r;
}

// ---- Reading markup ---------------------------------------------------------------------

// One start tag: its name, attributes (entities decoded) and where its content begins.
struct Element {
  std::string tag;
  std::map<std::string, std::string> attrs;
  std::size_t begin = 0, content = 0;
  bool has_class(const std::string& c) const {
    const auto it = attrs.find("class");
    if (it == attrs.end()) return false;
    std::istringstream words(it->second);
    for (std::string w; words >> w;)
      if (w == c) return true;
    return false;
  }
  std::string attr(const std::string& name) const {
    const auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
  }
};

std::string decode(std::string s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"},  {"&gt;", ">"},        {"&quot;", "\""},
      {"&#39;", "'"}, {"&nbsp;", "\u00a0"}, {"&amp;", "&"}};  // last: "&amp;lt;" is the text "&lt;"
  for (const auto& [entity, text] : kEntities)
    for (std::size_t at = 0; (at = s.find(entity, at)) != std::string::npos; at += 1)
      s.replace(at, std::string_view(entity).size(), text);
  return s;
}

// Every start tag of a serialized document, in document order. Enough for the markup that
// render_html writes and that Chromium serializes: quoted attributes, text escaped, no '<'
// in style text.
std::vector<Element> elements(const std::string& doc) {
  std::vector<Element> out;
  for (std::size_t i = doc.find('<'); i != std::string::npos; i = doc.find('<', i + 1)) {
    if (i + 1 >= doc.size() || !std::isalpha(static_cast<unsigned char>(doc[i + 1]))) continue;
    Element e;
    e.begin = i;
    std::size_t j = i + 1;
    while (j < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[j])) || doc[j] == '-'))
      e.tag += static_cast<char>(std::tolower(static_cast<unsigned char>(doc[j++])));
    while (j < doc.size() && doc[j] != '>') {
      if (std::isspace(static_cast<unsigned char>(doc[j])) || doc[j] == '/') {
        ++j;
        continue;
      }
      std::string name;
      while (j < doc.size() && !std::isspace(static_cast<unsigned char>(doc[j])) && doc[j] != '=' &&
             doc[j] != '>' && doc[j] != '/')
        name += doc[j++];
      std::string value;
      if (j < doc.size() && doc[j] == '=') {
        const char quote = doc[++j];
        if (quote == '"' || quote == '\'') {
          const std::size_t end = doc.find(quote, j + 1);
          value = doc.substr(j + 1, end - j - 1);
          j = end + 1;
        } else {
          while (j < doc.size() && !std::isspace(static_cast<unsigned char>(doc[j])) &&
                 doc[j] != '>')
            value += doc[j++];
        }
      }
      e.attrs[name] = decode(value);
    }
    e.content = j + 1;
    out.push_back(std::move(e));
  }
  return out;
}

// The text of an element up to its first child tag or end tag.
std::string leading_text(const std::string& doc, const Element& e) {
  return decode(doc.substr(e.content, doc.find('<', e.content) - e.content));
}

// What the page would fetch or run: script, style sheet, image, frame or object sources and
// link targets other than fragments of the page itself or data: URLs.
std::vector<std::string> external_references(const std::vector<Element>& els) {
  std::vector<std::string> out;
  for (const Element& e : els) {
    if (e.tag == "script" || e.tag == "iframe" || e.tag == "object" || e.tag == "embed")
      out.push_back("<" + e.tag + ">");
    for (const char* a : {"src", "href", "srcset", "xlink:href", "data", "poster"}) {
      const std::string v = e.attr(a);
      if (e.attrs.count(a) && !(v.rfind("#", 0) == 0 || v.rfind("data:", 0) == 0))
        out.push_back(e.tag + " " + a + "=" + v);
    }
  }
  return out;
}

// The elements of the section with the given id (up to the next section).
std::vector<Element> section(const std::vector<Element>& els, const std::string& id) {
  std::vector<Element> out;
  bool inside = false;
  for (const Element& e : els) {
    if (e.tag == "section") inside = e.attr("id") == id;
    if (inside) out.push_back(e);
  }
  return out;
}

int count_class(const std::vector<Element>& els, const std::string& c) {
  return static_cast<int>(
      std::count_if(els.begin(), els.end(), [&](const Element& e) { return e.has_class(c); }));
}

// The checks of the NaCl page, on the markup written or on the DOM the browser built.
void check_nacl_page(const std::string& doc, const gi::RunReport& r) {
  const std::vector<Element> els = elements(doc);
  EXPECT_EQ(external_references(els), std::vector<std::string>{});

  std::vector<const Element*> rows;
  for (const Element& e : els)
    if (e.has_class("lattice-row")) rows.push_back(&e);
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::string> first;  // class of a cell of row 1 -> its text
  for (const Element& e : els) {
    if (e.tag != "td" || e.begin < rows[0]->begin || e.begin > rows[1]->begin) continue;
    std::istringstream words(e.attr("class"));
    for (std::string w; words >> w;) first[w] = leading_text(doc, e);
  }
  for (const char* length : {"cell-a", "cell-b", "cell-c"}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(first.count(length));
    EXPECT_NEAR(std::stod(first[length]), kNaclA, 1e-4);
  }
  for (const char* angle : {"cell-alpha", "cell-beta", "cell-gamma"})
    EXPECT_NEAR(std::stod(first[angle]), 90.0, 1e-9) << angle;
  EXPECT_NEAR(std::stod(first["volume"]), 179.34, 0.01);
  EXPECT_EQ(first["bravais"], "cF");

  // Each row leads to its section; each section has its marks.
  for (const gi::Lattice& lat : r.lattices) {
    const std::string id = "lattice-" + std::to_string(lat.rank);
    SCOPED_TRACE(id);
    const auto link = std::find_if(els.begin(), els.end(), [&](const Element& e) {
      return e.tag == "a" && e.attr("href") == "#" + id;
    });
    EXPECT_NE(link, els.end());
    const std::vector<Element> sec = section(els, id);
    ASSERT_FALSE(sec.empty());
    const gi::Setting& s = lat.settings.front();
    EXPECT_EQ(count_class(sec, "obs"), static_cast<int>(r.peaks.size()));
    EXPECT_EQ(count_class(sec, "unindexed"), 2);  // the impurity line: its mark, its row
    EXPECT_EQ(count_class(sec, "calc"), static_cast<int>(s.reflections.size()));
    EXPECT_EQ(count_class(sec, "delta"), static_cast<int>(r.peaks.size()) - 1);
    EXPECT_EQ(count_class(sec, "line-row"), static_cast<int>(r.peaks.size()));
    // The impurity line, and it alone, is drawn as unindexed.
    for (const Element& e : sec) {
      if (!e.has_class("obs")) continue;
      EXPECT_EQ(e.has_class("unindexed"), e.attr("data-line") == "2") << e.attr("data-line");
    }
    // Every reflection has its tick, by hkl.
    std::multiset<std::string> ticks, expected;
    for (const Element& e : sec)
      if (e.has_class("calc")) ticks.insert(e.attr("data-hkl"));
    for (const gi::Reflection& f : s.reflections)
      expected.insert(std::to_string(f.h) + " " + std::to_string(f.k) + " " + std::to_string(f.l));
    EXPECT_EQ(ticks, expected);
  }
}

TEST(HtmlReport, NaclPageAsWritten) {
  const gi::RunReport r = nacl_report();
  // The fixture itself: cF indexes every line but the impurity, with 111 first.
  ASSERT_EQ(r.lattices[0].settings[0].lines[0].h, 1);
  ASSERT_EQ(r.lattices[0].settings[0].unindexed, 1);
  const std::string html = render_html(r);
  check_nacl_page(html, r);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("class=\"banner\""), std::string::npos);  // the run is complete
  // The ranking rule in its words: a character written into the page is not its code.
  EXPECT_NE(html.find(std::string(gi::kRankingRule) + " " + gi::kRankingRule2), std::string::npos);
  // Each step searched in its own time: nothing said of steps searched at once, until they are.
  EXPECT_EQ(html.find("ran at once"), std::string::npos);
  gi::RunReport together = r;
  for (gi::StrategyStep& s : together.strategy) s.searched_in_step = 1;
  EXPECT_NE(
      render_html(together).find("<p class=\"muted\">The searches above monoclinic of steps "
                                 "1 to 2 ran at once, in step 1's time; the other steps' times "
                                 "are the fits of the cells they found.</p>"),
      std::string::npos);
}

TEST(HtmlReport, EscapesUserStrings) {
  const std::string html = render_html(hostile_report());
  for (const char* raw : {"<script", "<img", "<b>", "<i>", "<style>body"})
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; Na&amp;Cl &#39;rock&#39;"),
            std::string::npos);
  EXPECT_NE(html.find("content=\"gridex-index 1.0&quot;&gt;&lt;img src=x&gt;\""),
            std::string::npos);
  EXPECT_NE(html.find("class=\"banner\""), std::string::npos);  // interrupted
}

// A run that found nothing, and a lattice with numbers that are not finite: the page still
// forms, dashes stand for the numbers, the plot leaves out what it cannot place.
TEST(HtmlReport, NothingFoundAndNonFiniteNumbers) {
  gi::RunReport empty = nacl_report();
  empty.lattices.clear();
  empty.complete = false;
  const std::string none = render_html(empty);
  EXPECT_NE(none.find("No lattice was found before the run was interrupted."), std::string::npos);
  EXPECT_EQ(count_class(elements(none), "lattice-row"), 0);

  gi::RunReport r = nacl_report();
  gi::Setting& s = r.lattices[0].settings[0];
  s.cell.a = std::nan("");
  s.lines[0].two_theta_obs = std::numeric_limits<double>::infinity();
  s.reflections[0].two_theta = std::nan("");
  const std::string html = render_html(r);
  const std::vector<Element> els = elements(html);
  const auto a =
      std::find_if(els.begin(), els.end(), [](const Element& e) { return e.has_class("cell-a"); });
  ASSERT_NE(a, els.end());
  EXPECT_EQ(leading_text(html, *a), "\u2013");
  const std::vector<Element> sec = section(els, "lattice-1");
  EXPECT_EQ(count_class(sec, "obs"), static_cast<int>(r.peaks.size()) - 1);
  EXPECT_EQ(count_class(sec, "calc"), static_cast<int>(s.reflections.size()) - 1);
  EXPECT_EQ(html.find("nan"), std::string::npos);
  EXPECT_EQ(html.find("inf"), std::string::npos);
}

// The heights of the observed lines follow the intensities when every line has one, and are
// uniform otherwise (one missing intensity is enough).
TEST(HtmlReport, LineHeightsFromIntensitiesOrUniform) {
  const auto tops = [](const gi::RunReport& r) {
    const std::vector<Element> sec = section(elements(render_html(r)), "lattice-1");
    std::set<std::string> y;
    for (std::size_t i = 0; i < sec.size(); ++i) {
      if (!sec[i].has_class("obs")) continue;
      const auto stick = std::find_if(sec.begin() + static_cast<std::ptrdiff_t>(i), sec.end(),
                                      [](const Element& e) { return e.has_class("stick"); });
      if (stick != sec.end()) y.insert(stick->attr("y2"));
    }
    return y;
  };
  gi::RunReport r = nacl_report();
  EXPECT_EQ(tops(r).size(), r.peaks.size());  // 11 intensities, 311 (1.8 %) at the minimum
  r.peaks[4].intensity.reset();
  EXPECT_EQ(tops(r).size(), 1u);
}

// ---- The browser ------------------------------------------------------------------------

std::optional<std::string> find_chromium() {
  if (const char* named = std::getenv("GRIDEX_CHROMIUM"); named != nullptr && *named != '\0')
    return named;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path exe = fs::path(dir.empty() ? "." : dir) / "chromium";
    if (::access(exe.c_str(), X_OK) == 0) return exe.string();
  }
  return std::nullopt;
}

// Where the test leaves its files: html-report/ beside the test executable, in the build tree.
fs::path output_dir() {
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec || dir.empty()) dir = fs::current_path();
  dir /= "html-report";
  fs::create_directories(dir);
  return dir;
}

std::string file_url(const fs::path& p) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char ch : fs::absolute(p).string()) {
    if (std::isalnum(ch) ||
        std::string_view("/-._~").find(static_cast<char>(ch)) != std::string_view::npos) {
      url += static_cast<char>(ch);
    } else {
      url += '%';
      url += kHex[ch >> 4];
      url += kHex[ch & 15];
    }
  }
  return url;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The URLs of the requests the network log shows made for the page. The browser's own
// background requests (if any get through the flags) have no page as initiator ("not an
// origin") and are left out; with the host rules below none of them leaves the machine.
std::vector<std::string> page_requests(const fs::path& netlog) {
  std::ifstream in(netlog);
  const json log = json::parse(in);
  const int start_job = log.at("constants").at("logEventTypes").at("URL_REQUEST_START_JOB");
  std::vector<std::string> urls;
  for (const json& e : log.at("events")) {
    if (e.at("type") != start_job || !e.contains("params")) continue;
    const json& p = e.at("params");
    if (p.contains("url") && p.value("initiator", "") != "not an origin")
      urls.push_back(p.at("url"));
  }
  return urls;
}

class HtmlBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto exe = find_chromium();
    if (!exe)
      GTEST_SKIP() << "no chromium on PATH and GRIDEX_CHROMIUM not set: not checked in a browser";
    chromium_ = *exe;
    dir_ = output_dir();
  }

  struct Load {
    std::string dom;
    std::vector<std::string> requests;
  };

  // Loads `page` (written to html-report/<name>.html) from disk in headless Chromium, with a
  // network log and, when asked, a screenshot; returns the DOM it built after load.
  Load load(const std::string& page, const std::string& name, bool screenshot = false) {
    const fs::path html = dir_ / (name + ".html"), dom = dir_ / (name + ".dom.html"),
                   log = dir_ / (name + ".netlog.json"), err = dir_ / (name + ".stderr.txt"),
                   png = dir_ / (name + ".png");
    std::ofstream(html, std::ios::binary) << page;
    fs::remove(log);
    fs::remove(png);
    std::string profile = (fs::temp_directory_path() / "gridex-chromium-XXXXXX").string();
    if (::mkdtemp(profile.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a profile directory";
      return {};
    }
    std::vector<std::string> args = {chromium_,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--log-net-log=" + log.string(),
                                     "--dump-dom"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses root
    if (screenshot) {
      args.push_back("--screenshot=" + png.string());
      args.push_back("--window-size=1200,2000");
    }
    args.push_back(file_url(html));
    const int status = run(args, dom, err);
    std::error_code ec;
    fs::remove_all(profile, ec);
    EXPECT_EQ(status, 0) << "chromium failed; its messages are in " << err;
    Load out;
    out.dom = read_file(dom);
    if (fs::exists(log))
      out.requests = page_requests(log);
    else
      ADD_FAILURE() << "no network log written";
    return out;
  }

  // Runs a command with stdout and stderr to files, in a process group of its own so that a
  // browser that hangs is ended with all its processes; the exit status, or -1.
  static int run(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "chromium still running after 60 s: ended";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);  // helpers of the browser that outlived it, if any
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string chromium_;
  fs::path dir_;
};

TEST_F(HtmlBrowser, NaclReportLoadsOffline) {
  const gi::RunReport r = nacl_report();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string page = render_html(r);
  const auto t1 = std::chrono::steady_clock::now();
  const Load got = load(page, "nacl", true);
  const auto t2 = std::chrono::steady_clock::now();
  RecordProperty("html_bytes", static_cast<int>(page.size()));
  RecordProperty(
      "render_us",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
  RecordProperty(
      "browser_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count()));
  ASSERT_NE(got.dom.find("lattice-row"), std::string::npos) << "no DOM came back";
  check_nacl_page(got.dom, r);
  EXPECT_EQ(got.requests, std::vector<std::string>{});

  const std::string png = read_file(dir_ / "nacl.png");
  ASSERT_GE(png.size(), 24u) << "no screenshot";
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 1200u);  // IHDR width, height
  EXPECT_EQ(be32(20), 2000u);
}

// What the browser parsed: the user strings are text where they stand, and no element or
// attribute of theirs came into being.
TEST_F(HtmlBrowser, UserStringsStayText) {
  const gi::RunReport r = hostile_report();
  const Load got = load(render_html(r), "hostile");
  const std::vector<Element> els = elements(got.dom);
  ASSERT_FALSE(els.empty());
  for (const Element& e : els) {
    EXPECT_NE(e.tag, "script");
    EXPECT_NE(e.tag, "img");
    EXPECT_NE(e.tag, "b");
    EXPECT_NE(e.tag, "i");
  }
  EXPECT_EQ(
      std::count_if(els.begin(), els.end(), [](const Element& e) { return e.tag == "style"; }), 1);
  const auto h1 =
      std::find_if(els.begin(), els.end(), [](const Element& e) { return e.tag == "h1"; });
  ASSERT_NE(h1, els.end());
  EXPECT_EQ(leading_text(got.dom, *h1), kHostileTitle);
  const auto title =
      std::find_if(els.begin(), els.end(), [](const Element& e) { return e.tag == "title"; });
  ASSERT_NE(title, els.end());
  EXPECT_EQ(leading_text(got.dom, *title), std::string(kHostileTitle) + " · gridex-index");
  const auto generator = std::find_if(els.begin(), els.end(), [](const Element& e) {
    return e.tag == "meta" && e.attr("name") == "generator";
  });
  ASSERT_NE(generator, els.end());
  EXPECT_EQ(generator->attr("content"), "gridex-index " + r.program_version);
  bool file_shown = false;
  for (const Element& e : els)
    if (e.tag == "dd") file_shown = file_shown || leading_text(got.dom, e) == kHostileFile;
  EXPECT_TRUE(file_shown);
  EXPECT_EQ(external_references(els), std::vector<std::string>{});
  EXPECT_EQ(got.requests, std::vector<std::string>{});
}

// The two offline checks do see a page that reaches out: an image on a host of the reserved
// .invalid domain (the host rules resolve nothing anyway).
TEST_F(HtmlBrowser, OfflineChecksSeeAReachingPage) {
  const Load got = load(
      "<!DOCTYPE html><html><head><title>t</title></head><body>"
      "<img src=\"http://gridex.invalid/x.png\"></body></html>",
      "reaching");
  EXPECT_EQ(external_references(elements(got.dom)),
            std::vector<std::string>{"img src=http://gridex.invalid/x.png"});
  EXPECT_EQ(got.requests, std::vector<std::string>{"http://gridex.invalid/x.png"});
}

}  // namespace

// The reports of real runs: the default strategy on problems of tests/data, rendered, loaded
// offline in the browser, its DOM against the run's data.
namespace {

class HtmlBrowserRun : public HtmlBrowser, public ::testing::WithParamInterface<std::string> {};

TEST_P(HtmlBrowserRun, ReportOfARunLoadsOffline) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "whole indexing runs: the release build's test";
#endif
  const fs::path dir = fs::path(GRIDEX_DATA_DIR) / GetParam();
  const fs::path input = fs::exists(dir / "peaks.csv") ? dir / "peaks.csv" : dir / "GRIDEX.DAT";
  const gi::PeakList peaks = gi::read_peaks(input.filename().string(), read_file(input), {});
  const gi::Problem p = gi::make_problem(input.filename().string(), peaks.title, peaks.wavelength,
                                         peaks.lines, peaks.notes, peaks.has_intensity, {});
  const gi::RunReport r = gi::run_index(p, gi::RunControl{});
  ASSERT_FALSE(r.lattices.empty());
  std::string name = GetParam();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string page = render_html(r);
  RecordProperty("html_bytes", static_cast<int>(page.size()));
  const Load got = load(page, "run-" + name);
  EXPECT_EQ(got.requests, std::vector<std::string>{});
  const std::vector<Element> els = elements(got.dom);
  EXPECT_EQ(external_references(els), std::vector<std::string>{});
  // The table holds the cell of the first lattice.
  const gi::Setting& best = r.lattices.front().settings.front();
  std::map<std::string, std::string> first;
  bool in_first = false;
  for (const Element& e : els) {
    if (e.has_class("lattice-row")) in_first = e.attr("data-rank") == "1";
    if (!in_first || e.tag != "td") continue;
    std::istringstream words(e.attr("class"));
    for (std::string w; words >> w;) first[w] = leading_text(got.dom, e);
  }
  ASSERT_TRUE(first.count("cell-a") && first.count("cell-c"));
  EXPECT_NEAR(std::stod(first["cell-a"]), best.cell.a, 1e-4);
  EXPECT_NEAR(std::stod(first["cell-c"]), best.cell.c, 1e-4);
  EXPECT_EQ(first["bravais"], r.lattices.front().bravais.symbol);
  // One mark per observed line and one tick per calculated reflection in range, per lattice.
  for (const gi::Lattice& lat : r.lattices) {
    SCOPED_TRACE(lat.rank);
    const std::vector<Element> sec = section(els, "lattice-" + std::to_string(lat.rank));
    ASSERT_FALSE(sec.empty());
    EXPECT_EQ(count_class(sec, "obs"), static_cast<int>(r.peaks.size()));
    EXPECT_EQ(count_class(sec, "calc"), static_cast<int>(lat.settings.front().reflections.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Data, HtmlBrowserRun,
    ::testing::Values("nacl", "pyrope", "kasf6", "ni3sn2-cmcm", "jadeite",
                      "imperfect/nacl-impurity1", "imperfect/lifepo4-impurity2",
                      "imperfect/catio3-impurity-zero", "imperfect/zno-zero-shift",
                      "imperfect/fe2o9p2h4-zero-shift", "imperfect/rutile-lowstart"),
    [](const auto& param_info) {
      std::string n = param_info.param;
      for (char& c : n) {
        if (c == '-' || c == '/') c = '_';
      }
      return n;
    });

}  // namespace
