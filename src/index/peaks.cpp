// The peak-list reader, the recognition and conversion of a classic input data file, and the
// wavelength values.
//
// A peak list: one peak a line; fields separated by runs of blanks and tabs, or by exactly one
// comma or semicolon (blanks around it are padding, so "1,,2" holds an empty field); '#' to
// the end of the line is a comment; blank lines are skipped; LF or CR LF. Numbers are read
// by std::from_chars, so in the C locale whatever the process locale is.
//
// Merging: after sorting by increasing 2θ, a line joins the merged line before it when the
// distance between their 2θ is smaller than the larger of their two errors; the merged line's
// 2θ is the intensity-weighted mean of its members (the plain mean without intensities, or
// when they are all zero), its error the largest, its intensity the sum. A distance equal to
// the error, up to the rounding of decimal input, does not merge: peak lists rounded to
// 0.01° hold lines exactly 0.03° apart, the default error.

#include "index/peaks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <system_error>

#include "index/cell_math.hpp"
#include "index/text.hpp"
#include "records/reader.hpp"  // for read_int_field, read_real_field

namespace gridex::index {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kMaxWavelength = 10.0;  // Å; beyond it no line of a crystal has an angle
constexpr std::size_t kMaxTitleBytes = 200;
// A distance below error·(1 − this) is "closer than the error": well above the rounding of
// differences of decimal input (1e-16 relative), far below any meaningful difference.
constexpr double kMergeSlack = 1e-9;

[[noreturn]] void fail(const std::string& message) {
  throw InputError(message);
}

std::string quoted(std::string_view text) {
  // Built by append: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
  std::string s(1, '"');
  s.append(shown_text(text));
  s.push_back('"');
  return s;
}

// 2θ in a note: four decimals, trailing zeros dropped down to two (31.70, 8.7676).
std::string angle(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (s.size() > 3 && s.back() == '0' && s[s.size() - 3] != '.') s.pop_back();
  return s;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// "5", "5 and 6", "5, 6 and 7".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// ---- Columns ----

// Width (a peak search's FWHM) is read and checked as a number, and not used.
enum class Column { TwoTheta, D, Q, Error, Intensity, Width };

bool is_position(Column c) {
  return c == Column::TwoTheta || c == Column::D || c == Column::Q;
}

struct ColumnName {
  std::string_view name;
  Column column;
};
constexpr ColumnName kColumnNames[] = {{"two_theta", Column::TwoTheta},
                                       {"2theta", Column::TwoTheta},
                                       {"2-theta", Column::TwoTheta},
                                       {"tth", Column::TwoTheta},
                                       {"d", Column::D},
                                       {"q", Column::Q},
                                       {"error", Column::Error},
                                       {"intensity", Column::Intensity},
                                       {"i", Column::Intensity},
                                       {"int", Column::Intensity},
                                       {"fwhm", Column::Width},
                                       {"width", Column::Width}};
constexpr std::string_view kKnownColumns =
    "two_theta (2theta, 2-theta, tth), d, q, error, intensity (i, int), fwhm (width)";

std::optional<Column> column_named(std::string_view name) {
  for (const ColumnName& c : kColumnNames) {
    if (iequals(name, c.name)) return c.column;
  }
  return std::nullopt;
}

const char* column_label(Column c) {
  switch (c) {
    case Column::TwoTheta:
      return "two_theta";
    case Column::D:
      return "d";
    case Column::Q:
      return "q";
    case Column::Error:
      return "error";
    case Column::Intensity:
      return "intensity";
    case Column::Width:
      return "fwhm";
  }
  return "?";
}

// A position column's quantity in messages.
const char* quantity(Column position) {
  switch (position) {
    case Column::D:
      return "d";
    case Column::Q:
      return "q";
    default:
      return "2theta";
  }
}

const char* unit_of(Column position) {
  switch (position) {
    case Column::D:
      return "A";
    case Column::Q:
      return "1/A^2";
    default:
      return "degrees";
  }
}

// What a field of the column holds, for "cannot read ... as a number (...)".
std::string expected(Column c, Column position) {
  switch (c) {
    case Column::TwoTheta:
      return "2theta, degrees";
    case Column::D:
      return "d, A";
    case Column::Q:
      return "q, 1/A^2";
    case Column::Error:
      return std::string("error, ") + unit_of(position) +
             (position == Column::TwoTheta ? " 2theta" : "");
    case Column::Intensity:
      return "intensity";
    case Column::Width:
      return "fwhm, degrees 2theta";
  }
  return "?";
}

// The columns of a list, with the index of each kind (or -1).
struct Columns {
  std::vector<Column> kinds;
  int position = -1, error = -1, intensity = -1;
  Column position_kind() const { return kinds[static_cast<std::size_t>(position)]; }
  std::string names() const {
    std::string s;
    for (const Column c : kinds) s += (s.empty() ? "" : ", ") + std::string(column_label(c));
    return s;
  }
};

Columns columns_of(std::vector<Column> kinds) {
  Columns cols;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const Column c = kinds[i];
    if (c == Column::Width) continue;
    (is_position(c)       ? cols.position
     : c == Column::Error ? cols.error
                          : cols.intensity) = static_cast<int>(i);
  }
  cols.kinds = std::move(kinds);
  return cols;
}

// Builds the columns from names; `where(i)` is the place of name i in messages ("file: line 2,
// column 11" or "--columns"), `whole` the place of the names as a whole.
template <class Where>
Columns columns_from_names(const std::vector<std::string_view>& names, Where where,
                           const std::string& whole) {
  std::vector<Column> kinds;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::optional<Column> c = column_named(names[i]);
    if (!c) {
      fail(where(i) + ": unknown column " + quoted(names[i]) +
           " (known: " + std::string(kKnownColumns) + ")");
    }
    for (std::size_t j = 0; j < i; ++j) {
      const bool same = is_position(*c) ? is_position(kinds[j]) : kinds[j] == *c;
      if (!same) continue;
      fail(where(i) + ": a second " + (is_position(*c) ? "position" : column_label(*c)) +
           " column " + quoted(names[i]) + " after " + quoted(names[j]) +
           (is_position(*c) ? "; give one of two_theta, d or q" : ""));
    }
    kinds.push_back(*c);
  }
  if (std::none_of(kinds.begin(), kinds.end(), is_position)) {
    fail(whole + ": no position column (two_theta, d or q) is named");
  }
  return columns_of(std::move(kinds));
}

