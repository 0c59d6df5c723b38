// The profile readers. xylib reads the instrument formats it knows (Bruker RAW and UXD,
// PANalytical XRDML, Philips RD/UDF, Rigaku DAT, Sietronics CPI, DBWS, pdCIF, VAMAS, ...);
// Bruker BRML (a zip of XML files) and the GSAS layouts are read here, as is plain x-y text,
// whose lines carry numbers for diagnostics.
//
// A text is a profile when its data lines are many and evenly stepped in their first column:
// a peak list's positions are where the peaks are, unevenly spaced, and a list rarely holds
// more than a few hundred of them.

#include "index/profile.hpp"

#include <zip.h>

#include <xylib/xylib.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "index/input_error.hpp"

namespace gridex::index {
namespace {

// Each reader here reports a refusal by throwing InputError through this function, so a failed
// read leaves no partial Profile behind.
[[noreturn]] void fail(const std::string& what) {
  throw InputError(what);
}

// A carriage return counts as a blank, so the lines of a file with CRLF endings parse like any
// others once they are cut at the newline.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The numbers of a text line (blanks, tabs, one comma or semicolon between them); nothing when
// a field is not a number or the line is blank or a comment.
bool numbers_of(std::string_view line, std::vector<double>& out) {
  // The output is emptied first, so one vector can serve for many lines. When the result is false
  // it may still hold the numbers read before the bad field.
  out.clear();
  // Anything from a # onwards is dropped, so "10.02 350 # spike" gives two numbers and a line that
  // is all comment gives none.
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (is_blank(line[i]) || line[i] == ',' || line[i] == ';')) ++i;
    if (i == line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !is_blank(line[j]) && line[j] != ',' && line[j] != ';') ++j;
    double v = 0;
    const char* b = line.data() + i;
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*b == '+') ++b;
    const auto r = std::from_chars(b, line.data() + j, v);
    // The whole field must be consumed: "12.5x" stops at the x and fails the line. A value too
    // large for a double fails too, but "nan" and "inf" parse, which is why check_points tests for
    // finite values.
    if (r.ec != std::errc() || r.ptr != line.data() + j) return false;
    out.push_back(v);
    i = j;
  }
  return !out.empty();
}

// The result of scanning a text for numeric lines. rows and line_of run in parallel, so the index
// of a row also finds its line number for a diagnostic. bad_line stays 0 when nothing unreadable
// follows the first row.
struct TextRows {
  std::vector<std::vector<double>> rows;
  std::vector<int> line_of;  // 1-based line of each row
  std::string first_comment;
  int bad_line = 0;  // the first line among the data that holds something else
  std::string bad_text;
};

// Splits the text at newlines and sorts each line into data, unreadable or comment. Reading stops
// once max_rows rows are held, so a caller that only wants to judge the layout need not parse a
// huge file. Nothing is refused here: the first unreadable line is recorded and the caller
// decides.
TextRows text_rows(std::string_view bytes, std::size_t max_rows) {
  TextRows t;
  std::vector<double> v;
  int line_no = 0;
  std::size_t at = 0;
  while (at < bytes.size() && t.rows.size() < max_rows) {
    std::size_t eol = bytes.find('\n', at);
    if (eol == std::string_view::npos) eol = bytes.size();
    const std::string_view line = bytes.substr(at, eol - at);
    at = eol + 1;
    ++line_no;
    if (numbers_of(line, v)) {
      t.rows.push_back(v);
      t.line_of.push_back(line_no);
    } else if (!t.rows.empty() && t.bad_line == 0 &&
               line.find_first_not_of(" \t\r") != std::string_view::npos &&
               line[line.find_first_not_of(" \t\r")] != '#') {
      // Text before the first data row is taken as a header and does not count as bad. After it,
      // the first line that is neither blank nor a comment is recorded, and later ones are
      // ignored.
      t.bad_line = line_no;
      t.bad_text = std::string(line.substr(0, 60));
    } else if (t.rows.empty() && t.first_comment.empty()) {
      // Before any data, the first line with a # and some text supplies the title: "# LaB6
      // standard" gives "LaB6 standard". Leading blanks and # signs are skipped, and at most 200
      // bytes are kept.
      std::size_t b = line.find_first_not_of(" \t#\r");
      if (b != std::string_view::npos && line.find('#') != std::string_view::npos) {
        std::string_view c = line.substr(b);
        while (!c.empty() && is_blank(c.back())) c.remove_suffix(1);
        t.first_comment = std::string(c.substr(0, 200));
      }
    }
  }
  return t;
}

