#include "index/render_console.hpp"

#include "index/extinction.hpp"
#include "index/input_error.hpp"
#include "index/strategy.hpp"
#include "index/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace gridex::index {
namespace {

// Columns a UTF-8 string takes on a terminal: one per code point (the text written here has
// no wide or combining characters: θ, Δ, α, β, γ, Å, ±, ≤).
std::size_t columns(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0U) != 0x80U;  // not a continuation byte
  }));
}

std::string pad_left(std::string_view s, std::size_t width) {
  const std::size_t n = columns(s);
  return std::string(n < width ? width - n : 0, ' ') + std::string(s);
}

std::string pad_right(std::string_view s, std::size_t width) {
  const std::size_t n = columns(s);
  return std::string(s) + std::string(n < width ? width - n : 0, ' ');
}

// Decimals of the listing: lengths 4, angles 3, volumes 2, figures of merit 1.
constexpr int kLength = 4, kAngle = 3, kVolume = 2, kFigure = 1;

struct Column {
  std::string_view heading;
  std::size_t width;
  bool left = false;  // text columns; numbers are right-aligned
};

// One row of a table: each cell padded to its column, columns apart by one blank (a column
// that starts with blanks of its own, a right-aligned number, takes none), trailing blanks
// cut so that no line is longer than it shows.
void write_row(std::ostream& out, std::span<const Column> cols,
               const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cols.size() && i < cells.size(); ++i) {
    // A right-aligned number as wide as its column (an M20 of 10^4 from exact lines) still
    // keeps a blank from the one before it.
    if (i > 0 && (cols[i].left || cells[i].size() >= cols[i].width)) line += ' ';
    line += cols[i].left ? pad_right(cells[i], cols[i].width) : pad_left(cells[i], cols[i].width);
  }
  line.erase(line.find_last_not_of(' ') + 1);
  out << line << '\n';
}

void write_heading(std::ostream& out, std::span<const Column> cols) {
  std::vector<std::string> cells;
  for (const auto& c : cols) cells.emplace_back(c.heading);
  write_row(out, cols, cells);
}

const PeakLine* find_peak(const RunReport& report, int number) {
  for (const auto& p : report.peaks)
    if (p.number == number) return &p;
  return nullptr;
}

std::string cell_text(const Cell& c) {
  return fixed(c.a, kLength) + " " + fixed(c.b, kLength) + " " + fixed(c.c, kLength) + "  " +
         fixed(c.alpha, kAngle) + " " + fixed(c.beta, kAngle) + " " + fixed(c.gamma, kAngle);
}

// Whether two cells print alike, or, with every angle 90°, differ only in the order of their
// edges (the search's setting a >= b >= c against the conventional a <= b <= c): the user
// gains nothing from seeing such a cell twice.
bool prints_alike(const Cell& x, const Cell& y) {
  if (cell_text(x) == cell_text(y)) return true;
  auto right = [](const Cell& c) {
    return fixed(c.alpha, kAngle) == fixed(90.0, kAngle) &&
           fixed(c.beta, kAngle) == fixed(90.0, kAngle) &&
           fixed(c.gamma, kAngle) == fixed(90.0, kAngle);
  };
  if (!right(x) || !right(y)) return false;
  std::array<std::string, 3> ex{fixed(x.a, kLength), fixed(x.b, kLength), fixed(x.c, kLength)};
  std::array<std::string, 3> ey{fixed(y.a, kLength), fixed(y.b, kLength), fixed(y.c, kLength)};
  auto shorter = [](const std::string& u, const std::string& v) {
    return std::stod(u) < std::stod(v);
  };
  std::sort(ex.begin(), ex.end(), shorter);
  std::sort(ey.begin(), ey.end(), shorter);
  return ex == ey;
}