// ---- Fields of a line ----

struct Field {
  std::string_view text;
  int column;  // 1-based column of its first character (of where it would be, when empty)
};

// Splits a line (comment already cut) into its fields; none for a blank line.
void split_fields(std::string_view line, std::vector<Field>& out) {
  out.clear();
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n && is_blank(line[i])) ++i;
  if (i == n) return;
  while (true) {
    const std::size_t start = i;
    while (i < n && !is_blank(line[i]) && line[i] != ',' && line[i] != ';') ++i;
    out.push_back({line.substr(start, i - start), static_cast<int>(start + 1)});
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    if (line[i] == ',' || line[i] == ';') {
      ++i;  // a field follows, empty when another separator or the end comes first
      while (i < n && is_blank(line[i])) ++i;
    }
  }
}

enum class NumberRead { Ok, NotNumber, NotFinite };

NumberRead read_number(std::string_view text, double& v) {
  const char* b = text.data();
  const char* const e = b + text.size();
  if (b != e && *b == '+') {
    ++b;  // from_chars takes no plus sign
    if (b != e && *b == '-') return NumberRead::NotNumber;
  }
  if (b == e) return NumberRead::NotNumber;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ptr != e) return NumberRead::NotNumber;
  if (r.ec == std::errc::result_out_of_range) return NumberRead::NotFinite;
  if (r.ec != std::errc()) return NumberRead::NotNumber;
  return std::isfinite(v) ? NumberRead::Ok : NumberRead::NotFinite;
}

// ---- One observed line ----

struct RawPeak {
  double two_theta = 0, d = 0, q = 0;  // as given or converted from what was given
  double error = 0;                    // degrees 2θ
  std::optional<double> intensity;
  int source = 0;  // line of the list, record of a classic file
};

