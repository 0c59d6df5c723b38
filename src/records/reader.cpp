// Reading records by a layout from a text in memory.
//
// Numeric fields: blanks are ignored wherever they stand (a field of blanks only is zero);
// an optional sign, then digits with at most one decimal point (F), then an optional
// exponent: E or D (either case) with an optionally signed integer, or a sign and an
// integer alone ("1.5+3"). A field with a sign or a point but no digit is not a number.
// Without a point the last d digits are the fraction. The REAL is the correctly rounded
// value of the decimal (std::from_chars); a value beyond the REAL range is an error, one
// below the smallest denormal reads as zero. On reading, a literal skips as many columns as
// it holds and Ew.d reads like Fw.d.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "records/reader.hpp"

namespace gridex {

namespace {

enum class FieldError { None, Syntax, Range };

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The field without its blanks.
std::string squeeze(std::string_view field) {
  std::string s;
  s.reserve(field.size());
  for (const char c : field) {
    if (c != ' ') s += c;
  }
  return s;
}

FieldError parse_int(std::string_view field, std::int32_t& out) {
  const std::string s = squeeze(field);
  if (s.empty()) {
    out = 0;
    return FieldError::None;
  }
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    ++i;
  }
  if (i == s.size()) return FieldError::Syntax;
  std::int64_t v = 0;
  bool range = false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return FieldError::Syntax;
    if (v <= std::int64_t{1} << 32)
      v = v * 10 + (s[i] - '0');
    else
      range = true;
  }
  if (negative) v = -v;
  if (range || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return FieldError::Range;
  }
  out = static_cast<std::int32_t>(v);
  return FieldError::None;
}

FieldError parse_real(std::string_view field, int d, float& out) {
  if (d < 0) d = 0;
  const std::string s = squeeze(field);
  if (s.empty()) {
    out = 0.0f;
    return FieldError::None;
  }
  std::size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  std::string digits;  // significant digits, leading zeros dropped
  bool any_digit = false;
  bool point = false;
  std::int64_t frac = 0;  // digits after the point
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      any_digit = true;
      if (point) ++frac;
      if (c != '0' || !digits.empty()) digits += c;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return FieldError::Syntax;

  // Exponent, saturated far beyond any REAL so that its digits never overflow.
  constexpr std::int64_t kExpCap = 1'000'000'000;
  std::int64_t exponent = 0;
  if (i < s.size()) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
      ++i;
    else if (c != '+' && c != '-')
      return FieldError::Syntax;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return FieldError::Syntax;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return FieldError::Syntax;
      exponent = std::min(exponent * 10 + (s[i] - '0'), kExpCap);
    }
    if (exp_negative) exponent = -exponent;
  }

  const float zero = negative ? -0.0f : 0.0f;
  if (digits.empty()) {
    out = zero;
    return FieldError::None;
  }
  // value = digits × 10^scale = 0.digits × 10^order
  const std::int64_t scale = exponent - (point ? frac : d);
  const std::int64_t order = static_cast<std::int64_t>(digits.size()) + scale;
  if (order > 39) return FieldError::Range;  // at least 1E39
  if (order < -46) {                         // below 1E-46: under half the smallest denormal
    out = zero;
    return FieldError::None;
  }
  const std::string text = digits + 'e' + std::to_string(scale);
  float v = 0.0f;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (order > 0) return FieldError::Range;
    out = zero;
    return FieldError::None;
  }
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) {
    return FieldError::Range;
  }
  out = negative ? -v : v;
  return FieldError::None;
}

std::string descriptor_text(const Layout::Desc& d) {
  // Built by append: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
  std::string t;
  switch (d.op) {
    case Layout::Op::Int:
      t = 'I';
      break;
    case Layout::Op::Fixed:
      t = 'F';
      break;
    case Layout::Op::Exp:
      t = 'E';
      break;
    default:
      t = 'A';
      break;
  }
  t.append(std::to_string(d.w));
  if (d.op == Layout::Op::Fixed || d.op == Layout::Op::Exp) {
    t.push_back('.');
    t.append(std::to_string(d.d));
  }
  return t;
}

}  // namespace