void write_header(const RunReport& r, std::ostream& out) {
  out << "gridex-index " << r.program_version << '\n';
  out << "Input:      " << printable_text(r.input_file) << '\n';
  if (!r.title.empty()) out << "Title:      " << printable_text(r.title) << '\n';
  out << "Wavelength: " << fixed(r.wavelength, 6) << " Å";
  if (r.profile && r.profile->radiation.ka2 > 0) {
    out << " (K-alpha1; K-alpha2 " << fixed(r.profile->radiation.ka2, 5) << " Å, ratio "
        << fixed(r.profile->radiation.ratio, 3) << ")";
  }
  if (r.profile) out << ", " << r.profile->radiation.origin;
  out << '\n';
  if (r.profile) {
    const PeakSearchReport& p = *r.profile;
    const auto kept = std::count_if(p.peaks.begin(), p.peaks.end(),
                                    [](const FoundPeak& f) { return f.left_out.empty(); });
    out << "Profile:    " << p.format << ", " << p.points << " points, "
        << fixed(p.two_theta_min, 2) << "-" << fixed(p.two_theta_max, 2) << " deg, step "
        << fixed(p.step, 4) << "; " << p.peaks.size() << " peaks fitted, " << kept << " kept\n";
  }
  const auto searched =
      std::count_if(r.peaks.begin(), r.peaks.end(), [](const PeakLine& p) { return p.searched; });
  out << "Lines:      " << r.peaks.size() << " read, " << searched << " searched";
  if (r.read_lines > static_cast<int>(r.peaks.size())) {
    out << " (" << r.read_lines << " in the file before merging)";
  }
  out << '\n';
}

// The console's lines stay within this many columns where they hold prose.
constexpr std::size_t kConsoleWidth = 100;

// Words wrapped at blanks into lines of kConsoleWidth columns at most: the first after
// `first`, the others after `indent`.
void write_wrapped(std::string_view text, const std::string& first, const std::string& indent,
                   std::ostream& out) {
  std::string line = first;
  std::size_t lead = first.size();  // the line's prefix, before any word
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string_view::npos) to = text.size();
    const std::string_view word = text.substr(from, to - from);
    if (line.size() > lead && columns(line) + 1 + columns(word) > kConsoleWidth) {
      out << line << '\n';
      line = indent;
      lead = indent.size();
    }
    if (line.size() > lead) line += ' ';
    line += word;
    from = to + 1;
  }
  if (line.size() > lead) out << line << '\n';
}

// The settings in short, after the results: each value, and whether it was derived from the
// data, a default or given. Where each came from is in the JSON and the report.
void write_settings(const RunReport& r, std::ostream& out) {
  if (r.settings.empty()) return;
  std::size_t name_w = 0;
  for (const auto& s : r.settings)
    name_w = std::max(name_w, std::min<std::size_t>(columns(s.name), 24));
  out << "\nSettings (where each came from: the JSON and the report):\n";
  for (const auto& s : r.settings) {
    std::string tag;
    if (s.derived)
      tag = " (derived)";
    else if (s.origin.rfind("default", 0) == 0)
      tag = " (default)";
    else if (s.origin.rfind("given", 0) == 0)
      tag = " (given)";
    write_wrapped(s.value + tag, "  " + pad_right(s.name, name_w) + "  ",
                  std::string(4 + name_w, ' '), out);
  }
}

void write_strategy(const RunReport& r, std::ostream& out) {
  if (r.strategy.empty()) return;
  out << "\nStrategy:\n";
  // The step's name says what it allows (the JSON and the report give the figures).
  int step = 0;
  bool went_on = false;  // a step convinced, and the strategy still went on
  for (const auto& s : r.strategy) {
    went_on = went_on || (step > 0 && r.strategy[static_cast<std::size_t>(step - 1)].convinced);
    out << "  " << ++step << ". " << s.description << "; "
        << (s.convinced ? "convinced" : "not convinced") << ", " << fixed(s.seconds, 2) << " s\n";
    if (s.best) {
      out << "     best so far: " << s.best->bravais << ", V " << fixed(s.best->volume, 2)
          << " Å³, M20 " << fixed(s.best->M20, 1) << ", " << s.best->unindexed << " unindexed\n";
    }
  }
  if (went_on) {
    write_wrapped(kWhyEveryLevel, "  ", "  ", out);
  }
  if (const auto at_once = steps_searched_at_once(r.strategy)) {
    write_wrapped("The searches above monoclinic of steps " + std::to_string(at_once->first) +
                      " to " + std::to_string(at_once->second) + " ran at once, in step " +
                      std::to_string(at_once->first) +
                      "'s time; the other steps' times are the fits of the cells they found.",
                  "  ", "  ", out);
  }
}