// Converts a line given in the unit of its position column into 2θ, d, q and a 2θ error.
// Returns what is wrong, naming the value by `value_text` (or the error by `error_text`),
// with `in_error` set when it is the error; an empty text when the line is fine.
struct Problem {
  std::string what;
  bool in_error = false;
};
Problem convert_line(Column position, double value, std::string_view value_text,
                     const double* error, std::string_view error_text, double wavelength,
                     RawPeak& out) {
  const std::string label = std::string(quantity(position)) + " " + quoted(value_text);
  const std::string at = " (wavelength " + num(wavelength) + " A)";
  double theta = 0;  // radians
  switch (position) {
    case Column::TwoTheta:
      if (!(value > 0 && value < 180)) return {label + " degrees lies outside 0 < 2theta < 180"};
      out.two_theta = value;
      theta = value / 2.0 * kDegToRad;
      out.d = d_of_two_theta(value, wavelength);
      out.q = 1.0 / (out.d * out.d);
      break;
    case Column::D:
      // λ/2d < 1 is the condition the arcsine needs, tested as it is computed.
      if (!(value > 0 && wavelength / (2.0 * value) < 1.0)) {
        return {label + " A is not above half the wavelength (" + num(wavelength / 2.0) +
                " A): no line can have it" + at};
      }
      out.d = value;
      out.q = 1.0 / (value * value);
      out.two_theta =
          two_theta_of_d(value, wavelength).value_or(std::numeric_limits<double>::quiet_NaN());
      theta = out.two_theta / 2.0 * kDegToRad;
      break;
    default:  // q
      if (!(value > 0)) return {label + " 1/A^2 is not positive"};
      out.q = value;
      out.d = 1.0 / std::sqrt(value);
      if (!(wavelength / (2.0 * out.d) < 1.0)) {
        return {label + " 1/A^2 is not below 4/lambda^2 = " + num(4.0 / (wavelength * wavelength)) +
                " 1/A^2: no line can have it" + at};
      }
      out.two_theta =
          two_theta_of_d(out.d, wavelength).value_or(std::numeric_limits<double>::quiet_NaN());
      theta = out.two_theta / 2.0 * kDegToRad;
      break;
  }
  // At the ends of the range double precision gives out: a 2θ next to 180 whose sine rounds
  // to 1, a d so large that q = 1/d² is no normal double (then d² is finite too).
  if (!(out.two_theta > 0 && std::isfinite(out.d) && out.d > wavelength / 2.0 &&
        std::isnormal(out.q))) {
    return {label + " lies too close to the end of its range for double precision (d " +
            num(out.d) + " A, q " + num(out.q) + " 1/A^2)"};
  }
  if (error) {
    const std::string elabel = "error " + quoted(error_text);
    if (!(*error > 0)) return {elabel + " is not positive", true};
    if (!(*error < value)) {
      return {elabel + " is not smaller than the " + label + " it belongs to", true};
    }
    switch (position) {
      case Column::TwoTheta:
        out.error = *error;
        break;
      case Column::D:  // Δ2θ = 2 tanθ Δd/d
        out.error = 2.0 * std::tan(theta) * (*error / value) * kRadToDeg;
        break;
      default:  // Δd/d = Δq/2q
        out.error = std::tan(theta) * (*error / value) * kRadToDeg;
        break;
    }
    if (!(out.error > 0 && std::isfinite(out.error))) {
      return {elabel + " gives no finite positive error in 2theta", true};
    }
  }
  return {};
}

// ---- Sorting, merging, numbering ----

