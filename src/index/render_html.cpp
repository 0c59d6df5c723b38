/*
 * Builds the complete indexing report as one HTML page in memory and returns it as a string.
 * render_html indexes the observed lines by number, then passes a single growing page buffer
 * through the section writers, which append in the order the reader sees. The writers take their
 * figures straight from the report, and small helpers turn numbers into text and plot positions
 * into SVG coordinates. Strings enter the page as markup by default, so escaping is decided at
 * each point of use. Sections link to each other through ids built from a lattice's rank, and a
 * lattice's place is worked out from its address, so lattices must be passed on as references into
 * the report.
 */
#include "index/render_html.hpp"

#include "index/extinction.hpp"
#include "index/input_error.hpp"
#include "index/render_cif.hpp"
#include "index/strategy.hpp"
#include "index/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>

namespace gridex::index {
namespace {

constexpr std::string_view kDash = "\u2013";  // en dash: a value absent or not finite

// ---- Text -------------------------------------------------------------------------------

struct Escaped {
  // A view, not a copy: the text must live until the << that consumes it has run. A temporary, as
  // in esc(printable_text(...)), lives to the end of its full expression and so works within one
  // statement; an Escaped kept in a variable would outlive it and dangle.
  std::string_view text;
};
// Tags the text without changing it; the replacement happens when Html receives it. A string
// converts implicitly to string_view but not to Escaped, so overload resolution escapes just where
// esc() was written.
Escaped esc(std::string_view text) {
  return {text};
}

// The page under construction. Strings pass through as markup unless wrapped in esc();
// numbers reach it already formatted (digits, sign, point: nothing to escape).
class Html {
 public:
  // String literals, std::string and string_view all land here and are appended byte for byte.
  Html& operator<<(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  // One pass, character by character, so the '&' of an entity just written is not escaped again.
  // The bytes of a multi-byte UTF-8 character are all outside ASCII, cannot match a case and pass
  // through the default unchanged.
  Html& operator<<(Escaped e) {
    // &<>"' in text and in double-quoted attribute values alike: user strings (file
    // names, titles) may hold any of them.
    for (const char ch : e.text) {
      switch (ch) {
        case '&':
          out_ += "&amp;";
          break;
        case '<':
          out_ += "&lt;";
          break;
        case '>':
          out_ += "&gt;";
          break;
        case '"':
          out_ += "&quot;";
          break;
        case '\'':
          out_ += "&#39;";
          break;
        default:
          out_ += ch;
      }
    }
    return *this;
  }
  // A size or a double would be ambiguous between this overload and the char one and would not
  // compile. That is why callers cast sizes to int and turn doubles into text with a chosen number
  // of decimals.
  Html& operator<<(int n) {
    out_ += std::to_string(n);
    return *this;
  }
  // A character of markup, not its code: without this a char converts to int.
  Html& operator<<(char markup) {
    out_ += markup;
    return *this;
  }
  // Moves the text out instead of copying a possibly large page. What the object holds afterwards
  // is unspecified, so this must be the last call on it.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Fixed-point text, a dash for what is not finite.
std::string shown(double v, int decimals) {
  // Since the dash stands in for NaN and infinity, callers can print an absent figure without a
  // test of their own. The result needs no escaping.
  return fixed(v, decimals, kDash);
}

// Same, with an explicit sign on positive values (deviations, shifts).
std::string signed_fixed(double v, int decimals) {
  // The sign is decided on the rounded text, not on the value. With 3 decimals 0.0123 gives
  // +0.012, but 0.0004 rounds to 0.000, which holds nothing besides zeros and the point and so
  // gets no plus. The dash for a value that is not finite stays bare too.
  const std::string s = shown(v, decimals);
  if (std::isfinite(v) && s.front() != '-' && s.find_first_not_of("0.") != std::string::npos)
    return '+' + s;
  return s;
}

// Decimals that show a deviation with two digits when it starts with 1, one otherwise; or
// `fallback` without a deviation.
int sigma_decimals(double sigma, int fallback) {
  // For 0.00012 the exponent e is -4 and the leading figure 1.2, so 1 - e gives 5 decimals and the
  // deviation shows as 12 units. For 0.0034, e is -3 and the leading figure 3.4, which gives 3
  // decimals and 3 units. A deviation of 25 would ask for -1 decimals and is clamped to 0. The
  // fallback is returned unclamped, which cell_rows relies on when it passes -1.
  if (!std::isfinite(sigma) || sigma <= 0) return fallback;
  const double e = std::floor(std::log10(sigma));
  const double lead = sigma / std::pow(10.0, e);
  return std::clamp(static_cast<int>(lead < 2 ? 1 - e : -e), 0, 8);
}

// A value with its standard deviation in parentheses, in units of the last digit shown:
// 5.63928(12). Without a deviation (tied, fixed or unrefined parameters) the value prints
// with `decimals`.
std::string with_sigma(double v, double sigma, int decimals) {
  // A zero or negative deviation means none was determined, so no parentheses are written and the
  // caller's number of decimals applies.
  if (!std::isfinite(v) || !std::isfinite(sigma) || sigma <= 0) return shown(v, decimals);
  const int d = sigma_decimals(sigma, decimals);
  // The deviation in units of the last decimal: 0.00012 with d = 5 becomes 12, so 5.6392814 prints
  // as 5.63928(12). The value is rounded to the same d, which keeps the two in step.
  const double digits = std::round(sigma * std::pow(10.0, d));
  return shown(v, d) + "(" + shown(digits, 0) + ")";
}

// Plain text's powers of ten ("10^14") as the report shows them: 10 with a superscript.
std::string with_superscripts(std::string text) {
  // The result is markup and goes into the page without esc(), otherwise the tags would show as
  // text.
  for (auto at = text.find("10^"); at != std::string::npos; at = text.find("10^", at)) {
    auto end = at + 3;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Turns "10^14" into 10 with 14 raised; the digits are read from the old text before replace()
    // changes it. The step of 2 afterwards passes the 10 just written, and as its '^' is gone the
    // search cannot find the same place again.
    text.replace(at, end - at, "10<sup>" + text.substr(at + 3, end - at - 3) + "</sup>");
    at += 2;
  }
  return text;
}

// Spaces keep negative and multi-digit indices apart, as in "1 -1 10". Tooltips, plot labels,
// tables and the data-hkl attribute share this form.
std::string hkl_text(int h, int k, int l) {
  return std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l);
}

// ---- The observed lines, by number ------------------------------------------------------

class Peaks {
 public:
  // Gathers three things in one pass: the lookup by number, the greatest finite intensity, and
  // whether each line has a finite intensity.
  explicit Peaks(const std::vector<PeakLine>& peaks) {
    bool every = !peaks.empty();
    for (const PeakLine& p : peaks) {
      // emplace keeps the entry already present, so if a number occurs twice the first line with
      // it is the one found.
      by_number_.emplace(p.number, &p);
      if (p.intensity && std::isfinite(*p.intensity))
        max_intensity_ = std::max(max_intensity_, *p.intensity);
      else
        every = false;
    }
    // One missing or non-finite intensity turns relative heights off for the whole report, since a
    // mix of scaled and uniform sticks would mislead. The test for a positive maximum lets
    // stick_plot divide by it.
    intensities_ = every && max_intensity_ > 0;
  }
  // Returns null for a number that is not among the observed lines, so callers test the pointer
  // before they use it.
  const PeakLine* find(int number) const {
    const auto it = by_number_.find(number);
    return it == by_number_.end() ? nullptr : it->second;
  }
  // An unknown number counts as not searched, so such a line is presented as beyond the searched
  // ones instead of raising an error.
  bool searched(int number) const {
    const PeakLine* p = find(number);
    return p != nullptr && p->searched;
  }
  // Heights of the plot follow intensities only when every line has one.
  bool intensities() const { return intensities_; }
  // Usable as a divisor when intensities() is true; otherwise it may still be 0 or cover some of
  // the lines only.
  double max_intensity() const { return max_intensity_; }