void write_notes(const RunReport& r, std::ostream& out) {
  if (r.notes.empty()) return;
  out << "\nNotes:\n";
  for (const auto& n : r.notes) out << "  - " << n << '\n';
}

// 99 columns: lengths up to 99.9999 Å, angles up to 999.999°, volumes up to 99999.99 Å³ and
// figures up to 9999.9 keep a blank before them (a wider number shifts its row, no more).
constexpr std::array<Column, 14> kLatticeColumns = {{{"#", 2},
                                                     {"type", 4, true},
                                                     {"system", 12, true},
                                                     {"a", 8},
                                                     {"b", 8},
                                                     {"c", 8},
                                                     {"α", 8},
                                                     {"β", 8},
                                                     {"γ", 8},
                                                     {"V", 9},
                                                     {"M20", 7},
                                                     {"F20", 7},
                                                     {"lines", 6},
                                                     {"", 1, true}}};

void write_lattices(const RunReport& r, std::ostream& out) {
  out << "\nLattices, best first:\n";
  const bool guess = r.complete && nothing_convinced(r.strategy);
  if (r.lattices.empty()) {
    out << "  no lattice found\n";
    if (guess) write_wrapped(worth_trying(r.settings), "  ", "  ", out);
    return;
  }
  write_heading(out, kLatticeColumns);
  for (const auto& l : r.lattices) {
    if (l.settings.empty()) continue;
    const Setting& s = l.settings.front();
    const Cell& c = s.cell;
    write_row(
        out, kLatticeColumns,
        {std::to_string(l.rank), l.bravais.symbol, system_name(s.system), fixed(c.a, kLength),
         fixed(c.b, kLength), fixed(c.c, kLength), fixed(c.alpha, kAngle), fixed(c.beta, kAngle),
         fixed(c.gamma, kAngle), fixed(s.volume, kVolume), fixed(s.M20, kFigure),
         fixed(s.F20, kFigure),
         std::to_string(s.figures_lines - s.unindexed) + "/" + std::to_string(s.figures_lines),
         l.related_to ? "*" : ""});
  }
  out << "  lines: lines indexed / lines used for M20 and F20";
  if (std::any_of(r.lattices.begin(), r.lattices.end(),
                  [](const Lattice& l) { return l.related_to.has_value(); }))
    out << "; * sub- or superlattice of a better entry";
  out << ".\n  " << kRankingRule << "\n  " << kRankingRule2 << "\n";
  if (guess) {
    write_wrapped(std::string(kNothingConvinced) + " " + worth_trying(r.settings), "  ", "  ", out);
  }

  // What the table cannot hold: the relation, the conventional cell where the setting shown is
  // another, a near symmetry, the lattice's note; under a heading of their own.
  std::ostringstream notes;
  for (const auto& l : r.lattices) {
    if (l.settings.empty()) continue;
    const Bravais& b = l.bravais;
    std::vector<std::string> said;
    if (l.related_to) {
      said.push_back((l.relation.empty() ? std::string("related lattice") : l.relation) + " of " +
                     std::to_string(*l.related_to));
      if (l.relation_index > 1) said.back() += ", index " + std::to_string(l.relation_index);
    }
    if (!prints_alike(b.conventional, l.settings.front().cell))
      said.push_back("conventional cell " + cell_text(b.conventional));
    if (b.near_symbol) {
      std::string near = "nearly " + *b.near_symbol;
      if (b.near_conventional) near += ": " + cell_text(*b.near_conventional);
      said.push_back(near);
    }
    if (!b.note.empty()) said.push_back(b.note);
    // Under the table's columns: rank, type, then the text where the system stands.
    for (std::size_t i = 0; i < said.size(); ++i)
      notes << (i == 0 ? pad_left(std::to_string(l.rank), 2) + " " + pad_right(b.symbol, 4) + " "
                       : std::string(8, ' '))
            << said[i] << '\n';
  }
  if (!notes.str().empty()) out << "\nNotes on the lattices:\n" << notes.str();
}