// `unit` names what `source` counts in notes and messages: "lines" of a list, "records" of a
// classic file. `searched` lines are flagged, or all when there are fewer.
PeakList finish(std::string_view file_name, std::vector<RawPeak> raw, double wavelength,
                int searched, const char* unit) {
  std::stable_sort(raw.begin(), raw.end(),
                   [](const RawPeak& a, const RawPeak& b) { return a.two_theta < b.two_theta; });
  PeakList out;
  out.read_lines = static_cast<int>(raw.size());
  out.wavelength = wavelength;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t end = i + 1;  // members i..end-1
    double two_theta = raw[i].two_theta, error = raw[i].error;
    // Running sums of the members' 2θ: plain, and weighted by intensity relative to the
    // strongest so far (rescaled when a stronger one joins; no overflow however large the
    // intensities are).
    double strongest = raw[i].intensity.value_or(0);
    double sum_x = two_theta, sum_w = strongest > 0 ? 1.0 : 0.0, sum_wx = sum_w * two_theta;
    while (end < raw.size()) {
      const RawPeak& next = raw[end];
      const double limit = std::max(error, next.error) * (1.0 - kMergeSlack);
      if (!(next.two_theta - two_theta < limit)) break;
      ++end;
      error = std::max(error, next.error);
      const double intensity = next.intensity.value_or(0);
      if (intensity > strongest) {
        sum_w *= strongest / intensity;
        sum_wx *= strongest / intensity;
        strongest = intensity;
      }
      const double w = strongest > 0 ? intensity / strongest : 0.0;
      sum_x += next.two_theta;
      sum_w += w;
      sum_wx += w * next.two_theta;
      two_theta = strongest > 0 ? sum_wx / sum_w : sum_x / static_cast<double>(end - i);
      // A mean lies within its members, also after rounding.
      two_theta = std::clamp(two_theta, raw[i].two_theta, next.two_theta);
    }
    PeakLine line;
    line.two_theta = raw[i].two_theta;
    line.d = raw[i].d;
    line.q = raw[i].q;
    line.error_two_theta = error;
    line.intensity = raw[i].intensity;
    if (end > i + 1) {
      std::vector<std::string> sources, angles;
      double total = 0;
      for (std::size_t k = i; k < end; ++k) {
        sources.push_back(std::to_string(raw[k].source));
        angles.push_back(angle(raw[k].two_theta));
        total += raw[k].intensity.value_or(0);
      }
      if (!std::isfinite(total)) {
        fail(std::string(file_name) + ": " + unit + " " + joined(sources) +
             " are merged, and their intensities add up beyond the range of double");
      }
      if (line.intensity) line.intensity = total;
      line.two_theta = two_theta;
      line.d = d_of_two_theta(two_theta, wavelength);
      line.q = 1.0 / (line.d * line.d);
      out.notes.push_back(std::string(unit) + " " + joined(sources) + " (2theta " + joined(angles) +
                          ") closer than their errors: merged into one line at " +
                          angle(two_theta));
    }
    out.lines.push_back(line);
    i = end;
  }
  const auto n = static_cast<int>(out.lines.size());
  if (n < kMinSearchedLines) {
    fail(std::string(file_name) + ": " + std::to_string(n) + (n == 1 ? " line" : " lines") +
         (out.notes.empty() ? "" : " after merging") + "; at least " +
         std::to_string(kMinSearchedLines) + " are needed for a search");
  }
  for (int k = 0; k < n; ++k) {
    PeakLine& line = out.lines[static_cast<std::size_t>(k)];
    line.number = k + 1;
    line.searched = k < searched;
  }
  return out;
}

int searched_lines(const PeakReadOptions& options, int default_lines) {
  const int n = options.lines.value_or(default_lines);
  if (n < kMinSearchedLines || n > kMaxSearchedLines) {
    fail("--lines: " + std::to_string(n) + "; from " + std::to_string(kMinSearchedLines) + " to " +
         std::to_string(kMaxSearchedLines) + " lines can be searched");
  }
  return n;
}

void check_wavelength(double wavelength) {
  if (!(wavelength > 0 && wavelength < kMaxWavelength)) {
    fail("--wavelength: " + num(wavelength) + " A; a wavelength lies between 0 and " +
         num(kMaxWavelength) + " A");
  }
}

// ---- Peak list ----

