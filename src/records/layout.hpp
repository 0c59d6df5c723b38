#pragma once
// Layouts of the fixed-column record notation ('text', nX, /, Iw, Fw.d, Ew.d, Aw, repeat
// counts, nested groups), parsed once into a small program of edit descriptors that the
// writer and the reader walk. Parentheses around a whole layout are accepted and ignored.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gridex {

/// A malformed layout text: a programming error of the caller, reported with its position.
class LayoutError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// One parsed layout. Immutable after construction; cheap to walk, safe to share between
/// threads. Construct it once (e.g. a function-local static const) and reuse it.
class Layout {
 public:
  /// Parses text such as "//20X, 'A=', F9.5, 2(3X, I10)". Throws LayoutError when malformed.
  explicit Layout(std::string_view text);

  const std::string& text() const noexcept { return text_; }

  // --- The parsed program (used by the writer and the reader). ---
  enum class Op : std::uint8_t {
    Literal,
    Skip,
    Slash,
    Int,
    Fixed,
    Exp,
    Chars,
    GroupBegin,
    GroupEnd
  };
  struct Desc {
    Op op;
    std::int32_t w = 0;        // field width, X count, or group repeat count
    std::int32_t d = 0;        // digits after the point (F, E)
    std::int32_t partner = 0;  // GroupBegin: index of its GroupEnd; GroupEnd: of its GroupBegin
    std::string text;          // Literal text, quotes undoubled
  };
  const std::vector<Desc>& program() const noexcept { return program_; }
  /// Index in program() where format reversion resumes: the GroupBegin of the last outermost
  /// group, or 0 when the layout has none.
  std::size_t reversion_point() const noexcept { return reversion_; }
  /// Whether the layout holds at least one data descriptor (I, F, E, A).
  bool has_data() const noexcept { return has_data_; }
  /// Whether reverting takes an item: the part from the reversion point to the end holds a
  /// data descriptor. Without one, items left over are not written or read (a layout such as
  /// I5, 2('x') would otherwise repeat its tail for ever).
  bool reversion_takes_items() const noexcept { return reversion_data_; }
  static constexpr bool is_data(Op op) noexcept {
    return op == Op::Int || op == Op::Fixed || op == Op::Exp || op == Op::Chars;
  }

 private:
  std::string text_;
  std::vector<Desc> program_;
  std::size_t reversion_ = 0;
  bool has_data_ = false;
  bool reversion_data_ = false;
};

/// The repeat counts of the groups open while a layout is walked (writer and reader).
class GroupRepeats {
 public:
  /// At the GroupBegin at index i.
  void open(std::size_t i, std::int32_t count) { frames_.push_back({i, count}); }
  /// At a GroupEnd: moves i back to its GroupBegin while repeats remain.
  void close(std::size_t& i) {
    if (--frames_.back().left > 0) {
      i = frames_.back().begin;
    } else {
      frames_.pop_back();
    }
  }

 private:
  struct Frame {
    std::size_t begin;
    std::int32_t left;
  };
  std::vector<Frame> frames_;
};

}  // namespace gridex