constexpr std::array<Column, 10> kLineColumns = {{{"#", 4},
                                                  {"h", 4},
                                                  {"k", 4},
                                                  {"l", 4},
                                                  {"2θ obs", 9},
                                                  {"2θ calc", 9},
                                                  {"Δ2θ", 8},
                                                  {"d obs", 9},
                                                  {"d calc", 9},
                                                  {"", 0, true}}};

void write_best_lines(const RunReport& r, std::ostream& out) {
  if (r.lattices.empty() || r.lattices.front().settings.empty()) return;
  const Lattice& l = r.lattices.front();
  const Setting& s = l.settings.front();
  out << "\nLattice " << l.rank << " (" << l.bravais.symbol << ", " << system_name(s.system)
      << " setting" << (s.refined ? "" : ", not refined") << "):\n";
  const Cell& c = s.cell;
  const Cell& e = s.sigma;
  out << "  a " << fixed(c.a, kLength) << " ± " << fixed(e.a, kLength) << "  b "
      << fixed(c.b, kLength) << " ± " << fixed(e.b, kLength) << "  c " << fixed(c.c, kLength)
      << " ± " << fixed(e.c, kLength) << " Å\n";
  out << "  α " << fixed(c.alpha, kAngle) << " ± " << fixed(e.alpha, kAngle) << "  β "
      << fixed(c.beta, kAngle) << " ± " << fixed(e.beta, kAngle) << "  γ " << fixed(c.gamma, kAngle)
      << " ± " << fixed(e.gamma, kAngle) << "°\n";
  out << "  V " << fixed(s.volume, kVolume) << " Å³";
  if (s.Z) out << ", Z = " << *s.Z;
  out << "; zero shift " << fixed(s.zero_shift, kAngle) << " ± "
      << fixed(s.zero_shift_sigma, kAngle) << "° 2θ\n";
  out << "  M20 " << fixed(s.M20, kFigure) << ", F20 " << fixed(s.F20, kFigure) << " ("
      << fixed(s.F20_mean_delta, 4) << "°, " << s.F20_ncalc << ") over " << s.figures_lines
      << " lines, " << s.unindexed << " unindexed\n";
  out << "  Evidence: lines placed at random would be indexed this well " << odds_text(l.evidence)
      << "\n\n";

  write_heading(out, kLineColumns);
  bool any_unsearched = false;
  for (const auto& line : s.lines) {
    const PeakLine* peak = find_peak(r, line.number);
    const bool unsearched = peak != nullptr && !peak->searched;
    any_unsearched = any_unsearched || unsearched;
    std::string mark;
    if (!line.indexed) mark = "UNINDEXED";
    if (unsearched) mark += mark.empty() ? "not searched" : ", not searched";
    if (line.indexed && line.multiplicity > 1)
      mark += (mark.empty() ? "" : ", ") + std::to_string(line.multiplicity) + " reflections";
    if (line.indexed)
      write_row(out, kLineColumns,
                {std::to_string(line.number), std::to_string(line.h), std::to_string(line.k),
                 std::to_string(line.l), fixed(line.two_theta_obs, kAngle),
                 fixed(line.two_theta_calc, kAngle), fixed(line.delta_two_theta, kAngle),
                 fixed(line.d_obs, kLength), fixed(line.d_calc, kLength), mark});
    else
      write_row(out, kLineColumns,
                {std::to_string(line.number), "", "", "", fixed(line.two_theta_obs, kAngle), "", "",
                 fixed(line.d_obs, kLength), "", mark});
  }
  if (any_unsearched)
    out << "  Lines not searched lie beyond those the search used; their indexing is a check.\n";
}