// A title as the results carry it: control bytes as blanks, trimmed, cut short (not inside a
// UTF-8 sequence). Other bytes stay as the file has them; renderers escape what they need.
std::string title_of(std::string_view text) {
  std::string title;
  for (const char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (title.empty() && (control || c == ' ')) continue;
    if (title.size() == kMaxTitleBytes) {
      // Cut before a UTF-8 sequence that the limit would split: back over its continuation
      // bytes, then over its lead byte, unless c begins a new character anyway.
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
        while (!title.empty() && (static_cast<unsigned char>(title.back()) & 0xC0) == 0x80) {
          title.pop_back();
        }
        if (!title.empty() && static_cast<unsigned char>(title.back()) >= 0xC0) title.pop_back();
      }
      break;
    }
    title += control ? ' ' : c;
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// A header line: the first line with fields, when one of them is a column name or begins
// with a letter (a data line begins with digits, a sign or a point).
bool is_header(const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    if (column_named(f.text)) return true;
    const char c = f.text.empty() ? '\0' : lower(f.text.front());
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

PeakList read_list(std::string_view file_name, std::string_view bytes,
                   const PeakReadOptions& options) {
  const std::string file = shown_text(file_name, 200);
  const double wavelength = options.wavelength;
  check_wavelength(wavelength);
  const double default_error = options.default_error_2theta;
  if (!(default_error > 0 && default_error < 180)) {
    fail("the default 2theta error " + num(default_error) +
         " degrees must lie between 0 and 180 degrees");
  }
  const int searched = searched_lines(options, kDefaultSearchedLines);

  std::optional<Columns> from_option;
  if (!options.columns.empty()) {
    const std::vector<std::string_view> names(options.columns.begin(), options.columns.end());
    from_option = columns_from_names(
        names, [](std::size_t) { return std::string("--columns"); }, "--columns");
  }

  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  std::optional<Columns> cols;
  std::vector<RawPeak> raw;
  std::vector<Field> fields;
  std::string title;
  bool content = false;  // a header or data line has been seen
  int line_no = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    ++line_no;
    std::size_t eol = bytes.find('\n', at);
    if (eol == std::string_view::npos) eol = bytes.size();
    std::string_view line = bytes.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
      if (!content && title.empty() && trim(line.substr(0, hash)).empty()) {
        // The first comment line before any content is the list's title.
        std::string_view text = line.substr(hash);
        while (!text.empty() && text.front() == '#') text.remove_prefix(1);
        title = title_of(text);
      }
      line = line.substr(0, hash);
    }
    split_fields(line, fields);
    if (fields.empty()) continue;
    // Places for messages, made only when one is needed.
    const auto place = [&] { return file + ": line " + std::to_string(line_no); };
    const auto at_field = [&](std::size_t i) {
      return place() + ", column " + std::to_string(fields[i].column);
    };

    if (!content && is_header(fields)) {
      content = true;
      std::vector<std::string_view> names;
      for (const Field& f : fields) names.push_back(f.text);
      Columns header = columns_from_names(names, at_field, place() + " (header)");
      if (from_option && from_option->kinds != header.kinds) {
        fail(place() + ": the header line names the columns " + header.names() +
             ", but --columns gives " + from_option->names());
      }
      cols = std::move(header);
      continue;
    }
    content = true;
    if (!cols) {
      if (from_option) {
        cols = from_option;
      } else {
        // Without names: 2θ, then intensity when a second column is there.
        if (fields.size() > 2) {
          fail(at_field(2) +
               ": a third field, but a list without a header line or --columns "
               "holds 2theta and, optionally, intensity");
        }
        cols = fields.size() == 1 ? columns_of({Column::TwoTheta})
                                  : columns_of({Column::TwoTheta, Column::Intensity});
      }
    }
    const std::size_t want = cols->kinds.size();
    if (fields.size() > want) {
      std::string hint;
      if (line.find(';') != std::string_view::npos && line.find(',') != std::string_view::npos) {
        hint = " (a decimal comma? numbers are read with a decimal point)";
      }
      fail(at_field(want) + ": " + std::to_string(fields.size()) +
           " fields where the columns are " + cols->names() + hint);
    }
    if (fields.size() < want) {
      const Field& last = fields.back();
      fail(place() + ", column " +
           std::to_string(last.column + static_cast<int>(last.text.size())) +
           ": the line ends after " + std::to_string(fields.size()) + " of " +
           std::to_string(want) + " fields (" + cols->names() + ")");
    }

    const Column position = cols->position_kind();
    // At most one column of each kind: position, error, intensity, width.
    double values[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < want; ++i) {
      const Column c = cols->kinds[i];
      if (fields[i].text.empty()) {
        fail(at_field(i) + ": empty field (" + expected(c, position) + ")");
      }
      const NumberRead r = read_number(fields[i].text, values[i]);
      if (r != NumberRead::Ok) {
        fail(at_field(i) + ": cannot read " + quoted(fields[i].text) +
             (r == NumberRead::NotFinite ? " as a finite number (" : " as a number (") +
             expected(c, position) + ")");
      }
    }
    if (raw.size() >= static_cast<std::size_t>(kMaxPeaks)) {
      fail(place() + ": more than " + std::to_string(kMaxPeaks) +
           " peaks; a peak list for indexing holds the strongest lines at low angles");
    }
    RawPeak peak;
    peak.source = line_no;
    peak.error = default_error;
    const auto p = static_cast<std::size_t>(cols->position);
    const double* error = nullptr;
    std::string_view error_text;
    std::size_t e = 0;
    if (cols->error >= 0) {
      e = static_cast<std::size_t>(cols->error);
      error = &values[e];
      error_text = fields[e].text;
    }
    const Problem problem =
        convert_line(position, values[p], fields[p].text, error, error_text, wavelength, peak);
    if (!problem.what.empty()) fail(at_field(problem.in_error ? e : p) + ": " + problem.what);
    if (cols->intensity >= 0) {
      const auto k = static_cast<std::size_t>(cols->intensity);
      if (!(values[k] >= 0)) {
        fail(at_field(k) + ": intensity " + quoted(fields[k].text) + " is negative");
      }
      peak.intensity = values[k] + 0.0;  // -0 as 0
    }
    raw.push_back(peak);
  }
  if (raw.empty()) {
    fail(file + ": no peaks" +
         (content ? " after the header line" : " (the file holds no data line)"));
  }
  PeakList out = finish(file, std::move(raw), wavelength, searched, "lines");
  out.has_errors = cols->error >= 0;
  out.has_intensity = cols->intensity >= 0;
  out.title = std::move(title);
  return out;
}