// Nearly all steps within a third of the median step, and the first column rising.
bool evenly_stepped(const std::vector<std::vector<double>>& rows) {
  // Shorter texts are left to be read as peak lists unless the caller says that the input is a
  // profile.
  if (rows.size() < 100) return false;
  std::vector<double> steps;
  steps.reserve(rows.size());
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() < 2 || rows[i - 1].size() < 2) return false;
    steps.push_back(rows[i][0] - rows[i - 1][0]);
  }
  std::vector<double> sorted = steps;
  // nth_element puts just the middle step in its sorted place, which is cheaper than a full sort.
  // It works on a copy.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  // The median is used rather than the mean so that a few gaps or jumps in the scan do not shift
  // the reference step.
  const double h = sorted[sorted.size() / 2];
  if (!(h > 0) || h > 0.5) return false;  // degrees: no profile is stepped coarser
  const auto even =
      std::count_if(steps.begin(), steps.end(), [h](double s) { return std::abs(s - h) <= h / 3; });
  // With 101 rows there are 100 steps, and at least 95 must be close to the median. For a median
  // of 0.03 that means steps from 0.02 to 0.04.
  return static_cast<double>(even) >= 0.95 * static_cast<double>(steps.size());
}

// The common last step of every reader: it refuses a profile that breaks the rules on points and
// adds a note about negative counts. counts must be as long as two_theta, and esd either empty or
// equally long, since all are indexed together. line_of, when given, needs one entry per point;
// with a null pointer the messages count points from 1 instead.
void check_points(const std::string& file, Profile& p, const std::vector<int>* line_of) {
  const auto where = [&](std::size_t i) {
    return line_of ? file + ": line " + std::to_string((*line_of)[i])
                   : file + ": point " + std::to_string(i + 1);
  };
  if (p.two_theta.size() < static_cast<std::size_t>(kMinProfilePoints)) {
    fail(file + ": a profile of " + std::to_string(p.two_theta.size()) + " point" +
         (p.two_theta.size() == 1 ? "" : "s") + "; at least " + std::to_string(kMinProfilePoints) +
         " are needed to search it for peaks");
  }
  int negative = 0;
  for (std::size_t i = 0; i < p.two_theta.size(); ++i) {
    // Finite values are checked first, so the comparisons below never meet a NaN.
    if (!std::isfinite(p.two_theta[i]) || !std::isfinite(p.counts[i]) ||
        (!p.esd.empty() && !std::isfinite(p.esd[i]))) {
      fail(where(i) + ": not a finite number (2theta, counts" +
           std::string(p.esd.empty() ? "" : ", esd") + " expected)");
    }
    if (!(p.two_theta[i] > 0 && p.two_theta[i] < 180)) {
      fail(where(i) + ": 2theta " + std::to_string(p.two_theta[i]) + " is outside 0-180 degrees");
    }
    // The comparison is strict, so a repeated angle is refused as well as a falling one.
    if (i > 0 && !(p.two_theta[i] > p.two_theta[i - 1])) {
      fail(where(i) + ": 2theta does not increase (" + std::to_string(p.two_theta[i]) + " after " +
           std::to_string(p.two_theta[i - 1]) + "); a profile's points are in increasing 2theta");
    }
    // An esd of exactly zero passes; only negative ones are refused.
    if (!p.esd.empty() && !(p.esd[i] >= 0)) {
      fail(where(i) + ": negative esd " + std::to_string(p.esd[i]));
    }
    if (p.counts[i] < 0) ++negative;
  }
  if (negative > 0) {
    p.notes.push_back(std::to_string(negative) +
                      " points with negative counts (a background already subtracted?): their "
                      "counting error is taken as that of one count");
  }
}

// ---- GSAS: BANK records of constant step, FXYE (x y e), ESD (y e pairs), STD (counts) ----