// The best lattice's first extinction symbols, with what speaks against each.
void write_extinctions(const RunReport& r, std::ostream& out) {
  if (r.lattices.empty() || r.lattices.front().extinction_candidates.empty()) return;
  const Lattice& l = r.lattices.front();
  out << "\nSpace-group hints for lattice " << l.rank << " (extinction symbols, best first):\n";
  const auto& all = l.extinction_candidates;
  for (std::size_t i = 0; i < std::min(all.size(), kExtinctionShown); ++i) {
    const ExtinctionCandidate& c = all[i];
    // A symbol's blanks as no-break spaces: the wrapping keeps each symbol on one line.
    std::string shown;
    for (std::size_t g = 0; g < c.hm_symbols.size(); ++g) {
      if (g > 0) shown += ", ";
      for (char ch : c.hm_symbols[g])
        shown += ch == ' ' ? std::string("\u00A0") : std::string(1, ch);
    }
    std::string numbers;
    for (std::size_t g = 0; g < c.space_groups.size(); ++g) {
      numbers += (g ? ", " : "") + std::to_string(c.space_groups[g]);
    }
    write_wrapped("space groups " + numbers + ": " + shown,
                  "  " + std::to_string(i + 1) + ". " + pad_right(c.symbol, 14),
                  std::string(19, ' '), out);
    std::string against =
        c.contradicting_lines.empty() ? "no line against it" : "lines against it:";
    for (int n : c.contradicting_lines) {
      against += ' ';
      against += std::to_string(n);
    }
    write_wrapped(c.setting + "; " + against + "; " +
                      std::to_string(c.unobserved_reflections.size()) +
                      " allowed reflections where no line was seen; score " + fixed(c.score, 1),
                  std::string(19, ' '), std::string(19, ' '), out);
  }
  write_wrapped(kExtinctionScoreRule, "  ", "  ", out);
  write_wrapped(kExtinctionCaveat, "  ", "  ", out);
}

// The peaks of a profile's search: the rules in force, what they left out, every peak.
void write_peak_search(const RunReport& r, std::ostream& out) {
  if (!r.profile) return;
  const PeakSearchReport& p = *r.profile;
  out << "\nPeak search:\n";
  std::size_t name_w = 0;
  for (const auto& s : p.settings) name_w = std::max(name_w, columns(s.name));
  for (const auto& s : p.settings) {
    write_wrapped(s.value + " (" + s.origin + ")", "  " + pad_right(s.name, name_w) + "  ",
                  std::string(4 + name_w, ' '), out);
  }
  for (const std::string& rule : p.rules) write_wrapped(rule, "  ", "    ", out);
  out << '\n';
  static constexpr Column kCols[] = {{"     2θ", 9},  {"   σ(fit)", 9}, {"  error", 8},
                                     {"   FWHM", 8},  {"  height", 9},  {"   I/Imax", 9},
                                     {"  I/σ(I)", 9}, {"", 0, true}};
  write_heading(out, kCols);
  for (const FoundPeak& f : p.peaks) {
    write_row(out, kCols,
              {fixed(f.two_theta, 4), fixed(f.sigma, 4), fixed(f.error, 4), fixed(f.fwhm, 4),
               fixed(f.height, 0), fixed(f.intensity, 1), fixed(f.significance, 1),
               f.left_out.empty() ? "" : "left out: " + f.left_out});
  }
}

}  // namespace

void render_peak_search(const RunReport& report, std::ostream& out) {
  write_header(report, out);
  write_notes(report, out);
  write_peak_search(report, out);
}

void render_console(const RunReport& report, std::ostream& out) {
  // The answer first: the lattices, the best one's lines and its space-group hints; then how
  // it was reached and with which settings.
  write_header(report, out);
  write_notes(report, out);
  write_lattices(report, out);
  write_best_lines(report, out);
  write_extinctions(report, out);
  write_strategy(report, out);
  write_peak_search(report, out);
  write_settings(report, out);
  out << "\nRun time: " << fixed(report.seconds, 2) << " s\n";
  if (!report.complete)
    out << "INCOMPLETE: interrupted; the lattices above are those found before the "
           "interruption.\n";
}

}  // namespace gridex::index