// ---- Classic input data file ----

// The decimal a REAL was read from: its shortest round-trip form, read as a double (so 26.64
// rather than 26.639999389648438, the float's exact value).
double decimal(float x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  double v = 0;
  std::from_chars(buf, r.ptr, v);
  return v;
}

std::string decimal_text(float x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

PeakList read_classic(std::string_view file_name, std::string_view bytes,
                      const PeakReadOptions& options) {
  const std::string file = shown_text(file_name, 200);
  InputOutcome o = read_input(file, std::string(bytes));
  if (!o.input) fail(o.diagnostic);
  const RunInput& in = *o.input;
  const int searched = searched_lines(options, in.NRAIES);
  const double wavelength = decimal(in.ALAMB);

  std::vector<RawPeak> raw;
  for (int i = 1; i <= in.NRAIES; ++i) {
    const int record = 4 + i;
    double x = decimal(in.XOBS(i)), e = decimal(in.XERR(i));
    Column position = Column::TwoTheta;
    switch (in.ITYPE) {
      case 1:  // θ
        x *= 2.0;
        e *= 2.0;
        break;
      case 2:
        break;
      case 3:
        position = Column::D;
        break;
      default:  // Q in units of 1e-4 Å⁻²
        position = Column::Q;
        x *= 1e-4;
        e *= 1e-4;
        break;
    }
    RawPeak peak;
    peak.source = record;
    const Problem problem = convert_line(position, x, decimal_text(in.XOBS(i)), &e,
                                         decimal_text(in.XERR(i)), wavelength, peak);
    if (!problem.what.empty()) {
      fail(file + ": record " + std::to_string(record) + ", columns " +
           (problem.in_error ? "11-20" : "1-10") + ": " + problem.what + " (as read: " +
           (in.ITYPE == 1   ? "theta"
            : in.ITYPE == 2 ? "2theta"
            : in.ITYPE == 3 ? "d"
                            : "Q x 1E4") +
           ")");
    }
    raw.push_back(peak);
  }
  PeakList out = finish(file, std::move(raw), wavelength, searched, "records");
  out.has_errors = true;
  out.title = title_of(in.TITRE);
  out.classic = in;
  return out;
}

// ---- Wavelength names ----

struct Anode {
  std::string_view name;
  double kalpha1, kalpha2;  // Å
};
constexpr Anode kAnodes[] = {{"Cu", 1.5406, 1.54439},  {"Co", 1.78897, 1.79285},
                             {"Mo", 0.70932, 0.71359}, {"Cr", 2.28970, 2.29361},
                             {"Fe", 1.93604, 1.93998}, {"Ag", 0.55941, 0.56381}};

}  // namespace