 private:
  // Points into the vector given to the constructor. That vector must outlive this object and must
  // not be resized meanwhile.
  std::map<int, const PeakLine*> by_number_;
  double max_intensity_ = 0;
  bool intensities_ = false;
};

// ---- Style ------------------------------------------------------------------------------

// Meaning is carried by shape and dash pattern (unindexed lines dashed with a triangle,
// calculated reflections as ticks below the axis); colour only helps. Print: black on white,
// a lattice per page, figures and table rows kept whole.
constexpr std::string_view kStyle = R"(
:root{--ink:#1b1f24;--muted:#5c6570;--rule:#d5d9de;--obs:#1b1f24;--unindexed:#c2410c;
--calc:#1f5fbf;--band:#f2f4f6;--accent:#0b57a4;--warn:#fff3e0}
*{box-sizing:border-box}
body{margin:0 auto;max-width:78rem;padding:1rem 1.25rem 3rem;color:var(--ink);background:#fff;
font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
h1{font-size:1.55rem;margin:.3rem 0 .2rem}
h1 small{display:block;font-size:.85rem;font-weight:400;color:var(--muted)}
h2{font-size:1.3rem;margin:2.2rem 0 .6rem;padding-top:.5rem;border-top:2px solid var(--ink)}
h3{font-size:1rem;margin:1.2rem 0 .35rem}
a{color:var(--accent)}
p{margin:.4rem 0}
.scroll{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;margin:.25rem 0}
th,td{padding:.18rem .55rem;border-bottom:1px solid var(--rule);text-align:left;
white-space:nowrap;vertical-align:baseline}
thead th{font-weight:600;border-bottom:1.5px solid var(--ink)}
td.wrap{white-space:normal;min-width:12rem}
td.relation{white-space:normal;min-width:9rem}
.num{text-align:right;font-variant-numeric:tabular-nums}
.meta{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:.1rem 1rem;margin:.6rem 0}
.meta dt{color:var(--muted)}
.meta dd{margin:0;overflow-wrap:anywhere}
.banner{border:3px double var(--ink);background:var(--warn);padding:.55rem .8rem;margin:.8rem 0;
font-weight:600}
.tag{display:inline-block;border:1px solid currentColor;border-radius:3px;padding:0 .3rem;
margin-left:.35rem;font-size:.78em;font-weight:600;line-height:1.35}
.muted{color:var(--muted)}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(17rem,1fr));gap:.6rem 1.6rem}
.cards>div{min-width:0}
.cards h3{margin-top:.4rem}
.facts{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:.05rem .9rem;margin:0}
.facts dt{color:var(--muted)}
.facts dd{margin:0;font-variant-numeric:tabular-nums}
.note{border-left:3px solid var(--ink);padding-left:.6rem}
tr.lattice-row td.rank a{font-weight:700}
tr.unindexed td{font-style:italic;font-weight:600}
tr.beyond td{color:var(--muted)}
figure{margin:.8rem 0}
svg.plot{display:block;width:100%;height:auto}
svg.plot text{font-family:system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;font-size:11px;
fill:var(--ink)}
svg.plot text.small{font-size:9.5px;fill:var(--muted)}
svg.plot text.hkl-label{font-size:9.5px}
.stick{stroke:var(--obs);stroke-width:2.2}
.stick.dashed{stroke:var(--unindexed);stroke-dasharray:5 3}
.marker{fill:#fff;stroke:var(--unindexed);stroke-width:1.6}
.tick{stroke:var(--calc);stroke-width:1.1}
.tick.long{stroke-width:1.7}
.hit-area{stroke:transparent;stroke-width:7}
g.calc:hover .tick,g.obs:hover .stick{stroke-width:3.5}
.axis{stroke:var(--ink);stroke-width:1.2}
.grid{stroke:var(--rule);stroke-width:.8;stroke-dasharray:2 3}
.band{fill:var(--band)}
.limit{stroke:var(--muted);stroke-width:1.2;stroke-dasharray:1.5 3}
.frame{fill:none;stroke:var(--rule)}
.zero{stroke:var(--ink);stroke-width:1}
.window{stroke:var(--muted);stroke-opacity:.4;stroke-width:3.5}
.dot{fill:var(--ink)}
.legend{list-style:none;padding:0;margin:.3rem 0;display:flex;flex-wrap:wrap;gap:.2rem 1.4rem;
font-size:.88rem}
.legend li{display:flex;align-items:center;gap:.35rem}
.legend svg{flex:none}
.counts{fill:none;stroke:var(--ink);stroke-width:.8}
.bg{fill:none;stroke:var(--muted);stroke-width:1;stroke-dasharray:4 3}
.model{fill:none;stroke:var(--unindexed);stroke-width:.9;stroke-opacity:.8}
.found{stroke:var(--calc);stroke-width:1.4}
.found.out{stroke:var(--muted);stroke-dasharray:2 2}
footer{margin-top:3rem;color:var(--muted);font-size:.85rem}
@page{margin:14mm}
@media print{
:root{--ink:#000;--muted:#333;--rule:#999;--obs:#000;--unindexed:#000;--calc:#000;--band:#eee;
--accent:#000;--warn:#fff}
body{max-width:none;padding:0;font-size:9.5pt}
a{text-decoration:none}
section.lattice{break-before:page}
h2,h3{break-after:avoid}
figure,.cards,table.cell,tr{break-inside:avoid}
.scroll{overflow:visible}
}
)";

// ---- The run ----------------------------------------------------------------------------

void run_section(Html& h, const RunReport& r, const Peaks& peaks) {
  int searched = 0;
  for (const PeakLine& p : r.peaks) searched += p.searched ? 1 : 0;

  h << "<dl class=\"meta\">\n";
  h << "<dt>Input file</dt><dd>" << esc(printable_text(r.input_file)) << "</dd>\n";
  h << "<dt>Wavelength</dt><dd>" << shown(r.wavelength, 5) << " Å</dd>\n";
  h << "<dt>Observed lines</dt><dd>" << static_cast<int>(r.peaks.size()) << ", of which "
    << searched << " used by the search" << (peaks.intensities() ? "" : "; no intensities given")
    << "</dd>\n";
  h << "<dt>Lattices</dt><dd>" << static_cast<int>(r.lattices.size()) << " distinct</dd>\n";
  h << "<dt>Run time</dt><dd>" << shown(r.seconds, 2) << " s"
    << (r.complete ? "" : " (interrupted)") << "</dd>\n";
  h << "<dt>Program</dt><dd>gridex-index " << esc(r.program_version) << "</dd>\n";
  h << "</dl>\n";

  if (!r.notes.empty()) {
    h << "<h3>Notes</h3>\n<ul class=\"notes\">\n";
    for (const std::string& n : r.notes) h << "<li>" << esc(n) << "</li>\n";
    h << "</ul>\n";
  }

  // The full list sits in a details element, which a browser shows collapsed and opens without any
  // script, so a long list does not push the lattices down the page.
  h << "<details><summary>Observed lines (" << static_cast<int>(r.peaks.size())
    << ")</summary>\n<div class=\"scroll\"><table class=\"peaks\">\n<thead><tr>"
       "<th class=\"num\">line</th><th class=\"num\">2θ (°)</th><th class=\"num\">error (°)"
       "</th><th class=\"num\">d (Å)</th><th class=\"num\">I</th><th>search</th></tr></thead>"
       "<tbody>\n";
  for (const PeakLine& p : r.peaks) {
    // Lines the search did not use stay in the table, greyed by the "beyond" class and named so in
    // the last column, so the meaning does not rest on colour.
    h << "<tr" << (p.searched ? "" : " class=\"beyond\"") << "><td class=\"num\">" << p.number
      << "</td><td class=\"num\">" << shown(p.two_theta, 3) << "</td><td class=\"num\">"
      << shown(p.error_two_theta, 3) << "</td><td class=\"num\">" << shown(p.d, 5)
      << "</td><td class=\"num\">" << (p.intensity ? shown(*p.intensity, 1) : std::string(kDash))
      << "</td><td>" << (p.searched ? "used" : "beyond") << "</td></tr>\n";
  }
  h << "</tbody></table></div></details>\n";
}

// How the lattices were found: the settings in force, where each came from, and the steps of
// the strategy. After the lattices, as on the console: the answer comes first.
void search_section(Html& h, const RunReport& r) {
  // Derived settings are marked twice, by a row class and by a visible tag, which tells them from
  // given ones even in print.
  h << "<h3>Settings</h3>\n<div class=\"scroll\"><table class=\"settings\">\n"
       "<thead><tr><th>setting</th><th>value</th><th>origin</th></tr></thead><tbody>\n";
  for (const RunSetting& s : r.settings) {
    h << "<tr" << (s.derived ? " class=\"derived\"" : "") << "><td>" << esc(s.name)
      << "</td><td class=\"wrap\">" << esc(s.value);
    if (s.derived) h << "<span class=\"tag\">derived</span>";
    h << "</td><td class=\"wrap\">" << esc(s.origin) << "</td></tr>\n";
  }
  h << "</tbody></table></div>\n";

  if (!r.strategy.empty()) {
    h << "<h3>Strategy</h3>\n<div class=\"scroll\"><table class=\"strategy\">\n"
         "<thead><tr><th class=\"num\">step</th><th>search</th><th class=\"num\">unindexed "
         "lines allowed</th><th class=\"num\">zero shift up to (°)</th><th>convinced</th>"
         "<th>best lattice so far</th>"
         "<th class=\"num\">time (s)</th></tr></thead><tbody>\n";
    // Counts the rows written so far; it goes up while a row is streamed. At the top of the loop
    // it is therefore the index of the current step, and step - 1 that of the one before.
    int step = 0;
    bool went_on = false;  // a step convinced, and the strategy still went on
    for (const StrategyStep& s : r.strategy) {
      // Becomes true once a step follows a convinced one, and then stays so. With the results no,
      // yes, no it is set at the third step; with no, no, yes it stays false, because nothing ran
      // after the convinced step and there is nothing to explain below the table.
      went_on = went_on || (step > 0 && r.strategy[static_cast<std::size_t>(step - 1)].convinced);
      h << "<tr><td class=\"num\">" << ++step << "</td><td class=\"wrap\">" << esc(s.description)
        << "</td><td class=\"num\">" << s.max_unindexed << "</td><td class=\"num\">"
        << shown(s.zero_shift_max, 3) << "</td><td>" << (s.convinced ? "yes" : "no")
        << "</td><td class=\"wrap\">";
      // The best lattice is optional: a step may end before any has been found, and the cell then
      // says "none".
      if (s.best) {
        h << esc(s.best->bravais) << ", V " << shown(s.best->volume, 2) << " Å³, M20 "
          << shown(s.best->M20, 1) << ", " << s.best->unindexed << " unindexed";
      } else {
        h << "none";
      }
      h << "</td><td class=\"num\">" << shown(s.seconds, 3) << "</td></tr>\n";
    }
    h << "</tbody></table></div>\n";
    if (went_on) {
      h << "<p class=\"muted\">" << kWhyEveryLevel << "</p>\n";
    }
    // Steps that ran at the same time cannot each claim their own time. The first step of the
    // group carries the shared time, and without this sentence the later ones would look
    // implausibly fast.
    if (const auto at_once = steps_searched_at_once(r.strategy)) {
      h << "<p class=\"muted\">The searches above monoclinic of steps " << at_once->first << " to "
        << at_once->second << " ran at once, in step " << at_once->first
        << "'s time; the other steps' times are the fits of the cells they found.</p>\n";
    }
  }
}

// ---- The ranked table -------------------------------------------------------------------

void relation_text(Html& h, const Lattice& lat) {
  // Writes nothing for a lattice without a relation, so callers need no test, though
  // lattice_section makes one to avoid an empty tag. The link works because lattice_section builds
  // its ids as "lattice-" plus the rank, so related_to has to hold a rank. An index of 1 or less
  // is left out.
  if (lat.relation.empty()) return;
  h << esc(lat.relation);
  if (lat.related_to)
    h << " of <a href=\"#lattice-" << *lat.related_to << "\">" << *lat.related_to << "</a>";
  if (lat.relation_index > 1) h << ", index " << lat.relation_index;
}

// One row per lattice in the report's order, each rank linking to that lattice's own section. The
// figures come from its first setting, the same one lattice_section shows in full.
void lattice_table(Html& h, const RunReport& r, const Peaks& peaks) {
  // Advice on what to try next is given for a finished run alone: an interrupted one may have been
  // stopped before the step that would have convinced. The sentence on unconvincing lattices is
  // added when there are lattices to speak of.
  if (r.complete && nothing_convinced(r.strategy)) {
    h << "<p class=\"note\">";
    if (!r.lattices.empty()) h << kNothingConvinced << ' ';
    h << worth_trying(r.settings) << "</p>\n";
  }
  // An empty result ends here with a sentence instead of a table without rows, and the wording
  // tells a finished run from an interrupted one.
  if (r.lattices.empty()) {
    h << "<p class=\"none\">No lattice was found"
      << (r.complete ? "." : " before the run was interrupted.") << "</p>\n";
    return;
  }
  h << "<div class=\"scroll\"><table class=\"lattices\">\n<thead><tr>"
       "<th class=\"num\">rank</th><th>Bravais</th><th>system</th>"
       "<th class=\"num\">a (Å)</th><th class=\"num\">b (Å)</th><th class=\"num\">c (Å)</th>"
       "<th class=\"num\">α (°)</th><th class=\"num\">β (°)</th><th class=\"num\">γ (°)</th>"
       "<th class=\"num\">V (Å³)</th><th class=\"num\" title=\"log10 of the odds against "
       "lines placed at random indexing as well: what the lattices are ranked by\">evidence</th>"
       "<th class=\"num\">M20</th><th class=\"num\">F20</th>"
       "<th class=\"num\" title=\"observed lines indexed, of the lines used by the search\">"
       "indexed</th><th>relation</th></tr></thead><tbody>\n";
  for (const Lattice& lat : r.lattices) {
    h << "<tr class=\"lattice-row\" data-rank=\"" << lat.rank << "\"><td class=\"num rank\">"
      << "<a href=\"#lattice-" << lat.rank << "\">" << lat.rank << "</a></td><td class=\"bravais\">"
      << esc(lat.bravais.symbol) << "</td>";
    // The 12 columns spanned are those between Bravais and relation, from system to indexed.
    // Adding or removing a column in the header means changing this number too.
    if (lat.settings.empty()) {
      h << "<td colspan=\"12\" class=\"muted\">no setting recorded</td>";
    } else {
      const Setting& s = lat.settings.front();
      // Counted here from the setting's lines, leaving out those the search did not use. With 25
      // observed lines, 20 of them searched and 18 of those indexed, the cell reads "18 of 20",
      // whatever became of the other 5.
      int used = 0, indexed = 0;
      for (const IndexedLine& l : s.lines) {
        if (!peaks.searched(l.number)) continue;
        ++used;
        indexed += l.indexed ? 1 : 0;
      }
      h << "<td class=\"system\">" << system_name(s.system) << "</td>"
        << "<td class=\"num cell-a\">" << shown(s.cell.a, 4) << "</td>"
        << "<td class=\"num cell-b\">" << shown(s.cell.b, 4) << "</td>"
        << "<td class=\"num cell-c\">" << shown(s.cell.c, 4) << "</td>"
        << "<td class=\"num cell-alpha\">" << shown(s.cell.alpha, 2) << "</td>"
        << "<td class=\"num cell-beta\">" << shown(s.cell.beta, 2) << "</td>"
        << "<td class=\"num cell-gamma\">" << shown(s.cell.gamma, 2) << "</td>"
        << "<td class=\"num volume\">" << shown(s.volume, 2) << "</td>"
        << "<td class=\"num evidence\">" << shown(lat.evidence, 1) << "</td>"
        << "<td class=\"num m20\">" << shown(s.M20, 1) << "</td>"
        << "<td class=\"num f20\">" << shown(s.F20, 1) << "</td>"
        << "<td class=\"num indexed\">" << indexed << " of " << used << "</td>";
    }
    h << "<td class=\"relation\">";
    relation_text(h, lat);
    h << "</td></tr>\n";
  }
  h << "</tbody></table></div>\n";
}

// ---- The stick plot ---------------------------------------------------------------------

// Plot geometry in viewBox units (the SVG scales to the page width). Observed lines stand
// above the 2θ axis, calculated reflections hang below it as ticks, and the strip of Δ2θ
// lies under the axis labels, on the same 2θ scale.
constexpr double kWidth = 1000, kLeft = 62, kRight = 16;
constexpr double kStickTop = 54;  // top of the tallest observed line
constexpr double kAxisY = 196;
constexpr double kTick = 11, kLongTick = 22;
constexpr double kLabelY = kAxisY + 38;  // 2θ numbers
// With the axis at 196 the strip runs from 256 to 340, its zero line lies at 298 and the whole
// drawing is 348 units high. The later positions follow from kAxisY, so moving the axis moves the
// labels and the strip along with it.
constexpr double kStripTop = kAxisY + 60, kStripBottom = kStripTop + 84;
constexpr double kStripZero = (kStripTop + kStripBottom) / 2;
constexpr double kHeight = kStripBottom + 8;
constexpr double kMinStick = 0.04;  // fraction of full height: weak lines stay visible

// A coordinate of the plot.
std::string co(double v) {
  // A tenth of a unit in a drawing 1000 units wide is finer than the eye can tell, and short
  // coordinates keep the page small. Callers filter values that are not finite first, because the
  // dash would not be a valid coordinate.
  return shown(v, 1);
}

// The smallest of 1, 2, (2.5,) 5 or 10 times a power of ten that is not below v (v > 0).
double nice_ceiling(double v, bool allow_quarter) {
  // For v = 0.037 the power p is 0.01; 0.01, 0.02 and 0.025 are too small and 0.05 is returned.
  // For 0.023 the result is 0.025 with allow_quarter and 0.05 without. A v of zero has no
  // logarithm, so callers substitute a small positive value first.
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (m == 2.5 && !allow_quarter) continue;
    // The tiny tolerance keeps a v that is already a round number at that number when p or the
    // product is off in the last bit; without it 0.2 could jump to 0.5.
    if (m * p >= v * (1 - 1e-12)) return m * p;
  }
  return 10 * p;
}

// Decimals needed to write multiples of a step of the 1, 2, 5 kind: 0.5 gives 1, 0.05 gives 2, 10
// gives 0. The 1e-9 stops a rounding error in the logarithm of 0.01 from asking for a third
// decimal. A step such as 0.025 would need one decimal more than the 2 given here, so the 2θ axes
// exclude such steps and the Δ2θ strip adds one.
int decimals_for(double step) {
  return step >= 1 ? 0 : std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

// The caller gives shapes in a box of 24 by 18 units, with the same CSS classes as the plot, so a
// change of style reaches the legend as well. It is hidden from screen readers because the text
// beside it says the same.
void swatch(Html& h, std::string_view shapes) {
  h << "<svg viewBox=\"0 0 24 18\" width=\"24\" height=\"18\" aria-hidden=\"true\">" << shapes
    << "</svg>";
}

// Works out both scales first, then writes the SVG from back to front, since later elements paint
// over earlier ones: shaded band, grid, calculated ticks, axis, observed sticks, and last the
// deviation strip. The rank makes the title's id unique among the plots of the page.
void stick_plot(Html& h, const Setting& s, const Peaks& peaks, int rank) {
  // Starts as an empty range, so the first finite 2θ sets both ends. Observed lines and
  // reflections both widen it, which keeps every finite mark inside the frame.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const IndexedLine& l : s.lines) {
    if (!std::isfinite(l.two_theta_obs)) continue;
    lo = std::min(lo, l.two_theta_obs);
    hi = std::max(hi, l.two_theta_obs);
  }
  for (const Reflection& f : s.reflections) {
    if (!std::isfinite(f.two_theta)) continue;
    lo = std::min(lo, f.two_theta);
    hi = std::max(hi, f.two_theta);
  }
  // True when nothing finite was found and the range is still infinity to minus infinity.
  // Returning here keeps those values out of the divisions below.
  if (!(lo <= hi)) {
    h << "<p class=\"muted\">Nothing to plot: no line or reflection with a finite 2θ.</p>\n";
    return;
  }
  // Also applies to several lines less than a degree apart. It guarantees a span of about a degree
  // or more, so x_of cannot divide by zero.
  if (hi - lo < 1) {  // a single line: a degree around it
    const double mid = (lo + hi) / 2;
    lo = mid - 0.5;
    hi = mid + 0.5;
  }
  const double pad = 0.03 * (hi - lo);
  // A margin of 3 % on either side keeps the outer sticks off the frame, and the lower end is held
  // at 0 because a negative 2θ has no meaning here. Lines from 10 to 60 give a plot from 8.5 to
  // 61.5.
  lo = std::max(0.0, lo - pad);
  hi += pad;
  // Maps lo to 62 and hi to 984, a width of 922 units. On a range of 8.5 to 61.5, a line at 35
  // lies halfway and lands at 523.
  const auto x_of = [&](double tt) {
    return kLeft + (tt - lo) / (hi - lo) * (kWidth - kLeft - kRight);
  };

  // Δ2θ scale: the widest of the deviations and of the error windows of the indexed lines.
  double worst = 0;
  std::set<std::array<int, 3>> indexing;  // reflections nearest an indexed line
  // One pass collects both the hkl assigned to the indexed lines and the largest deviation or
  // error. Unindexed lines have no assignment and must not influence either.
  for (const IndexedLine& l : s.lines) {
    if (!l.indexed) continue;
    indexing.insert({l.h, l.k, l.l});
    if (std::isfinite(l.delta_two_theta)) worst = std::max(worst, std::abs(l.delta_two_theta));
    if (const PeakLine* p = peaks.find(l.number); p && std::isfinite(p->error_two_theta))
      worst = std::max(worst, p->error_two_theta);
  }
  // Rounded up so that the strip ends at a readable number: a worst value of 0.018 gives a scale
  // of 0.02. If no indexed line has a deviation or error above zero, 0.01 stands in, since
  // nice_ceiling needs a positive value.
  const double scale = nice_ceiling(worst > 0 ? worst : 0.01, true);
  // A positive deviation goes up, so it is subtracted from the zero line. With a scale of 0.02, a
  // deviation of 0.01 lies 19 units above 298, at 279. The 4 units held back at full scale leave
  // room for the dot's radius of 3 inside the frame.
  const auto y_of_delta = [&](double d) {
    return kStripZero - std::clamp(d / scale, -1.0, 1.0) * (kStripZero - kStripTop - 4);
  };

  h << "<figure class=\"plot\">\n<svg class=\"plot\" viewBox=\"0 0 " << co(kWidth) << " "
    << co(kHeight) << "\" width=\"100%\" role=\"img\" aria-labelledby=\"plot-title-" << rank
    << "\">\n<title id=\"plot-title-" << rank << "\">Lattice " << rank
    << ": observed lines above the 2θ axis, calculated reflections below, Δ2θ under them"
    << "</title>\n";

  // The lines beyond those the search used (the highest-angle ones), shaded from midway
  // between the last used line and the first one beyond.
  double last_used = -1, first_beyond = std::numeric_limits<double>::infinity();
  // The start values mean "none seen": -1 lies below any real 2θ, and infinity above it. If either
  // side stays empty, there is no boundary to draw.
  for (const IndexedLine& l : s.lines) {
    if (!std::isfinite(l.two_theta_obs)) continue;
    if (peaks.searched(l.number))
      last_used = std::max(last_used, l.two_theta_obs);
    else
      first_beyond = std::min(first_beyond, l.two_theta_obs);
  }
  // With the last used line at 45 and the first unused one at 46, the shading starts at 45.5.
  // Where used and unused lines interleave no single boundary exists, and nothing is shaded.
  if (last_used >= 0 && std::isfinite(first_beyond) && last_used < first_beyond) {
    const double xb = x_of((last_used + first_beyond) / 2);
    h << "<rect class=\"band\" x=\"" << co(xb) << "\" y=\"" << co(kStickTop - 40) << "\" width=\""
      << co(kWidth - kRight - xb) << "\" height=\"" << co(kAxisY - kStickTop + 40) << "\"/>\n"
      << "<line class=\"limit\" x1=\"" << co(xb) << "\" y1=\"" << co(kStickTop - 40) << "\" x2=\""
      << co(xb) << "\" y2=\"" << co(kStripBottom) << "\"/>\n"
      << "<text class=\"small\" x=\"" << co(xb + 5) << "\" y=\"" << co(kStickTop - 28)
      << "\">beyond the searched lines →</text>\n";
  }

  // 2θ grid and axis labels.
  const double step = nice_ceiling((hi - lo) / 10, false);
  // The step is a tenth of the range, rounded up to 1, 2 or 5 times a power of ten. A range of 8.5
  // to 61.5 asks for 5.3 and gets 10, so the labels run 10, 20 and on to 60 without decimals.
  const int step_decimals = decimals_for(step);
  h << "<g class=\"axis-labels\">\n";
  // Each tick from its index, never by repeated addition: no drift, and a bounded count
  // even where step is below the resolution of 2θ.
  const double first = std::ceil(lo / step) * step;
  // As the step is at least a tenth of the range, no more than about 11 ticks fit and the limit of
  // 20 cuts none off. The small tolerance in the break keeps a tick that should fall exactly on
  // hi.
  for (int i = 0; i <= 20; ++i) {
    const double t = first + i * step;
    if (t > hi + 1e-9 * step) break;
    const double x = x_of(t);
    h << "<line class=\"grid\" x1=\"" << co(x) << "\" y1=\"" << co(kStickTop - 6) << "\" x2=\""
      << co(x) << "\" y2=\"" << co(kStripBottom) << "\"/><text x=\"" << co(x) << "\" y=\""
      << co(kLabelY) << "\" text-anchor=\"middle\">" << shown(t, step_decimals) << "</text>\n";
  }
  h << "<text x=\"" << co(kLeft - 8) << "\" y=\"" << co(kLabelY)
    << "\" text-anchor=\"end\">2θ (°)</text>\n"
    << "<text class=\"small\" x=\"" << co(kLeft - 8) << "\" y=\"" << co(kAxisY + 12)
    << "\" text-anchor=\"end\">calc.</text>\n"
    << "<text class=\"small\" x=\"" << co(kLeft - 8) << "\" y=\"" << co(kAxisY - 4)
    << "\" text-anchor=\"end\">obs.</text>\n"
    << "<text class=\"small\" transform=\"rotate(-90 14 " << co((kStickTop + kAxisY) / 2)
    << ")\" x=\"14\" y=\"" << co((kStickTop + kAxisY) / 2) << "\" text-anchor=\"middle\">"
    << (peaks.intensities() ? "intensity (relative)" : "observed (uniform)") << "</text>\n"
    << "</g>\n";

  // Calculated reflections: ticks below the axis, long where one is nearest an indexed line.
  h << "<g class=\"calcs\">\n";
  for (const Reflection& f : s.reflections) {
    if (!std::isfinite(f.two_theta)) continue;
    const double x = x_of(f.two_theta);
    const std::string hkl = hkl_text(f.h, f.k, f.l);
    // Matched by exact indices, so a line's hkl must be written with the same signs and order as
    // in the reflection list. Where several reflections fall in a line's window, just the one
    // assigned to the line gets the long tick.
    const bool hit = indexing.count({f.h, f.k, f.l}) > 0;
    const double y2 = kAxisY + (hit ? kLongTick : kTick);
    // Grouping the tick with its title makes the browser show the values on hover, without a
    // script. The second line is transparent but 7 units wide and still catches the pointer, which
    // a tick about 1 unit wide would hardly do.
    h << "<g class=\"calc" << (hit ? " hit" : "") << "\" data-hkl=\"" << hkl << "\"><title>" << hkl
      << " · 2θ " << shown(f.two_theta, 3) << "° · d " << shown(f.d, 5) << " Å</title>"
      << "<line class=\"tick" << (hit ? " long" : "") << "\" x1=\"" << co(x) << "\" y1=\""
      << co(kAxisY) << "\" x2=\"" << co(x) << "\" y2=\"" << co(y2) << "\"/>"
      << "<line class=\"hit-area\" x1=\"" << co(x) << "\" y1=\"" << co(kAxisY) << "\" x2=\""
      << co(x) << "\" y2=\"" << co(kAxisY + kLongTick) << "\"/></g>\n";
  }
  h << "</g>\n<line class=\"axis\" x1=\"" << co(kLeft) << "\" y1=\"" << co(kAxisY) << "\" x2=\""
    << co(kWidth - kRight) << "\" y2=\"" << co(kAxisY) << "\"/>\n";

  // Observed lines: solid when indexed, dashed under an open triangle when not.
  h << "<g class=\"observed\">\n";
  // Far to the left of the plot, so the first indexed line gets its label.
  double last_label = -1e9;
  for (const IndexedLine& l : s.lines) {
    if (!std::isfinite(l.two_theta_obs)) continue;
    const PeakLine* p = peaks.find(l.number);
    // Uniform height for the case without usable intensities. Otherwise an intensity of 50 against
    // a maximum of 200 gives 0.25, and kMinStick holds very weak lines at 0.04. Reading
    // *p->intensity is sound here because intensities() is true only if every observed line has
    // one.
    double height = 0.85;
    if (peaks.intensities() && p != nullptr)
      height = std::max(kMinStick, *p->intensity / peaks.max_intensity());
    const double x = x_of(l.two_theta_obs);
    // The full height is 142 units, from 196 up to 54. A relative height of 0.25 puts the top at
    // 160.5, and the uniform 0.85 puts it at 75.3.
    const double top = kAxisY - height * (kAxisY - kStickTop);
    h << "<g class=\"obs" << (l.indexed ? "" : " unindexed") << "\" data-line=\"" << l.number
      << "\"><title>line " << l.number << " · 2θ " << shown(l.two_theta_obs, 3) << "° · d "
      << shown(l.d_obs, 5) << " Å";
    if (p != nullptr && p->intensity) h << " · I " << shown(*p->intensity, 1);
    if (l.indexed)
      h << " · " << hkl_text(l.h, l.k, l.l) << ", Δ2θ " << signed_fixed(l.delta_two_theta, 3)
        << "°";
    else
      h << " · not indexed";
    if (!peaks.searched(l.number)) h << " · beyond the searched lines";
    h << "</title><line class=\"stick" << (l.indexed ? "" : " dashed") << "\" x1=\"" << co(x)
      << "\" y1=\"" << co(kAxisY) << "\" x2=\"" << co(x) << "\" y2=\"" << co(top) << "\"/>";
    // The triangle stands on its tip at the top of the stick, 10 units wide and 9 high. It takes
    // the place of the label, which unindexed lines do not get.
    if (!l.indexed)
      h << "<path class=\"marker\" d=\"M" << co(x - 5) << " " << co(top - 9) << "H" << co(x + 5)
        << "L" << co(x) << " " << co(top) << "Z\"/>";
    h << "</g>\n";
    // hkl over the indexed lines, upright text along the line; none where it would overlap
    // the previous label.
    if (l.indexed && x - last_label >= 11) {
      // The text is turned about its own start and runs upwards from just above the stick. Turned
      // letters extend to the left of their baseline, so the shift of 3.5 centres them on the
      // line.
      const double lx = x + 3.5, ly = top - 4;
      h << "<text class=\"hkl-label\" x=\"" << co(lx) << "\" y=\"" << co(ly)
        << "\" transform=\"rotate(-90 " << co(lx) << " " << co(ly) << ")\">"
        << hkl_text(l.h, l.k, l.l) << "</text>\n";
      // Set when a label is written, not when one is skipped, so the gap is measured from the last
      // visible text. The lines are expected in rising 2θ: one that lies to the left of the last
      // label gets none.
      last_label = x;
    }
  }
  h << "</g>\n";

  // Δ2θ strip: each indexed line's deviation as a dot on its error window (±error).
  const int scale_decimals = std::max(3, decimals_for(scale) + 1);
  h << "<g class=\"strip\">\n<rect class=\"frame\" x=\"" << co(kLeft) << "\" y=\"" << co(kStripTop)
    << "\" width=\"" << co(kWidth - kLeft - kRight) << "\" height=\""
    << co(kStripBottom - kStripTop) << "\"/>\n<line class=\"zero\" x1=\"" << co(kLeft) << "\" y1=\""
    << co(kStripZero) << "\" x2=\"" << co(kWidth - kRight) << "\" y2=\"" << co(kStripZero)
    << "\"/>\n";
  // Labels for the top, middle and bottom of the strip. Zero is written plainly instead of as
  // 0.000. A scale of 0.025 needs its third decimal, and 0.0025 a fourth, which is why
  // scale_decimals is one more than decimals_for gives and at least 3.
  for (const double v : {scale, 0.0, -scale}) {
    h << "<text class=\"small\" x=\"" << co(kLeft - 6) << "\" y=\"" << co(y_of_delta(v) + 3.5)
      << "\" text-anchor=\"end\">" << (v == 0 ? std::string("0") : signed_fixed(v, scale_decimals))
      << "</text>\n";
  }
  h << "<text class=\"small\" transform=\"rotate(-90 14 " << co(kStripZero) << ")\" x=\"14\" y=\""
    << co(kStripZero) << "\" text-anchor=\"middle\">Δ2θ (°)</text>\n";
  for (const IndexedLine& l : s.lines) {
    // An unindexed line has no deviation, and a position that is not finite could not be placed;
    // such lines leave a gap in the strip.
    if (!l.indexed || !std::isfinite(l.two_theta_obs) || !std::isfinite(l.delta_two_theta))
      continue;
    const double x = x_of(l.two_theta_obs);
    h << "<g class=\"delta\" data-line=\"" << l.number << "\"><title>line " << l.number << " · "
      << hkl_text(l.h, l.k, l.l) << " · Δ2θ " << signed_fixed(l.delta_two_theta, 4) << "°";
    // The window spans the error on both sides of zero, not of the dot, so a dot that lies on the
    // bar is a deviation within the error. Without a finite error the dot stands alone.
    if (const PeakLine* p = peaks.find(l.number); p && std::isfinite(p->error_two_theta)) {
      h << " (error " << shown(p->error_two_theta, 3) << "°)</title>";
      h << "<line class=\"window\" x1=\"" << co(x) << "\" y1=\""
        << co(y_of_delta(p->error_two_theta)) << "\" x2=\"" << co(x) << "\" y2=\""
        << co(y_of_delta(-p->error_two_theta)) << "\"/>";
    } else {
      h << "</title>";
    }
    h << "<circle class=\"dot\" cx=\"" << co(x) << "\" cy=\"" << co(y_of_delta(l.delta_two_theta))
      << "\" r=\"3\"/></g>\n";
  }
  h << "</g>\n</svg>\n";

  // Legend, with the marks drawn as in the plot.
  h << "<figcaption><ul class=\"legend\">\n<li>";
  // The unindexed mark below is drawn shorter than this one to leave room for its triangle.
  swatch(h, "<line class=\"stick\" x1=\"12\" y1=\"17\" x2=\"12\" y2=\"2\"/>");
  h << (peaks.intensities() ? "observed line, indexed (height: relative intensity)"
                            : "observed line, indexed (uniform height: no intensities given)")
    << "</li>\n<li>";
  swatch(h,
         "<line class=\"stick dashed\" x1=\"12\" y1=\"17\" x2=\"12\" y2=\"9\"/>"
         "<path class=\"marker\" d=\"M7 1.5H17L12 9Z\"/>");
  h << "observed line not indexed by this cell</li>\n<li>";
  swatch(h,
         "<line class=\"axis\" x1=\"2\" y1=\"3\" x2=\"22\" y2=\"3\"/>"
         "<line class=\"tick\" x1=\"12\" y1=\"3\" x2=\"12\" y2=\"11\"/>");
  h << "calculated reflection (hover: hkl, 2θ, d)</li>\n<li>";
  swatch(h,
         "<line class=\"axis\" x1=\"2\" y1=\"2\" x2=\"22\" y2=\"2\"/>"
         "<line class=\"tick long\" x1=\"12\" y1=\"2\" x2=\"12\" y2=\"17\"/>");
  h << "reflection nearest an indexed line</li>\n<li>";
  swatch(h,
         "<line class=\"window\" x1=\"12\" y1=\"2\" x2=\"12\" y2=\"16\"/>"
         "<circle class=\"dot\" cx=\"12\" cy=\"7\" r=\"3\"/>");
  h << "Δ2θ = obs − calc on the line's error window (±error), scale ±"
    << shown(scale, scale_decimals) << "°</li>\n";
  if (last_used >= 0 && std::isfinite(first_beyond)) {
    h << "<li>";
    swatch(h,
           "<rect class=\"band\" x=\"12\" y=\"0\" width=\"12\" height=\"18\"/>"
           "<line class=\"limit\" x1=\"12\" y1=\"0\" x2=\"12\" y2=\"18\"/>");
    h << "lines beyond those the search used</li>\n";
  }
  h << "</ul></figcaption>\n</figure>\n";
}

// ---- One lattice ------------------------------------------------------------------------

// The cell with deviations; parameters without one (tied by symmetry, or fixed) print with as
// many decimals as the refined ones of their kind, so that a column of a, b, c lines up.
// ---- The profile -----------------------------------------------------------------------

// The measured profile with its background and fitted model, the peaks found above it, and
// below it a row of ticks for the reflections of each of the first lattices.
void profile_section(Html& h, const RunReport& r) {
  // Dereferenced without a test: render_html calls this section only if the report holds a
  // profile.
  const PeakSearchReport& p = *r.profile;
  h << "<section id=\"profile\">\n<h2>The profile and its peaks</h2>\n<p>" << esc(p.format) << ", "
    << p.points << " points from " << fixed(p.two_theta_min, 2) << " to "
    << fixed(p.two_theta_max, 2) << "° 2θ, step " << fixed(p.step, 4)
    << "°. Radiation: " << fixed(p.radiation.ka1, 5) << " Å";
  // A Kα2 wavelength of zero stands for radiation with a single line, and the text then names
  // neither a second wavelength nor a ratio.
  if (p.radiation.ka2 > 0) {
    h << " (Kα1) with Kα2 " << fixed(p.radiation.ka2, 5) << " Å at " << fixed(p.radiation.ratio, 3)
      << " of its intensity, fitted";
  }
  h << " (" << esc(p.radiation.origin) << ").</p>\n";
  // Two points are the least that define a 2θ range. With fewer the figure is left out, and the
  // settings and the peak table below are still written.
  if (p.plot_two_theta.size() >= 2) {
    constexpr double kPlotTop = 14, kPlotBottom = 300, kTickRow = 16;
    const std::size_t rows = std::min<std::size_t>(r.lattices.size(), 5);
    // The 34 units leave room for the axis numbers 13 below the frame and the axis title 27 below
    // it. Each lattice adds a row of 16, so five lattices make the drawing 420 units high and none
    // makes it 340.
    const double height = kPlotBottom + 34 + kTickRow * static_cast<double>(rows) + 6;
    // The ends of the range are read from the first and last point, so the 2θ values must be in
    // rising order.
    const double lo = p.plot_two_theta.front(), hi = p.plot_two_theta.back();
    double top = 0;
    // Counts and model share one vertical scale, so whichever reaches higher decides it. A maximum
    // of 18300 is rounded up to 20000. If neither rises above zero, 1 stands in, as nice_ceiling
    // needs a positive value.
    for (double c : p.plot_counts) top = std::max(top, c);
    for (double c : p.plot_fit) top = std::max(top, c);
    top = nice_ceiling(top > 0 ? top : 1, true);
    const auto x_of = [&](double tt) {
      return kLeft + (tt - lo) / (hi - lo) * (kWidth - kLeft - kRight);
    };
    // Counts of 10000 on a scale of 20000 lie at 157, midway between 300 and 14. Values below zero
    // may dip under the axis by up to 2 % of the scale, about 6 units, which shows that they are
    // negative without letting them run into the labels.
    const auto y_of = [&](double c) {
      return kPlotBottom - std::clamp(c / top, -0.02, 1.0) * (kPlotBottom - kPlotTop);
    };
    h << "<figure class=\"plot\">\n<svg class=\"plot\" viewBox=\"0 0 " << co(kWidth) << " "
      << co(height) << "\" width=\"100%\" role=\"img\" aria-labelledby=\"profile-title\">\n"
      << "<title id=\"profile-title\">The measured profile, its background (dashed) and fitted "
         "model, the peaks found, and the reflections of the first lattices</title>\n";
    h << "<rect class=\"frame\" x=\"" << co(kLeft) << "\" y=\"" << co(kPlotTop) << "\" width=\""
      << co(kWidth - kLeft - kRight) << "\" height=\"" << co(kPlotBottom - kPlotTop) << "\"/>\n";
    // Captures the scales above, so the three curves are drawn on the same axes. A curve with
    // fewer values than there are 2θ points ends early, and an empty one gives an element without
    // points, which draws nothing.
    const auto polyline = [&](const char* cls, const std::vector<double>& y) {
      h << "<polyline class=\"" << cls << "\" points=\"";
      for (std::size_t i = 0; i < y.size() && i < p.plot_two_theta.size(); ++i) {
        h << co(x_of(p.plot_two_theta[i])) << ',' << co(y_of(y[i])) << ' ';
      }
      h << "\"/>\n";
    };
    // Drawn in this order so that the model lies over the background and both over the counts.
    polyline("counts", p.plot_counts);
    polyline("bg", p.plot_background);
    polyline("model", p.plot_fit);
    for (const FoundPeak& f : p.peaks) {
      // Written as a negated range test so that a NaN, for which each comparison is false, is
      // skipped as well. Peaks outside the plotted range are still listed in the table below.
      if (!(f.two_theta >= lo && f.two_theta <= hi)) continue;
      const double x = x_of(f.two_theta);
      h << "<g class=\"obs\"><line class=\"found" << (f.left_out.empty() ? "" : " out")
        << "\" x1=\"" << co(x) << "\" y1=\"" << co(kPlotTop - 10) << "\" x2=\"" << co(x)
        << "\" y2=\"" << co(kPlotTop + 6) << "\"/><title>" << fixed(f.two_theta, 4) << "° ± "
        << fixed(f.error, 4) << ", FWHM " << fixed(f.fwhm, 4) << "°, I " << fixed(f.intensity, 1)
        << (f.left_out.empty() ? std::string() : ", left out: " + f.left_out) << "</title></g>\n";
    }
    // The 2θ axis.
    const double span = hi - lo;
    const double step = nice_ceiling(span / 10, false);
    h << "<line class=\"axis\" x1=\"" << co(kLeft) << "\" y1=\"" << co(kPlotBottom) << "\" x2=\""
      << co(kWidth - kRight) << "\" y2=\"" << co(kPlotBottom) << "\"/>\n";
    for (double t = std::ceil(lo / step) * step; t <= hi; t += step) {
      h << "<text class=\"small\" text-anchor=\"middle\" x=\"" << co(x_of(t)) << "\" y=\""
        << co(kPlotBottom + 13) << "\">" << fixed(t, decimals_for(step)) << "</text>\n";
    }
    h << "<text x=\"" << co(kWidth - kRight) << "\" y=\"" << co(kPlotBottom + 27)
      << "\" text-anchor=\"end\">2θ (°)</text>\n<text x=\"" << co(kLeft - 6) << "\" y=\""
      << co(kPlotTop + 10) << "\" text-anchor=\"end\">" << fixed(top, 0) << "</text>\n<text x=\""
      << co(kLeft - 6) << "\" y=\"" << co(kPlotBottom) << "\" text-anchor=\"end\">0</text>\n";
    for (std::size_t i = 0; i < rows; ++i) {
      const Lattice& lat = r.lattices[i];
      // The row's position comes from i, so a lattice without settings leaves its row empty and
      // the rows below keep their places and the height computed above.
      if (lat.settings.empty()) continue;
      const double y = kPlotBottom + 34 + kTickRow * static_cast<double>(i);
      h << "<text class=\"small\" x=\"" << co(kLeft - 6) << "\" y=\"" << co(y + 10)
        << "\" text-anchor=\"end\">" << lat.rank << ' ' << esc(lat.bravais.symbol)
        << "</text>\n<g class=\"calc\">";
      // Ticks come from the lattice's first setting, the one its own section describes, on the 2θ
      // scale of the profile above. They can therefore be compared with the peaks by looking
      // straight up.
      for (const Reflection& f : lat.settings.front().reflections) {
        if (!(f.two_theta >= lo && f.two_theta <= hi)) continue;
        const double x = x_of(f.two_theta);
        h << "<line class=\"tick\" x1=\"" << co(x) << "\" y1=\"" << co(y) << "\" x2=\"" << co(x)
          << "\" y2=\"" << co(y + 12) << "\"><title>" << hkl_text(f.h, f.k, f.l) << ' '
          << fixed(f.two_theta, 3) << "°</title></line>";
      }
      h << "</g>\n";
    }
    h << "</svg>\n<figcaption class=\"muted\">The counts (black), the background (dashed) "
         "and the fitted model (orange); above the frame the peaks found (solid: searched, "
         "dotted: left out); below the axis the reflections of the first lattices, by rank. "
         "Hover a mark for its values.</figcaption>\n</figure>\n";
  }
  h << "<h3>The peak search</h3>\n<dl class=\"facts\">\n";
  for (const RunSetting& s : p.settings) {
    h << "<dt>" << esc(s.name) << "</dt><dd>" << esc(s.value) << " <span class=\"muted\">("
      << esc(s.origin) << ")</span></dd>\n";
  }
  h << "</dl>\n";
  for (const std::string& rule : p.rules) h << "<p class=\"note\">" << esc(rule) << "</p>\n";
  h << "<div class=\"scroll\"><table>\n<thead><tr><th>2θ (°)</th><th>σ fit (°)</th>"
       "<th>error (°)</th><th>FWHM (°)</th><th>height</th><th>I/I<sub>max</sub></th>"
       "<th>I/σ(I)</th><th></th></tr></thead>\n<tbody>\n";
  // Lists every peak found, including those left out of the search. These are greyed, and the last
  // column, which has no heading, gives the reason.
  for (const FoundPeak& f : p.peaks) {
    h << "<tr" << (f.left_out.empty() ? "" : " class=\"beyond\"") << "><td>"
      << fixed(f.two_theta, 4) << "</td><td>" << fixed(f.sigma, 4) << "</td><td>"
      << fixed(f.error, 4) << "</td><td>" << fixed(f.fwhm, 4) << "</td><td>" << fixed(f.height, 0)
      << "</td><td>" << fixed(f.intensity, 1) << "</td><td>" << fixed(f.significance, 1)
      << "</td><td>" << esc(f.left_out.empty() ? std::string() : "left out: " + f.left_out)
      << "</td></tr>\n";
  }
  h << "</tbody></table></div>\n</section>\n";
}

// Each refined parameter prints with the decimals its own deviation calls for; the common number
// worked out here serves those without one.
void cell_rows(Html& h, const Cell& c, const Cell& sigma) {
  // The fallback of -1 marks a parameter without a deviation and loses to any real result, which
  // is 0 or more. With deviations of 0.00012 for a, none for b and 0.0034 for c, the three give 5,
  // -1 and 3, so b is printed with 5 decimals.
  const int len = std::max(
      {sigma_decimals(sigma.a, -1), sigma_decimals(sigma.b, -1), sigma_decimals(sigma.c, -1)});
  const int ang = std::max({sigma_decimals(sigma.alpha, -1), sigma_decimals(sigma.beta, -1),
                            sigma_decimals(sigma.gamma, -1)});
  // If no parameter of a kind has a deviation, the maximum is still -1 and the usual 4 decimals
  // for lengths or 2 for angles apply. Zero decimals is a valid result, hence the test against 0
  // and not for a positive number.
  const int len_decimals = len >= 0 ? len : 4, ang_decimals = ang >= 0 ? ang : 2;
  const std::pair<const char*, std::pair<double, double>> rows[] = {
      {"a", {c.a, sigma.a}},         {"b", {c.b, sigma.b}},       {"c", {c.c, sigma.c}},
      {"α", {c.alpha, sigma.alpha}}, {"β", {c.beta, sigma.beta}}, {"γ", {c.gamma, sigma.gamma}}};
  // The first three rows are lengths and the rest angles; the unit and the number of decimals
  // depend on that order.
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& [name, vs] = rows[i];
    const bool length = i < 3;
    h << "<tr><th>" << name << "</th><td class=\"num\">"
      << with_sigma(vs.first, vs.second, length ? len_decimals : ang_decimals)
      << (length ? " Å" : "°") << "</td></tr>\n";
  }
}

// A cell on two short lines: lengths, then angles.
std::string cell_line(const Cell& c) {
  // Returns markup because of the line break, so it must be streamed without esc().
  return shown(c.a, 4) + " " + shown(c.b, 4) + " " + shown(c.c, 4) + " Å<br>" + shown(c.alpha, 2) +
         " " + shown(c.beta, 2) + " " + shown(c.gamma, 2) + "°";
}

// Lists the setting's lines in the order the report gives them, indexed or not. The data-line
// attribute carries the same number as the marks in the plot.
void line_table(Html& h, const Setting& s, const Peaks& peaks, int rank) {
  h << "<div class=\"scroll\"><table class=\"lines\" id=\"lattice-" << rank
    << "-lines\">\n<thead><tr><th class=\"num\">line</th><th>h k l</th>"
       "<th class=\"num\">2θ obs (°)</th><th class=\"num\">2θ calc (°)</th>"
       "<th class=\"num\">Δ2θ (°)</th><th class=\"num\">d obs (Å)</th>"
       "<th class=\"num\">d calc (Å)</th>"
    << (peaks.intensities() ? "<th class=\"num\">I</th>" : "")
    << "<th>indexed</th><th>search</th></tr></thead><tbody>\n";
  for (const IndexedLine& l : s.lines) {
    // May be null if the setting names a line that is not among the observed ones; the row is then
    // shown as beyond the search, with a dash for the intensity.
    const PeakLine* p = peaks.find(l.number);
    const bool used = p != nullptr && p->searched;
    h << "<tr class=\"line-row" << (l.indexed ? "" : " unindexed") << (used ? "" : " beyond")
      << "\" data-line=\"" << l.number << "\"><td class=\"num\">" << l.number << "</td>";
    // Both branches must write six cells, from hkl to calculated d, or the columns after them
    // would shift. An unindexed line has measured values only, so its hkl, calculated 2θ,
    // deviation and calculated d are dashes.
    if (l.indexed) {
      h << "<td>" << hkl_text(l.h, l.k, l.l);
      if (l.multiplicity > 1)
        h << " <span class=\"tag\" title=\"" << l.multiplicity
          << " reflections within the window\">×" << l.multiplicity << "</span>";
      h << "</td><td class=\"num\">" << shown(l.two_theta_obs, 3) << "</td><td class=\"num\">"
        << shown(l.two_theta_calc, 3) << "</td><td class=\"num\">"
        << signed_fixed(l.delta_two_theta, 3) << "</td><td class=\"num\">" << shown(l.d_obs, 5)
        << "</td><td class=\"num\">" << shown(l.d_calc, 5) << "</td>";
    } else {
      h << "<td>" << kDash << "</td><td class=\"num\">" << shown(l.two_theta_obs, 3)
        << "</td><td class=\"num\">" << kDash << "</td><td class=\"num\">" << kDash
        << "</td><td class=\"num\">" << shown(l.d_obs, 5) << "</td><td class=\"num\">" << kDash
        << "</td>";
    }
    // Uses the same test as the header, so the column appears in both or in neither. When it
    // holds, each observed line has an intensity, and p is the one thing left to check before
    // reading it.
    if (peaks.intensities())
      h << "<td class=\"num\">" << (p ? shown(*p->intensity, 1) : std::string(kDash)) << "</td>";
    h << "<td class=\"status\">" << (l.indexed ? "yes" : "no") << "</td><td>"
      << (used ? "used" : "beyond") << "</td></tr>\n";
  }
  h << "</tbody></table></div>\n";
}

// The lattice's first extinction symbols (the best lattice's, with the words on how far they
// go) and its CIF file as a download.
void extinction_table(Html& h, const Lattice& lat, const RunReport& report) {
  // Without candidates the function writes nothing at all, which includes the CIF link at its end.
  if (lat.extinction_candidates.empty()) return;
  // Compared by address, so lat has to be the element of report.lattices itself. A copy would not
  // be recognised as the best lattice.
  const bool best = &lat == &report.lattices.front();
  h << "<h3>Space-group hints</h3>\n<div class=\"scroll\"><table class=\"extinctions\">\n"
       "<thead><tr><th>extinction symbol</th><th>space groups</th><th>setting</th>"
       "<th>lines against it</th><th class=\"num\">allowed, not seen</th>"
       "<th class=\"num\">score</th></tr></thead><tbody>\n";
  const auto& all = lat.extinction_candidates;
  // The best lattice lists up to kExtinctionShown symbols, or fewer if it has fewer, and any other
  // lattice just one. The closing sentence says "three" in words and has to be changed together
  // with that constant.
  const std::size_t listed = best ? std::min(all.size(), kExtinctionShown) : std::size_t{1};
  for (std::size_t i = 0; i < listed; ++i) {
    const ExtinctionCandidate& c = all[i];
    h << "<tr class=\"extinction\"><td>" << esc(c.symbol) << "</td><td>";
    // Numbers and Hermann-Mauguin symbols are written as two separate lists, so nothing breaks if
    // their lengths differ.
    for (std::size_t g = 0; g < c.space_groups.size(); ++g) {
      h << (g ? ", " : "") << c.space_groups[g];
    }
    h << ": ";
    for (std::size_t g = 0; g < c.hm_symbols.size(); ++g) {
      h << (g ? ", " : "") << "<span class=\"hm\">" << esc(c.hm_symbols[g]) << "</span>";
    }
    h << "</td><td>" << esc(c.setting) << "</td><td>";
    if (c.contradicting_lines.empty()) h << "none";
    for (std::size_t k = 0; k < c.contradicting_lines.size(); ++k) {
      h << (k ? ", " : "") << c.contradicting_lines[k];
    }
    // The cell shows just the count; the reflections with their 2θ sit in the title attribute and
    // appear on hover, because the list can be long.
    h << "</td><td class=\"num\"><span title=\"";
    for (std::size_t k = 0; k < c.unobserved_reflections.size(); ++k) {
      const auto& u = c.unobserved_reflections[k];
      h << (k ? "; " : "") << u.h << ' ' << u.k << ' ' << u.l << " at " << shown(u.two_theta, 2);
    }
    h << "\">" << static_cast<int>(c.unobserved_reflections.size())
      << "</span></td><td class=\"num\">" << shown(c.score, 1) << "</td></tr>\n";
  }
  h << "</tbody></table></div>\n<p class=\"muted\">" << esc(kExtinctionScoreRule) << ' '
    << esc(kExtinctionCaveat)
    << (best ? "" : " The best symbol only; the first lattice shows three.") << "</p>\n";
  // The distance from the start of the vector is the lattice's index, which render_cif takes. This
  // again needs a reference into report.lattices; for an object elsewhere the subtraction would be
  // undefined.
  const std::size_t index = static_cast<std::size_t>(&lat - report.lattices.data());
  // The CIF is embedded in the link itself as base64, so the download works from the saved page
  // alone, without a second file or a server.
  h << "<p><a class=\"cif\" download=\"lattice-" << lat.rank
    << ".cif\" href=\"data:chemical/x-cif;base64," << base64(render_cif(report, index))
    << "\">CIF of this lattice</a> (cell, suggested space group, indexed lines)</p>\n";
}

// The id written here is the target of the links in the ranked table and in the relations.
// Heading, cell, figures and plots describe the first setting; further settings get a table of
// their own.
void lattice_section(Html& h, const Lattice& lat, const Peaks& peaks, const RunReport& report) {
  const int rank = lat.rank;
  h << "<section class=\"lattice\" id=\"lattice-" << rank << "\">\n<h2>Lattice " << rank << " · "
    << esc(lat.bravais.symbol);
  if (!lat.settings.empty()) h << " · " << system_name(lat.settings.front().system);
  if (!lat.relation.empty()) {
    h << " <span class=\"tag\">";
    relation_text(h, lat);
    h << "</span>";
  }
  h << "</h2>\n";
  // Everything below needs a first setting. The section element is closed before the return,
  // otherwise the next lattice would be nested inside this one.
  if (lat.settings.empty()) {
    h << "<p class=\"muted\">No setting of this lattice was recorded.</p>\n</section>\n";
    return;
  }
  const Setting& s = lat.settings.front();
  const Bravais& b = lat.bravais;

  h << "<div class=\"cards\">\n<div><h3>Cell" << (s.refined ? "" : " (not refined)")
    << "</h3>\n<table class=\"cell\"><tbody>\n";
  cell_rows(h, s.cell, s.sigma);
  h << "<tr><th>V</th><td class=\"num\">" << shown(s.volume, 3) << " Å³</td></tr>\n";
  if (s.Z) h << "<tr><th>Z</th><td class=\"num\">" << *s.Z << "</td></tr>\n";
  h << "</tbody></table>\n";
  if (!s.refined) h << "<p class=\"muted\">The cell as the search handed it over.</p>\n";
  h << "</div>\n";

  // The odds contain powers of ten, which with_superscripts turns into markup. A zero shift counts
  // as refined when its deviation is above zero; a zero or NaN deviation prints the shift with 3
  // decimals and says "not refined".
  h << "<div><h3>Figures of merit</h3>\n<dl class=\"facts\">\n"
    << "<dt>evidence</dt><dd>lines placed at random would be indexed this well "
    << with_superscripts(odds_text(lat.evidence)) << " (log10 odds " << shown(lat.evidence, 1)
    << ")</dd>\n"
    << "<dt>M20</dt><dd>" << shown(s.M20, 1) << "</dd>\n"
    << "<dt>F20</dt><dd>" << shown(s.F20, 1) << " (" << shown(s.F20_mean_delta, 4) << ", "
    << s.F20_ncalc << ")</dd>\n"
    << "<dt>over</dt><dd>the first " << s.figures_lines << " lines, " << s.unindexed
    << " unindexed</dd>\n"
    << "<dt>M(N)</dt><dd>" << shown(s.m_n, 1) << "</dd>\n"
    << "<dt>F(N)</dt><dd>" << shown(s.f_n, 1) << "</dd>\n"
    << "<dt>CREDIT</dt><dd>" << shown(s.credit, 2) << "</dd>\n"
    << "<dt>N, NCALC</dt><dd>" << s.n << ", " << s.n_calc << "</dd>\n"
    << "<dt>classic test</dt><dd>"
    // The classic figures count every searched line as indexed: with lines left aside they
    // are not given.
    << (!std::isfinite(s.m_n) ? std::string(kDash) + " (lines left unindexed)"
        : s.classic_accepted  ? std::string("accepted")
                              : std::string("not accepted"))
    << "</dd>\n<dt>zero shift</dt><dd>"
    << (s.zero_shift_sigma > 0 ? with_sigma(s.zero_shift, s.zero_shift_sigma, 4) + "° 2θ"
                               : shown(s.zero_shift, 3) + "° 2θ (not refined)")
    << "</dd>\n<dt>found in</dt><dd>V " << shown(s.volume_range_min, 0) << " to "
    << shown(s.volume_range_max, 0) << " Å³</dd>\n</dl>\n</div>\n";

  // The centring is a single char without a terminating zero, so it is viewed with an explicit
  // length of 1, which also lets it go through esc().
  h << "<div><h3>Bravais lattice</h3>\n<dl class=\"facts\">\n"
    << "<dt>type</dt><dd>" << esc(b.symbol) << " (centring "
    << esc(std::string_view(&b.centring, 1)) << ")</dd>\n<dt>conventional</dt><dd>"
    << cell_line(b.conventional) << "</dd>\n"
    << "<dt>reduced</dt><dd>" << cell_line(b.reduced) << "</dd>\n"
    << "<dt>primitive V</dt><dd>" << shown(b.primitive_volume, 3) << " Å³</dd>\n";
  // A lattice close to a more symmetric one names it here; the cell of that neighbour is optional
  // and follows the symbol if present.
  if (b.near_symbol) {
    h << "<dt>nearly</dt><dd>" << esc(*b.near_symbol);
    if (b.near_conventional) h << ": " << cell_line(*b.near_conventional);
    h << "</dd>\n";
  }
  h << "</dl>\n";
  if (!b.note.empty()) h << "<p class=\"note\">" << esc(b.note) << "</p>\n";
  h << "</div>\n</div>\n";

  // Starts at index 1 because the first setting fills the cards above. "Unindexed" is given out of
  // figures_lines, the lines its figures of merit cover, which may differ from one setting to the
  // next.
  if (lat.settings.size() > 1) {
    h << "<h3>Other settings found</h3>\n<div class=\"scroll\"><table class=\"other-settings\">\n"
         "<thead><tr><th>system</th><th class=\"num\">a (Å)</th><th class=\"num\">b (Å)</th>"
         "<th class=\"num\">c (Å)</th><th class=\"num\">α (°)</th><th class=\"num\">β (°)</th>"
         "<th class=\"num\">γ (°)</th><th class=\"num\">V (Å³)</th><th class=\"num\">M20</th>"
         "<th class=\"num\">F20</th><th class=\"num\">unindexed</th><th>refined</th></tr>"
         "</thead><tbody>\n";
    for (std::size_t i = 1; i < lat.settings.size(); ++i) {
      const Setting& o = lat.settings[i];
      h << "<tr><td>" << system_name(o.system) << "</td><td class=\"num\">" << shown(o.cell.a, 4)
        << "</td><td class=\"num\">" << shown(o.cell.b, 4) << "</td><td class=\"num\">"
        << shown(o.cell.c, 4) << "</td><td class=\"num\">" << shown(o.cell.alpha, 2)
        << "</td><td class=\"num\">" << shown(o.cell.beta, 2) << "</td><td class=\"num\">"
        << shown(o.cell.gamma, 2) << "</td><td class=\"num\">" << shown(o.volume, 2)
        << "</td><td class=\"num\">" << shown(o.M20, 1) << "</td><td class=\"num\">"
        << shown(o.F20, 1) << "</td><td class=\"num\">" << o.unindexed << " of " << o.figures_lines
        << "</td><td>" << (o.refined ? "yes" : "no") << "</td></tr>\n";
    }
    h << "</tbody></table></div>\n";
  }

  // Written for the lattice as a whole, whereas the plot and the line table that follow belong to
  // its first setting.
  extinction_table(h, lat, report);
  h << "<h3>Observed and calculated lines</h3>\n";
  stick_plot(h, s, peaks, rank);
  h << "<h3>Lines</h3>\n";
  line_table(h, s, peaks, rank);
  h << "</section>\n";
}

}  // namespace

// Order matters to the reader, not to the code: the summary and the ranked lattices come first,
// then the profile if there is one, each lattice in detail, and last how the search went. The
// report is read and not changed.
std::string render_html(const RunReport& report) {
  // Built once and shared by the sections that look lines up by number. It points into
  // report.peaks, which outlives it here.
  const Peaks peaks(report.peaks);
  Html h;
  // A report without a title goes by its input file's name, so the page title and heading are not
  // left blank.
  const std::string name = printable_text(report.title.empty() ? report.input_file : report.title);
  // The style sheet goes in as raw text within the head, so the page has its full look without
  // loading anything.
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       "<meta name=\"generator\" content=\"gridex-index "
    << esc(report.program_version) << "\">\n<title>" << esc(name)
    << " · gridex-index</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<header>\n<h1>"
    << esc(name) << "<small>Indexing report of gridex-index</small></h1>\n";
  // Placed above all results so that a partial list is not taken for a complete one.
  if (!report.complete)
    h << "<p class=\"banner\" role=\"alert\">Incomplete: the run was interrupted. The lattices "
         "below are those found before it stopped; others may be missing.</p>\n";
  h << "</header>\n<main>\n<section id=\"run\">\n";
  run_section(h, report, peaks);
  h << "</section>\n<section id=\"lattices\">\n<h2>Distinct lattices</h2>\n";
  lattice_table(h, report, peaks);
  if (!report.lattices.empty())
    h << "<p class=\"muted\">" << kRankingRule << ' ' << kRankingRule2 << "</p>\n";
  h << "</section>\n";
  if (report.profile) profile_section(h, report);
  // The loop must bind by reference: extinction_table takes the lattice's address to find its
  // index and to tell whether it is the best.
  for (const Lattice& lat : report.lattices) lattice_section(h, lat, peaks, report);
  h << "<section id=\"search\">\n<h2>How they were found</h2>\n";
  search_section(h, report);
  h << "</section>\n";
  h << "</main>\n<footer>gridex-index " << esc(report.program_version)
    << " · a self-contained page: no script, nothing loaded from elsewhere; hover a mark of a "
       "plot for its values.</footer>\n</body>\n</html>\n";
  return h.take();
}

}  // namespace gridex::index