Profile read_gsas(const std::string& file, std::string_view bytes) {
  // The loop has two states. Until a BANK line is found, everything after the title is skipped;
  // from then on each line is decoded by the layout that the BANK line named. Every point stored
  // also adds its line number to lines, which check_points needs.
  Profile p;
  std::size_t at = 0;
  int line_no = 0;
  bool bank = false;
  std::string layout;
  double start = 0, step = 0;
  std::size_t wanted = 0;
  std::vector<int> lines;
  while (at < bytes.size()) {
    std::size_t eol = bytes.find('\n', at);
    if (eol == std::string_view::npos) eol = bytes.size();
    std::string_view line = bytes.substr(at, eol - at);
    at = eol + 1;
    ++line_no;
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line_no == 1) {
      // The first line is the title whatever it holds, so it is never examined for a BANK record.
      p.title = std::string(line.substr(0, 80));
      continue;
    }
    if (line.substr(0, 4) == "BANK") {
      if (bank) break;  // the first bank only
      bank = true;
      std::istringstream ss{std::string(line.substr(4))};
      int id = 0;
      long nchan = 0, nrec = 0;
      std::string bintyp;
      ss >> id >> nchan >> nrec >> bintyp;
      double b1 = 0, b2 = 0, b3 = 0, b4 = 0;
      ss >> b1 >> b2 >> b3 >> b4;
      if (!ss || bintyp != "CONS") {
        // Only constant-step banks; FXYE also carries its x in every line.
        if (!(bintyp == "CONS" || bintyp == "RALF")) {
          fail(file + ": line " + std::to_string(line_no) + ": a GSAS bank of step type \"" +
               shown_text(bintyp) + "\"; CONS (constant step in 2theta) expected");
        }
      }
      ss >> layout;
      if (layout.empty()) layout = "STD";
      if (layout != "FXYE" && layout != "ESD" && layout != "STD") {
        fail(file + ": line " + std::to_string(line_no) + ": GSAS layout \"" + shown_text(layout) +
             "\"; FXYE, ESD or STD expected");
      }
      // The count is bounded before it is converted to an unsigned size, where a negative number
      // would turn into a huge one.
      if (nchan <= 0 || nchan > 10'000'000) {
        fail(file + ": line " + std::to_string(line_no) + ": a bank of " + std::to_string(nchan) +
             " points");
      }
      // A start of 1000 and a step of 2 mean 10.00 degrees and 0.02 degrees.
      start = b1 / 100;  // centidegrees
      step = b2 / 100;
      wanted = static_cast<std::size_t>(nchan);
      continue;
    }
    if (!bank || line.empty() || line.front() == '#') continue;
    // Once the announced number of points has been read, the rest of the bank's lines are not
    // looked at.
    if (p.two_theta.size() >= wanted) break;
    const auto bad = [&] {
      fail(file + ": line " + std::to_string(line_no) + ": cannot read the GSAS " + layout +
           " data line (" +
           (layout == "FXYE"  ? "2theta x 100, intensity, esd"
            : layout == "ESD" ? "pairs of intensity and esd, 8 columns each"
                              : "intensities, 8 columns each") +
           " expected)");
    };
    if (layout == "FXYE") {
      std::vector<double> v;
      // Numbers after the third are ignored.
      if (!numbers_of(line, v) || v.size() < 3) bad();
      // The angle comes from the line itself, in centidegrees, so start and step play no part in
      // this layout.
      p.two_theta.push_back(v[0] / 100);
      p.counts.push_back(v[1]);
      p.esd.push_back(v[2]);
      lines.push_back(line_no);
      continue;
    }
    // Fixed fields of 8 characters, 10 a line (5 pairs for ESD); STD's first two characters of
    // a field may hold the count of detectors summed, which divides the esd.
    const auto field = [&](std::size_t k, std::size_t skip) {
      // Cuts field k, less its first skip characters, and trims the spaces. A field past the end
      // of the line comes out empty, which numbers_of refuses, so an ESD line with an intensity
      // but no esd ends in bad().
      std::string_view s =
          k * 8 + skip < line.size() ? line.substr(k * 8 + skip, 8 - skip) : std::string_view();
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      return s;
    };
    // Rounded up, because trailing blanks were stripped and the last field may be short: 76
    // characters still make 10 fields.
    const std::size_t fields = (line.size() + 7) / 8;
    std::vector<double> v;
    // The wanted count is tested for each field too, so filler at the end of the last line does
    // not become points.
    for (std::size_t f = 0; f < fields && p.two_theta.size() < wanted;
         f += layout == "ESD" ? 2 : 1) {
      if (layout == "ESD") {
        if (!numbers_of(field(f, 0), v) || v.size() != 1) bad();
        // The intensity is saved before v is used again for the esd.
        const double y = v[0];
        if (!numbers_of(field(f + 1, 0), v) || v.size() != 1) bad();
        p.counts.push_back(y);
        p.esd.push_back(v[0]);
      } else {
        // STD: two columns of detector count, then the intensity in six.
        if (!numbers_of(field(f, 2), v) || v.size() != 1) bad();
        p.counts.push_back(v[0]);
      }
      // The angle is worked out from the number of points already stored, so it must be computed
      // before this point is added. With a start of 10 and a step of 0.02 the third point is at 10
      // + 0.02 * 2 = 10.04. Multiplying, rather than adding the step each time, keeps rounding
      // errors from building up.
      p.two_theta.push_back(start + step * static_cast<double>(p.two_theta.size()));
      lines.push_back(line_no);
    }
  }
  if (!bank) fail(file + ": a GSAS file without a BANK line");
  p.format = "GSAS " + layout;
  check_points(file, p, &lines);
  return p;
}