double parse_wavelength(std::string_view text) {
  const std::string_view t = trim(text);
  double v = 0;
  const NumberRead r = read_number(t, v);
  if (r == NumberRead::Ok) {
    check_wavelength(v);
    return v;
  }
  const std::string refusal = "--wavelength: cannot read " + quoted(text) +
                              " as a wavelength: give it in A (0 < lambda < 10) or as an anode "
                              "(Cu, Co, Mo, Cr, Fe, Ag; their Ka1 lines)";
  if (t.size() < 2) fail(refusal);
  for (const Anode& a : kAnodes) {
    if (!iequals(t.substr(0, 2), a.name)) continue;
    std::string_view line = t.substr(2);
    if (!line.empty() && (line.front() == ' ' || line.front() == '-')) line.remove_prefix(1);
    if (line.empty()) return a.kalpha1;
    // Ka1 or Kα1 (α in UTF-8), any case of the Latin letters.
    if (lower(line.front()) != 'k') fail(refusal);
    line.remove_prefix(1);
    if (!line.empty() && lower(line.front()) == 'a') {
      line.remove_prefix(1);
    } else if (line.substr(0, 2) == "\xCE\xB1") {
      line.remove_prefix(2);
    } else {
      fail(refusal);
    }
    if (line == "1") return a.kalpha1;
    if (line.empty()) {
      fail("--wavelength: " + quoted(text) + " is the Ka1-Ka2 doublet; give " +
           std::string(a.name) + " Ka1 (" + num(a.kalpha1) + " A) or a number in A");
    }
    fail(refusal);
  }
  fail(refusal);
}

std::optional<std::pair<double, double>> anode_doublet(std::string_view text) {
  const std::string_view t = trim(text);
  for (const Anode& a : kAnodes) {
    if (t.size() < 2 || !iequals(t.substr(0, 2), a.name)) continue;
    std::string_view line = t.substr(2);
    if (!line.empty() && (line.front() == ' ' || line.front() == '-')) line.remove_prefix(1);
    if (line.empty() || iequals(line, "ka") || line == "K\xCE\xB1" || line == "k\xCE\xB1") {
      return std::pair{a.kalpha1, a.kalpha2};
    }
  }
  parse_wavelength(text);  // a number or an anode's Kα1, or the refusal
  return std::nullopt;
}

PeakList peak_list_of(std::string_view file_name, const std::vector<PeakPosition>& peaks,
                      double wavelength, const PeakReadOptions& options) {
  const std::string file = shown_text(file_name, 200);
  const int searched = searched_lines(options, kDefaultSearchedLines);
  std::vector<RawPeak> raw;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    RawPeak peak;
    peak.source = static_cast<int>(i + 1);
    const double error = peaks[i].error;
    const Problem problem =
        convert_line(Column::TwoTheta, peaks[i].two_theta, num(peaks[i].two_theta), &error,
                     num(error), wavelength, peak);
    if (!problem.what.empty()) fail(file + ": peak " + std::to_string(i + 1) + ": " + problem.what);
    peak.intensity = peaks[i].intensity;
    raw.push_back(peak);
  }
  PeakList out = finish(file, std::move(raw), wavelength, searched, "peaks");
  out.has_errors = true;
  out.has_intensity = true;
  return out;
}

