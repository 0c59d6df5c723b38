// Fuzz target: the record reader with the layouts of the input data file (16A4, 7I2, 7F10.2,
// 4F10.5, 2F10.4). The bytes are read twice: once record after record in the order of the input
// data file, and once with each layout over every record. Every read must end in Done, end of
// file or a bad field at the right place, and every field must read as an independent oracle
// reads it: the same columns, and for numbers the value that strtof (correctly rounded) or
// strtoll give for the same decimal, or a refusal exactly where the oracle refuses.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "records/layout.hpp"
#include "records/reader.hpp"

namespace {

using gridex::Layout;
using gridex::ReadOutcome;
using gridex::ReadStatus;
using gridex::RecordReader;
using gridex::Target;

struct FieldShape {
  const char* text;
  int count;  // data descriptors of the layout, all alike
  char kind;  // 'A', 'I' or 'F'
  int w, d;
};

constexpr FieldShape kShapes[] = {
    {"16A4", 16, 'A', 4, 0},   {"7I2", 7, 'I', 2, 0},     {"7F10.2", 7, 'F', 10, 2},
    {"4F10.5", 4, 'F', 10, 5}, {"2F10.4", 2, 'F', 10, 4},
};

// The records as the reader splits them: LF ends a record, a CR before it is dropped, a final
// LF begins no record, and a last record without LF ends at the end of the text.
std::vector<std::string_view> split_records(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (nl != std::string_view::npos && end > at && text[end - 1] == '\r') --end;
    out.push_back(text.substr(at, end - at));
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

std::string squeeze(std::string_view field) {
  std::string s;
  for (const char c : field) {
    if (c != ' ') s += c;
  }
  return s;
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Oracle for Iw: nullopt-like false when the field is not an integer in the INTEGER range.
bool oracle_int(std::string_view field, std::int32_t& out) {
  const std::string s = squeeze(field);
  if (s.empty()) {
    out = 0;
    return true;
  }
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (!digit(s[j])) return false;
  }
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// Oracle for Fw.d: the field rewritten as digits × 10^exponent and converted by strtof.
bool oracle_real(std::string_view field, int d, float& out) {
  const std::string s = squeeze(field);
  if (s.empty()) {
    out = 0.0f;
    return true;
  }
  std::size_t i = 0;
  std::string text;
  if (s[i] == '+' || s[i] == '-') text += s[i++];
  std::string digits;
  bool point = false;
  long long frac = 0;
  for (; i < s.size(); ++i) {
    if (digit(s[i])) {
      digits += s[i];
      if (point) ++frac;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  long long exponent = 0;
  if (i < s.size()) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!digit(s[i])) return false;
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  text += digits;
  text += 'e';
  text += std::to_string(exponent - (point ? frac : d));
  errno = 0;
  const float v = std::strtof(text.c_str(), nullptr);
  if (!std::isfinite(v)) return false;  // overflow: outside the REAL range
  out = v;
  return true;
}

bool same_float(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One read of a layout of kShapes from the reader, checked field by field against the oracle.
// expected_record is the 1-based number of the record the read must take.
struct Buffers {
  std::int32_t ints[16];
  float reals[16];
  std::string chars[16];
  std::vector<Target> targets;
};

void checked_read(RecordReader& reader, const Layout& layout, const FieldShape& shape,
                  const std::vector<std::string_view>& records, int expected_record, Buffers& b) {
  auto& ints = b.ints;
  auto& reals = b.reals;
  auto& chars = b.chars;
  auto& targets = b.targets;
  targets.clear();
  for (int k = 0; k < shape.count; ++k) {
    ints[k] = -77;
    reals[k] = -77.0f;
    chars[k].clear();
    if (shape.kind == 'A') targets.emplace_back(&chars[k]);
    if (shape.kind == 'I') targets.emplace_back(&ints[k]);
    if (shape.kind == 'F') targets.emplace_back(&reals[k]);
  }
  const ReadOutcome o = reader.read(layout, targets);
  FUZZ_CHECK(reader.records_read() <= static_cast<std::int32_t>(records.size()));
  if (expected_record > static_cast<int>(records.size())) {
    // Past the end every read reports the record after the last one.
    FUZZ_CHECK(o.status == ReadStatus::EndOfFile);
    FUZZ_CHECK(o.record == static_cast<std::int32_t>(records.size()) + 1);
    return;
  }
  FUZZ_CHECK(o.status != ReadStatus::EndOfFile);
  FUZZ_CHECK(o.record == expected_record);
  FUZZ_CHECK(reader.records_read() == expected_record);
  const std::string_view rec = records[static_cast<std::size_t>(expected_record - 1)];
  for (int k = 0; k < shape.count; ++k) {
    const std::size_t col = static_cast<std::size_t>(k * shape.w);
    const std::string_view field =
        col < rec.size() ? rec.substr(col, static_cast<std::size_t>(shape.w)) : std::string_view();
    const std::size_t at = static_cast<std::size_t>(k);
    bool ok = true;
    if (shape.kind == 'A') {
      std::string padded(field);
      padded.resize(static_cast<std::size_t>(shape.w), ' ');
      FUZZ_CHECK(chars[at] == padded);
    } else if (shape.kind == 'I') {
      std::int32_t v = 0;
      ok = oracle_int(field, v);
      if (ok && o.status == ReadStatus::Done) FUZZ_CHECK(ints[at] == v);
      if (ok && o.status == ReadStatus::BadField && o.first_column > static_cast<int>(col) + 1) {
        FUZZ_CHECK(ints[at] == v);  // read before the bad field
      }
    } else {
      float v = 0.0f;
      ok = oracle_real(field, shape.d, v);
      if (ok && (o.status == ReadStatus::Done || (o.status == ReadStatus::BadField &&
                                                  o.first_column > static_cast<int>(col) + 1))) {
        FUZZ_CHECK(same_float(reals[at], v));
        FUZZ_CHECK(std::isfinite(reals[at]));
      }
    }
    if (!ok) {
      // The first field the oracle refuses is the bad field of the read.
      FUZZ_CHECK(o.status == ReadStatus::BadField);
      FUZZ_CHECK(o.first_column == static_cast<int>(col) + 1);
      FUZZ_CHECK(o.last_column == static_cast<int>(col) + shape.w);
      FUZZ_CHECK(o.field == field);
      FUZZ_CHECK(!o.descriptor.empty() && o.descriptor[0] == shape.kind);
      FUZZ_CHECK(!o.reason.empty());
      return;
    }
  }
  FUZZ_CHECK(o.status == ReadStatus::Done);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Layout kLayouts[] = {Layout(kShapes[0].text), Layout(kShapes[1].text),
                                    Layout(kShapes[2].text), Layout(kShapes[3].text),
                                    Layout(kShapes[4].text)};
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> records = split_records(bytes);
  // An input data file has at most 54 records; a few more show the end of file.
  const int last = std::min(static_cast<int>(records.size()) + 1, 64);
  Buffers b;

  // As the input data file is read: title, control, limits, experiment, then line records.
  {
    RecordReader reader(bytes);
    int record = 1;
    for (int k = 0; k < 4; ++k, ++record) {
      checked_read(reader, kLayouts[k], kShapes[k], records, record, b);
    }
    for (; record <= last; ++record)
      checked_read(reader, kLayouts[4], kShapes[4], records, record, b);
  }
  // Every record under each layout.
  for (int k = 0; k < 5; ++k) {
    RecordReader reader(bytes);
    for (int record = 1; record <= last; ++record) {
      checked_read(reader, kLayouts[k], kShapes[k], records, record, b);
    }
  }
  return 0;
}