// ---- Bruker BRML: a zip whose Experiment0/RawData0.xml holds the scan ----

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& n) {
  // The view points into the document's own memory, so it is valid only while the document lives.
  std::string_view name = n.name();
  if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  return name;
}

// Searches all descendants of root, depth first, and ignores namespace prefixes; root itself is
// not tested. When nothing matches it returns a null node, which pugixml lets callers query: its
// text is empty and it has no children.
pugi::xml_node first_named(const pugi::xml_node& root, std::string_view name) {
  return root.find_node([name](const pugi::xml_node& n) { return local_name(n) == name; });
}

// A value of the radiation: the Value attribute, else the element's text.
std::optional<double> number_at(const pugi::xml_node& root, std::string_view name) {
  const pugi::xml_node n = first_named(root, name);
  if (!n) return std::nullopt;
  std::vector<double> v;
  // A Value attribute that is present decides the matter: if it cannot be read as one number, the
  // element's text is not tried instead.
  const char* text = n.attribute("Value") ? n.attribute("Value").value() : n.child_value();
  if (!numbers_of(text, v) || v.size() != 1) return std::nullopt;
  return v[0];
}

// Unpacks one entry into memory. The size comes from the archive's own record, so it is checked
// before the buffer is allocated and then compared with what was really read.
std::string zip_entry(zip_t* z, zip_uint64_t i, const std::string& file) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    fail(file + ": entry " + std::to_string(i) + " of the BRML archive cannot be read");
  }
  if (st.size > (256u << 20)) {
    fail(file + ": " + st.name + " of the BRML archive unpacks to more than 256 MiB");
  }
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, i, 0), zip_fclose);
  if (!f) fail(file + ": " + st.name + " of the BRML archive cannot be opened");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  // A read that fails or comes up short is taken as damage, so the XML parser never sees a
  // half-filled buffer.
  if (zip_fread(f.get(), out.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
    fail(file + ": " + st.name + " of the BRML archive is damaged");
  }
  return out;
}

