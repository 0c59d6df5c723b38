// Writing records by a layout, and the text of single fields.
//
// Numbers are converted with std::to_chars on the value widened to double: the widening is
// exact, so the digits are those of the stored REAL, correctly rounded to the places shown
// (ties to even), independent of the locale.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "records/writer.hpp"

namespace gridex {

namespace {

std::string stars(int w) {
  return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*');
}

// Fits sign + lead + rest into w columns, right-justified. lead is "0" for a zero integer
// part; it is dropped when the field has no column free for it.
std::string fit(bool negative, std::string_view lead, std::string_view rest, int w) {
  const std::size_t width = static_cast<std::size_t>(w);
  std::size_t len = (negative ? 1 : 0) + lead.size() + rest.size();
  if (len > width && lead == "0") {
    lead = {};
    --len;
  }
  if (len > width) return stars(w);
  std::string out(width - len, ' ');
  if (negative) out += '-';
  out += lead;
  out += rest;
  return out;
}

std::string format_chars(std::string_view s, int w) {
  const std::size_t width = static_cast<std::size_t>(w);
  if (s.size() >= width) return std::string(s.substr(0, width));
  return std::string(width - s.size(), ' ') + std::string(s);
}

std::string format_item(const Layout::Desc& d, const Item& item) {
  switch (d.op) {
    case Layout::Op::Int:
      if (const auto* v = std::get_if<std::int32_t>(&item)) return format_int(*v, d.w);
      break;
    case Layout::Op::Fixed:
      if (const auto* v = std::get_if<float>(&item)) return format_fixed(*v, d.w, d.d);
      break;
    case Layout::Op::Exp:
      if (const auto* v = std::get_if<float>(&item)) return format_exp(*v, d.w, d.d);
      break;
    case Layout::Op::Chars:
      if (const auto* v = std::get_if<std::string_view>(&item)) return format_chars(*v, d.w);
      break;
    default:
      break;
  }
  return stars(d.w);  // an item of the wrong kind for its descriptor
}

}  // namespace

std::string format_int(std::int32_t value, int w) {
  if (w <= 0) return {};
  const std::string digits = std::to_string(value);
  if (digits.size() > static_cast<std::size_t>(w)) return stars(w);
  return std::string(static_cast<std::size_t>(w) - digits.size(), ' ') + digits;
}

std::string format_fixed(float value, int w, int d) {
  if (w <= 0) return {};
  if (d < 0 || !std::isfinite(value)) return stars(w);
  // A REAL below 3.5E38 has at most 39 integer digits.
  std::vector<char> buf(static_cast<std::size_t>(d) + 64);
  const double mag = std::fabs(static_cast<double>(value));
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return stars(w);
  const std::string_view s(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  const std::size_t point = s.find('.');
  const std::string_view int_part = s.substr(0, point);
  std::string rest = ".";
  if (point != std::string_view::npos) rest += s.substr(point + 1);
  // The sign follows the value, not its rounded text: -0.001 in F5.2 is -0.00; -0.0 is no
  // negative value and has no sign.
  const bool negative = value < 0.0f;
  if (int_part == "0") return fit(negative, "0", rest, w);
  return fit(negative, {}, std::string(int_part) + rest, w);
}

std::string format_exp(float value, int w, int d) {
  if (w <= 0) return {};
  if (d < 1 || !std::isfinite(value)) return stars(w);
  std::string digits;
  int exponent = 0;  // of the mantissa 0.ddd
  if (value == 0.0f) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    std::vector<char> buf(static_cast<std::size_t>(d) + 32);
    const double mag = std::fabs(static_cast<double>(value));
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), mag,
                                 std::chars_format::scientific, d - 1);
    if (r.ec != std::errc()) return stars(w);
    const std::string_view s(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const std::size_t e = s.find('e');
    for (const char c : s.substr(0, e)) {
      if (c != '.') digits += c;
    }
    exponent = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
  }
  std::string rest = "." + digits;
  const int mag_exp = std::abs(exponent);
  const char sign = exponent < 0 ? '-' : '+';
  if (mag_exp <= 99) {
    rest += 'E';
    rest += sign;
    rest += static_cast<char>('0' + mag_exp / 10);
    rest += static_cast<char>('0' + mag_exp % 10);
  } else {
    rest += sign;
    rest += static_cast<char>('0' + mag_exp / 100);
    rest += static_cast<char>('0' + mag_exp / 10 % 10);
    rest += static_cast<char>('0' + mag_exp % 10);
  }
  return fit(value < 0.0f, "0", rest, w);
}

void write(RecordSink& sink, const Layout& layout, std::span<const Item> items) {
  const auto& prog = layout.program();
  std::string rec;
  std::size_t col = 0;  // where the next character goes; beyond rec.size() after nX
  std::size_t next = 0;
  GroupRepeats groups;

  const auto place = [&](std::string_view t) {
    if (col > rec.size()) rec.append(col - rec.size(), ' ');
    rec.append(t);
    col = rec.size();
  };
  const auto end_record = [&] {
    sink.put(rec);  // blanks from a trailing nX were never materialised
    rec.clear();
    col = 0;
  };

  std::size_t i = 0;
  while (true) {
    if (i == prog.size()) {
      if (next == items.size() || !layout.reversion_takes_items()) break;
      end_record();
      i = layout.reversion_point();
      continue;
    }
    const Layout::Desc& d = prog[i];
    switch (d.op) {
      case Layout::Op::Literal:
        place(d.text);
        break;
      case Layout::Op::Skip:
        col += static_cast<std::size_t>(d.w);
        break;
      case Layout::Op::Slash:
        end_record();
        break;
      case Layout::Op::GroupBegin:
        groups.open(i, d.w);
        break;
      case Layout::Op::GroupEnd:
        groups.close(i);
        break;
      case Layout::Op::Int:
      case Layout::Op::Fixed:
      case Layout::Op::Exp:
      case Layout::Op::Chars:
        if (next == items.size()) {
          end_record();
          return;
        }
        place(format_item(d, items[next++]));
        break;
    }
    ++i;
  }
  end_record();
}

void FileSink::put(std::string_view record) {
  if (failed()) return;
  if (file_ == nullptr) {
    set_failed();
    return;
  }
  errno = 0;
  const bool ok = std::fwrite(record.data(), 1, record.size(), file_) == record.size() &&
                  std::fwrite("\r\n", 1, 2, file_) == 2 && std::ferror(file_) == 0;
  if (!ok) set_failed(errno);
}

}  // namespace gridex
