#pragma once
// Writing records by a layout: to a file (records end with CR LF), to the console (which
// applies the carriage-control character of column 1) or to memory (tests).

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/layout.hpp"

namespace gridex {

/// A value written by a data descriptor: INTEGER for Iw, REAL for Fw.d and Ew.d, characters
/// for Aw. A REAL written by Iw, or an INTEGER by Fw.d, fills the field with asterisks.
using Item = std::variant<std::int32_t, float, std::string_view>;

/// Where complete records go. A failed write is sticky: the sink stops writing and the driver
/// checks failed() after each stage, so that the computation never tests for I/O errors.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// One complete record, without its terminator.
  virtual void put(std::string_view record) = 0;
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  /// The errno of the write that failed first (0: none, or not known).
  [[nodiscard]] int error() const noexcept { return error_; }

 protected:
  void set_failed(int err = 0) noexcept {
    if (!failed_) error_ = err;
    failed_ = true;
  }

 private:
  bool failed_ = false;
  int error_ = 0;
};

/// Records nobody reads: the listing of a search run for its hand-overs alone.
class NullSink final : public RecordSink {
 public:
  void put(std::string_view) override {}
};

/// A sequential text file: every record is followed by CR LF. Does not own the FILE.
class FileSink final : public RecordSink {
 public:
  explicit FileSink(std::FILE* file) noexcept : file_(file) {}
  void put(std::string_view record) override;

 private:
  std::FILE* file_;
};

/// The console: column 1 is carriage control (' ' new line, '0' new line and one empty line,
/// '1' new line and form feed, '+' back to the start of the line) and is not shown. When utf8
/// is set, the code page 437 block characters 219, 220, 223 are shown as U+2588, U+2584,
/// U+2580; otherwise every byte is written as it is.
/// The control acts before the record's text, and the line the text lands on stays open
/// until the next record or finish() ends it: so ' ' writes "\n" and the text, '0' "\n\n",
/// '1' "\n\f", '+' "\r", where the leading "\n" (or "\r") is left out while no line is open
/// (at the start). Any other character in column 1 acts as ' '; an empty record acts as " "
/// (it ends the open line and leaves an empty line open).
class ConsoleSink final : public RecordSink {
 public:
  ConsoleSink(std::FILE* out, bool utf8) noexcept : out_(out), utf8_(utf8) {}
  void put(std::string_view record) override;
  /// Ends the current console line if one is open (called once at the end of the run).
  void finish();

 private:
  std::FILE* out_;
  bool utf8_;
  bool line_open_ = false;
};

/// Records kept in memory, without terminators.
class StringSink final : public RecordSink {
 public:
  void put(std::string_view record) override { records.emplace_back(record); }
  std::vector<std::string> records;
};

/// Writes the items by the layout: one or more complete records; every write begins a new
/// record. Literals, X and / run up to the next data descriptor; the write ends at a data
/// descriptor that finds no item left, or at the end of the layout when no item remains; with
/// items left at the end of the layout it reverts to the last outermost group.
void write(RecordSink& sink, const Layout& layout, std::span<const Item> items);
inline void write(RecordSink& sink, const Layout& layout, std::initializer_list<Item> items = {}) {
  write(sink, layout, std::span<const Item>(items.begin(), items.size()));
}

/// The text one field would show (exposed for tests and for callers that build records).
std::string format_int(std::int32_t value, int w);
std::string format_fixed(float value, int w, int d);
std::string format_exp(float value, int w, int d);

}  // namespace gridex