// Opens the archive from memory, unpacks the first RawData XML file, finds which Datum field holds
// 2theta, and then collects one point from each Datum.
Profile read_brml(const std::string& file, std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to take over the buffer. It reads from bytes directly, so bytes must
  // outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!z) {
    // The message belongs to err, so it is copied before err is released. The source is freed by
    // hand because libzip takes ownership of it only when the open succeeds.
    std::string why = zip_error_strerror(&err);
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    fail(file + ": not a BRML file: the zip archive cannot be opened (" + why + ")");
  }
  zip_error_fini(&err);
  // From here the archive is released on every way out, including the throws below. zip_discard
  // closes it without trying to write anything back.
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(z, zip_discard);
  std::string xml;
  std::string entry;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    const std::string lname = lower_ascii(name);
    const auto slash = lname.rfind('/');
    const std::string base = slash == std::string::npos ? lname : lname.substr(slash + 1);
    // The test is on the lower-case name without its folders: "Experiment0/RawData0.xml" gives
    // "rawdata0.xml", which matches. The original spelling is kept in entry for the messages.
    if (base.rfind("rawdata", 0) == 0 && base.size() > 4 &&
        base.compare(base.size() - 4, 4, ".xml") == 0) {
      entry = name;
      xml = zip_entry(z, static_cast<zip_uint64_t>(i), file);
      break;  // the first scan
    }
  }
  if (entry.empty()) fail(file + ": a zip archive without a RawData XML file: not a BRML file");
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    fail(file + ": " + entry + ": XML error at byte " + std::to_string(r.offset) + ": " +
         r.description());
  }
  // The scan's axes, in the order of the Datum fields after the step time and its flag.
  std::vector<std::string> axes;
  // Without a ScanAxes element the loop does not run, and x_field keeps its default of 2.
  const pugi::xml_node scan_axes = first_named(doc, "ScanAxes");
  for (pugi::xml_node a = scan_axes.first_child(); a; a = a.next_sibling()) {
    if (local_name(a) == "ScanAxisInfo") axes.push_back(a.attribute("AxisId").value());
  }
  // Fields 0 and 1 are the step time and its flag, so axis i is field 2 + i. With the axes Theta
  // and TwoTheta, 2theta is field 3; if no axis has a known name, the first one is taken.
  std::size_t x_field = 2;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    if (lower_ascii(axes[i]) == "twotheta" || lower_ascii(axes[i]) == "2theta") x_field = 2 + i;
  }
  Profile p;
  p.format = "Bruker BRML";
  std::vector<double> v;
  int datum = 0;
  const pugi::xml_node route = first_named(doc, "DataRoute");
  // The walk starts at the first Datum found and follows its siblings, so the points of a second
  // DataRoute are not mixed in.
  for (pugi::xml_node d = first_named(route ? route : doc.root(), "Datum"); d;
       d = d.next_sibling()) {
    if (local_name(d) != "Datum") continue;
    ++datum;
    // The line must reach as far as the 2theta field, or v[x_field] would read past the end.
    if (!numbers_of(d.child_value(), v) || v.size() <= x_field || v.size() < 3) {
      fail(file + ": " + entry + ": Datum " + std::to_string(datum) + ": \"" +
           shown_text(d.child_value()) +
           "\"; the step time, its flag, the axes' positions and the counts expected");
    }
    p.two_theta.push_back(v[x_field]);
    // The counts are the last field, however many axes come before them.
    p.counts.push_back(v.back());
  }
  if (datum == 0) fail(file + ": " + entry + ": no Datum: the scan holds no points");
  const auto ka1 = number_at(doc, "WaveLengthAlpha1");
  // A wavelength outside 0 to 10 Å is ignored rather than refused, and the profile then carries no
  // radiation.
  if (ka1 && *ka1 > 0 && *ka1 < 10) {
    Radiation rad;
    rad.ka1 = *ka1;
    rad.origin = "the file's";
    const auto ka2 = number_at(doc, "WaveLengthAlpha2");
    const auto ratio = number_at(doc, "WaveLengthRatio");
    // The second line is kept only when it is longer than the first and its ratio lies above 0 and
    // at most 1. Otherwise the radiation stays a single line.
    if (ka2 && *ka2 > *ka1 && ratio && *ratio > 0 && *ratio <= 1) {
      rad.ka2 = *ka2;
      rad.ratio = *ratio;
    }
    p.radiation = rad;
  }
  if (const pugi::xml_node s = first_named(doc, "SampleName"); s) {
    p.title = s.attribute("Value") ? s.attribute("Value").value() : s.child_value();
  }
  check_points(file, p, nullptr);
  return p;
}

// ---- PANalytical XRDML: XML with the scan's 2θ positions and counts ----
// Read here rather than by xylib, which knows only the <intensities> of the older layouts and
// none of the radiation.