bool looks_like_classic_input(std::string_view bytes) noexcept {
  try {
    std::string_view records[4];
    std::size_t at = 0;
    for (std::string_view& rec : records) {
      if (at >= bytes.size()) return false;  // a final LF begins no record
      std::size_t eol = bytes.find('\n', at);
      if (eol == std::string_view::npos) eol = bytes.size();
      rec = bytes.substr(at, eol - at);
      if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
      at = eol + 1;
    }
    // Columns beyond the end of a record read as blanks, as the classic reader reads them.
    const auto field = [](std::string_view rec, std::size_t first, std::size_t width) {
      return first < rec.size() ? rec.substr(first, width) : std::string_view();
    };
    for (std::size_t f = 0; f < 7; ++f) {
      const std::string_view text = field(records[1], 2 * f, 2);
      std::int32_t v = 0;
      if (!read_int_field(text, v)) return false;
      // NRAIES and ITYPE written: a blank count reads as no line at all.
      if (f < 2 && trim(text).empty()) return false;
    }
    // Numbers in fixed columns, each field's characters together: the classic reader skips
    // blanks inside a field, but no writer of these files puts them there, while the columns
    // of a peak line ("31.70 100") would read as one such field.
    const auto reals = [&](std::string_view rec, int count, int decimals) {
      for (int f = 0; f < count; ++f) {
        const std::string_view text = field(rec, 10 * static_cast<std::size_t>(f), 10);
        const std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
        float v = 0;
        if ((first != std::string_view::npos &&
             text.substr(first, last - first + 1).find(' ') != std::string_view::npos) ||
            !read_real_field(text, decimals, v)) {
          return false;
        }
      }
      return true;
    };
    if (!reals(records[2], 7, 2) || !reals(records[3], 4, 5)) return false;
    const auto has_point = [&](std::string_view rec, std::size_t columns) {
      return field(rec, 0, columns).find('.') != std::string_view::npos;
    };
    return has_point(records[2], 70) || has_point(records[3], 40);
  } catch (...) {
    return false;
  }
}

namespace {

// UTF-16 text (with its byte-order mark, as some programs save a list) as UTF-8.
std::string utf8_of_utf16(std::string_view bytes) {
  const bool little = bytes[0] == '\xFF';
  std::string out;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
    const unsigned c = lo | (hi << 8);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {  // surrogates come through as they are: the reader refuses them where they are
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

PeakList read_peaks(std::string_view file_name, std::string_view raw,
                    const PeakReadOptions& options) {
  // Text as other programs save it: UTF-16 with its mark, or lines ended by CR alone (as
  // classic Mac programs write them) are read as the UTF-8 and LF lines they stand for.
  std::string text;
  std::string_view bytes = raw;
  if (raw.size() >= 2 && (raw.substr(0, 2) == "\xFF\xFE" || raw.substr(0, 2) == "\xFE\xFF")) {
    text = utf8_of_utf16(raw);
    bytes = text;
  }
  if (bytes.find('\r') != std::string_view::npos && bytes.find('\n') == std::string_view::npos) {
    text = std::string(bytes);
    std::replace(text.begin(), text.end(), '\r', '\n');
    bytes = text;
  }
  if (bytes.size() > kMaxInputBytes) {
    fail(shown_text(file_name, 200) + ": " + std::to_string(bytes.size()) +
         " bytes; input files larger than " + std::to_string(kMaxInputBytes >> 20) +
         " MiB are refused");
  }
  // The classic layout is taken only when it reads whole: a peak list of angles of three
  // digits ("two_theta", "120", "120.5", ...) has the look of one, and is a peak list.
  if (looks_like_classic_input(bytes)) {
    try {
      return read_classic(file_name, bytes, options);
    } catch (const InputError& classic) {
      try {
        return read_list(file_name, bytes, options);
      } catch (const InputError&) {
        throw classic;
      }
    }
  }
  return read_list(file_name, bytes, options);
}

}  // namespace gridex::index