bool read_int_field(std::string_view field, std::int32_t& out) {
  return parse_int(field, out) == FieldError::None;
}

bool read_real_field(std::string_view field, int d, float& out) {
  return parse_real(field, d, out) == FieldError::None;
}

RecordReader::RecordReader(std::string text) : text_(std::move(text)) {}

bool RecordReader::next_record(std::string_view& rec) {
  if (pos_ >= text_.size()) return false;  // a final LF ends the last record, begins none
  const std::size_t nl = text_.find('\n', pos_);
  std::size_t end = nl == std::string::npos ? text_.size() : nl;
  const std::size_t next = nl == std::string::npos ? text_.size() : nl + 1;
  if (nl != std::string::npos && end > pos_ && text_[end - 1] == '\r') --end;
  rec = std::string_view(text_).substr(pos_, end - pos_);
  pos_ = next;
  ++next_record_;
  return true;
}

ReadOutcome RecordReader::read(const Layout& layout, std::span<const Target> targets) {
  ReadOutcome out;
  std::string_view rec;
  std::size_t col = 0;
  const auto need_record = [&] {
    col = 0;
    if (!next_record(rec)) {
      out.status = ReadStatus::EndOfFile;
      out.record = next_record_ + 1;
      return false;
    }
    out.record = next_record_;
    return true;
  };
  if (!need_record()) return out;

  const auto& prog = layout.program();
  std::size_t next = 0;
  GroupRepeats groups;

  std::size_t i = 0;
  while (true) {
    if (i == prog.size()) {
      if (next == targets.size() || !layout.reversion_takes_items()) break;
      if (!need_record()) return out;
      i = layout.reversion_point();
      continue;
    }
    const Layout::Desc& d = prog[i];
    switch (d.op) {
      case Layout::Op::Literal:
        col += d.text.size();
        break;
      case Layout::Op::Skip:
        col += static_cast<std::size_t>(d.w);
        break;
      case Layout::Op::Slash:
        if (!need_record()) return out;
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
      case Layout::Op::Chars: {
        if (next == targets.size()) return out;
        const std::size_t w = static_cast<std::size_t>(d.w);
        const std::string_view field = col < rec.size() ? rec.substr(col, w) : std::string_view();
        const Target& target = targets[next++];
        FieldError err = FieldError::None;
        const char* reason = "";
        if (d.op == Layout::Op::Chars) {
          if (auto* const* s = std::get_if<std::string*>(&target)) {
            (*s)->assign(field);
            (*s)->resize(w, ' ');
          } else {
            err = FieldError::Syntax;
            reason = "an A field needs a character variable";
          }
        } else if (d.op == Layout::Op::Int) {
          if (auto* const* v = std::get_if<std::int32_t*>(&target)) {
            err = parse_int(field, **v);
            reason = err == FieldError::Range ? "out of range" : "not an integer";
          } else {
            err = FieldError::Syntax;
            reason = "an I field needs an INTEGER variable";
          }
        } else {
          if (auto* const* v = std::get_if<float*>(&target)) {
            err = parse_real(field, d.d, **v);
            reason = err == FieldError::Range ? "out of range" : "not a number";
          } else {
            err = FieldError::Syntax;
            reason = "an F field needs a REAL variable";
          }
        }
        if (err != FieldError::None) {
          out.status = ReadStatus::BadField;
          out.first_column = static_cast<std::int32_t>(col + 1);
          out.last_column = static_cast<std::int32_t>(col + w);
          out.descriptor = descriptor_text(d);
          out.field = std::string(field);
          out.reason = reason;
          return out;
        }
        col += w;
        break;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace gridex