Profile read_xrdml(const std::string& file, std::string_view bytes) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
  if (!r) {
    fail(file + ": XML error at byte " + std::to_string(r.offset) + ": " + r.description());
  }
  const pugi::xml_node points = first_named(doc, "dataPoints");
  if (!points) fail(file + ": an XRDML file without dataPoints: no scan");
  Profile p;
  p.format = "PANalytical XRDML";
  std::vector<double> y;
  // counts is preferred. The first of the two elements that exists is used, and if it cannot be
  // read the other is not tried.
  for (const char* name : {"counts", "intensities"}) {
    if (const pugi::xml_node n = first_named(points, name); n) {
      if (!numbers_of(n.child_value(), y)) {
        fail(file + ": XRDML <" + name + ">: cannot read its values as numbers");
      }
      break;
    }
  }
  if (y.empty()) fail(file + ": XRDML dataPoints without counts or intensities");
  std::vector<double> x;
  for (pugi::xml_node n = points.first_child(); n; n = n.next_sibling()) {
    if (local_name(n) != "positions") continue;
    const std::string axis = n.attribute("axis").value();
    // A scan may list positions for other axes as well; these are skipped.
    if (axis != "2Theta") continue;
    if (const pugi::xml_node list = first_named(n, "listPositions"); list) {
      numbers_of(list.child_value(), x);
    } else {
      const auto start = number_at(n, "startPosition"), end = number_at(n, "endPosition");
      if (!start || !end) fail(file + ": XRDML 2Theta positions without start and end");
      // The angles are spread evenly with both ends included: 3 counts from 10 to 20 give 10, 15
      // and 20. A single count takes the start, since the division would otherwise be by zero.
      for (std::size_t i = 0; i < y.size(); ++i) {
        x.push_back(y.size() == 1 ? *start
                                  : *start + (*end - *start) * static_cast<double>(i) /
                                                 static_cast<double>(y.size() - 1));
      }
    }
  }
  // This also catches a file without 2Theta positions, where x is still empty. It must come before
  // the two vectors are moved into the profile.
  if (x.size() != y.size()) {
    fail(file + ": XRDML: " + std::to_string(x.size()) + " 2Theta positions for " +
         std::to_string(y.size()) + " counts");
  }
  p.two_theta = std::move(x);
  p.counts = std::move(y);
  if (const pugi::xml_node w = first_named(doc, "usedWavelength"); w) {
    const auto ka1 = number_at(w, "kAlpha1"), ka2 = number_at(w, "kAlpha2");
    const auto ratio = number_at(w, "ratioKAlpha2KAlpha1");
    if (ka1 && *ka1 > 0 && *ka1 < 10) {
      Radiation rad;
      rad.ka1 = *ka1;
      rad.origin = "the file's";
      // Its "intended" line is Kα1 whether or not a monochromator took Kα2 out: the doublet
      // is assumed, and --wavelength "Cu Ka1" says otherwise.
      if (ka2 && *ka2 > *ka1 && ratio && *ratio > 0 && *ratio <= 1) {
        rad.ka2 = *ka2;
        rad.ratio = *ratio;
      }
      p.radiation = rad;
    }
  }
  if (const pugi::xml_node s = first_named(doc, "sample"); s) {
    // If the sample has no name element, the null node gives an empty title.
    p.title = first_named(s, "name").child_value();
  }
  check_points(file, p, nullptr);
  return p;
}

// ---- xylib ----

std::optional<double> meta_number(const xylib::MetaData& m, const std::string& key) {
  if (!m.has_key(key)) return std::nullopt;
  std::vector<double> v;
  if (!numbers_of(m.get(key), v) || v.empty()) return std::nullopt;
  // The entire value must parse, but only its first number is used: "1.5406 1.5444" gives 1.5406.
  return v[0];
}

// The radiation of xylib's metadata: the keys its readers use for the anode's lines.
std::optional<Radiation> radiation_of(const xylib::MetaData& m) {
  std::optional<double> ka1, ka2, ratio;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const std::string& key = m.get_key(i);
    const std::string k = lower_ascii(key);
    if (k.find("ratio") != std::string::npos) {
      // The ratio is tested for first because its key may also contain "alpha1" or "alpha2", and
      // would then be taken for a wavelength.
      ratio = meta_number(m, key);
    } else if (k.find("alpha1") != std::string::npos || k == "_wl1" || k == "wl1") {
      ka1 = meta_number(m, key);
    } else if (k.find("alpha2") != std::string::npos || k == "_wl2" || k == "wl2") {
      ka2 = meta_number(m, key);
    } else if (!ka1 && (k == "wavelength" || k == "lambda" || k == "_wl")) {
      // A general wavelength key fills in only while no first line is known; an alpha1 key met
      // later replaces it.
      ka1 = meta_number(m, key);
    }
  }
  if (!ka1 || !(*ka1 > 0 && *ka1 < 10)) return std::nullopt;
  Radiation r;
  r.ka1 = *ka1;
  r.origin = "the file's";
  // Some formats write the ratio as Kα1/Kα2 (2) rather than Kα2/Kα1 (0.5).
  if (ratio && *ratio > 1) ratio = 1 / *ratio;
  // The ratio has been brought to at most 1 by now, so only its sign is left to check.
  if (ka2 && *ka2 > *ka1 && ratio && *ratio > 0) {
    r.ka2 = *ka2;
    r.ratio = *ratio;
  }
  return r;
}

