#pragma once
// Reading records by a layout from a text held in memory. Records end with CR LF, with LF
// alone, or at the end of the text. Fields come from fixed columns; columns beyond the end of
// a record read as blanks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "records/layout.hpp"

namespace gridex {

enum class ReadStatus { Done, EndOfFile, BadField };

/// The outcome of one read, with the place where it stopped.
struct ReadOutcome {
  ReadStatus status = ReadStatus::Done;
  std::int32_t record = 0;        // 1-based number of the record concerned
  std::int32_t first_column = 0;  // BadField: the columns of the field, 1-based, inclusive
  std::int32_t last_column = 0;
  std::string descriptor;  // BadField: the descriptor, e.g. "F10.4"
  std::string field;       // BadField: the text of the field as it stands
  std::string reason;      // BadField: what is wrong, e.g. "not a number"
};

/// A variable filled by a data descriptor: Iw fills an INTEGER, Fw.d a REAL, Aw a string of
/// w characters.
using Target = std::variant<std::int32_t*, float*, std::string*>;

class RecordReader {
 public:
  explicit RecordReader(std::string text);

  /// Fills the targets by the layout, beginning at column 1 of the next record. Reports Done,
  /// EndOfFile (a record beyond the end was needed) or BadField (a field that is not a number
  /// of its kind, or a number outside the REAL or INTEGER range); targets before the failing
  /// field keep the values read.
  [[nodiscard]] ReadOutcome read(const Layout& layout, std::span<const Target> targets);
  [[nodiscard]] ReadOutcome read(const Layout& layout, std::initializer_list<Target> targets) {
    return read(layout, std::span<const Target>(targets.begin(), targets.size()));
  }

  /// Number of records consumed so far.
  std::int32_t records_read() const noexcept { return next_record_; }

 private:
  bool next_record(std::string_view& rec);
  std::string text_;
  std::size_t pos_ = 0;
  std::int32_t next_record_ = 0;
};

/// Reads one numeric field as the reader does: Iw, or Fw.d with d implied decimals. Returns
/// false, leaving out untouched, when the text is not a number of that kind or lies outside
/// the range (exposed for tests).
bool read_int_field(std::string_view field, std::int32_t& out);
bool read_real_field(std::string_view field, int d, float& out);

}  // namespace gridex