// Loads the whole file with the xylib reader named by format and copies the first block into a
// Profile.
Profile read_xylib(const std::string& file, std::string_view bytes, const std::string& format) {
  std::unique_ptr<xylib::DataSet> ds;
  try {
    // load_string hands over a raw pointer that the caller must delete, so it goes straight into
    // ds.
    ds.reset(xylib::load_string(std::string(bytes), format));
  } catch (const std::exception& e) {
    // xylib's exceptions are turned into InputError here, so callers have a single type to catch.
    fail(file + ": cannot read it as " + format + " (" + shown_text(e.what(), 120) + ")");
  }
  if (!ds || ds->get_block_count() < 1) fail(file + ": no data in the " + format + " file");
  const xylib::Block* b = ds->get_block(0);
  // xylib gives a negative point count for a block whose columns have no fixed length. It is
  // refused before n is used as a size.
  if (b->get_column_count() < 2 || b->get_point_count() < 0) {
    fail(file + ": the " + format + " file holds no x-y data");
  }
  Profile p;
  p.format = ds->fi->desc;
  const int n = b->get_point_count();
  // xylib numbers the data columns from 1; column 0 is the point index.
  const xylib::Column& x = b->get_column(1);
  const xylib::Column& y = b->get_column(2);
  p.two_theta.reserve(static_cast<std::size_t>(n));
  p.counts.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    p.two_theta.push_back(x.get_value(i));
    p.counts.push_back(y.get_value(i));
  }
  if (b->get_column_count() >= 3) {
    const xylib::Column& e = b->get_column(3);
    for (int i = 0; i < n; ++i) p.esd.push_back(e.get_value(i));
  }
  // The block's own metadata is preferred, and the file's is used when the block gives no usable
  // wavelength.
  p.radiation = radiation_of(b->meta);
  if (!p.radiation) p.radiation = radiation_of(ds->meta);
  for (const char* key : {"sample name", "sample", "title", "SAMPLE", "comment"}) {
    if (ds->meta.has_key(key)) {
      p.title = ds->meta.get(key);
      break;
    }
  }
  check_points(file, p, nullptr);
  return p;
}

// ---- plain x-y text ----

Profile read_text(const std::string& file, std::string_view bytes) {
  // Here there is no limit on rows, unlike in looks_like_profile_text: the whole file is read.
  TextRows t = text_rows(bytes, std::string_view::npos);
  Profile p;
  p.format = "plain x-y text";
  p.title = t.first_comment;
  std::size_t columns = t.rows.empty() ? 0 : t.rows.front().size();
  // This check has to come before the next one, which takes the front of line_of.
  if (t.rows.empty()) fail(file + ": no data line (2theta and counts expected)");
  if (columns < 2) {
    fail(file + ": line " + std::to_string(t.line_of.front()) +
         ": one number; a profile's lines hold 2theta, counts and optionally their esd");
  }
  // One unreadable line after the data has begun refuses the file, rather than leaving a silent
  // gap in the profile.
  if (t.bad_line != 0) {
    fail(file + ": line " + std::to_string(t.bad_line) + ": cannot read \"" +
         shown_text(t.bad_text) + "\" as numbers (2theta, counts and optionally their esd)");
  }
  // Columns past the third are ignored. If the first row has 5 numbers, later rows need at least
  // 3; if it has 2, no esd is read even where a later row has more.
  columns = std::min<std::size_t>(columns, 3);
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    if (t.rows[i].size() < columns) {
      fail(file + ": line " + std::to_string(t.line_of[i]) + ": " +
           std::to_string(t.rows[i].size()) + " numbers where the first data line has " +
           std::to_string(columns));
    }
    p.two_theta.push_back(t.rows[i][0]);
    p.counts.push_back(t.rows[i][1]);
    if (columns == 3) p.esd.push_back(t.rows[i][2]);
  }
  check_points(file, p, &t.line_of);
  return p;
}

bool is_gsas(std::string_view bytes) {
  // The title line, then a BANK line before the data (comments may come between).
  std::size_t at = bytes.find('\n');
  // at is always the position of a newline, so the text after it starts a new line. The search
  // gives up after 20 lines, or at the first one that is neither a comment nor an "Instrument"
  // line.
  for (int line = 0; at != std::string_view::npos && line < 20; ++line) {
    const std::string_view rest = bytes.substr(at + 1);
    if (rest.substr(0, 5) == "BANK ") return true;
    if (!rest.empty() && rest.front() != '#' && rest.substr(0, 10) != "Instrument") return false;
    at = bytes.find('\n', at + 1);
  }
  return false;
}

bool is_binary(std::string_view bytes) {
  // UTF-16 text (a peak list saved so) has NULs but its byte-order mark.
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") return false;
  // Only the first 4096 bytes are searched for a NUL, which ordinary single-byte text does not
  // contain.
  return bytes.substr(0, 4096).find('\0') != std::string_view::npos;
}

}  // namespace

bool looks_like_profile_text(std::string_view bytes) noexcept {
  try {
    // The first 100,000 rows are enough to judge the stepping. Unreadable lines are not held
    // against the text here; read_text reports them with their line numbers.
    return evenly_stepped(text_rows(bytes, 100'000).rows);
  } catch (...) {
    // The function is noexcept, so a failure such as running out of memory has to end as a plain
    // no.
    return false;
  }
}

// Tries the formats from the most distinctive signature to the least, and plain text last. An
// empty result means that the input was not taken as a profile; a file that is recognised but
// cannot be read throws instead.
std::optional<Profile> read_profile(std::string_view file_name, std::string_view bytes,
                                    InputKind kind) {
  if (kind == InputKind::Peaks) return std::nullopt;
  const std::string file = shown_text(file_name, 200);
  // These four bytes open an ordinary zip file. Any such archive goes to read_brml, which refuses
  // it if it holds no RawData XML file.
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return read_brml(file, bytes);
  if (is_gsas(bytes)) return read_gsas(file, bytes);
  if (bytes.substr(0, 1024).find("<xrdMeasurements") != std::string_view::npos ||
      (bytes.substr(0, 5) == "<?xml" &&
       bytes.substr(0, 4096).find("xrdMeasurement") != std::string_view::npos)) {
    return read_xrdml(file, bytes);
  }
  // xylib's formats, known by their headers (the plain text and CSV readers aside: they are
  // its fallbacks, and our own reader tells a profile from a peak list and names lines).
  std::istringstream in{std::string(bytes.substr(0, 1 << 16))};
  std::string details;
  const xylib::FormatInfo* fi = nullptr;
  try {
    // xylib is shown only the first 64 KiB to recognise the format; read_xylib then gets all the
    // bytes. An exception from the guess counts as no match.
    fi = xylib::guess_filetype(std::string(file_name), in, &details);
  } catch (const std::exception&) {
    fi = nullptr;
  }
  // Only xylib's diffraction formats: its spectroscopy readers are no profile of 2θ, and one
  // of them leaks what it read when it refuses a file.
  static constexpr std::string_view kDiffraction[] = {
      "bruker_raw", "uxd",   "philips_udf", "philips_raw", "rigaku_dat", "cpi",
      "dbws",       "pdcif", "vamas",       "riet7",       "xfit_xdd"};
  const std::string name = fi ? fi->name : "";
  if (std::find(std::begin(kDiffraction), std::end(kDiffraction), name) != std::end(kDiffraction)) {
    return read_xylib(file, bytes, name);
  }
  // This comes after all the binary formats have had their turn, so a RAW file that xylib
  // recognises never gets here.
  if (is_binary(bytes)) {
    if (kind == InputKind::Profile || kind == InputKind::Guess) {
      fail(file +
           ": a binary file of no format known here (Bruker RAW and BRML, PANalytical "
           "XRDML, Philips RD, ... or text expected)");
    }
  }
  // When the caller has said that the input is a profile, the text is read as one even if its
  // steps are uneven. Otherwise the stepping decides.
  if (kind == InputKind::Profile || looks_like_profile_text(bytes)) return read_text(file, bytes);
  return std::nullopt;
}

}  // namespace gridex::index
