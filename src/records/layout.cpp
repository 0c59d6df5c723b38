// Parser of the layout notation. Blanks outside literals are insignificant, as in the
// record notation this follows ("F 10 . 2" is F10.2); descriptor letters may be written in
// either case. Repeated simple descriptors are expanded when parsed (3I5 becomes three I5,
// 30('ab') one literal of 60 characters, 3X one skip of 3) so that only real groups appear
// as GroupBegin/GroupEnd and format reversion finds them; a group holding one literal
// alone, r('text'), counts as a repeated literal, not as a group.

#include "records/layout.hpp"

#include <cstddef>
#include <string>

namespace gridex {

namespace {

// Bounds that keep a mistyped layout from exhausting memory; no real layout comes close.
constexpr std::int64_t kMaxNumber = 100'000'000;  // widths, counts, repeat factors
constexpr std::size_t kMaxProgram = 1'000'000;    // descriptors after expansion
constexpr std::size_t kMaxLiteral = 16'000'000;   // characters of one expanded literal
// Groups are parsed recursively, and each one scans ahead for its ')': the bound on their
// nesting keeps both the stack and the time linear in the text.
constexpr int kMaxDepth = 100;

Layout::Desc desc(Layout::Op op) {
  Layout::Desc d;
  d.op = op;
  return d;
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<Layout::Desc>& out) : s_(text), out_(out) {}

  void parse_all() {
    std::size_t end = s_.size();
    skip_blanks();
    // Parentheses around the whole layout are not part of it.
    if (pos_ < s_.size() && s_[pos_] == '(') {
      const std::size_t close = matching_paren(pos_);
      std::size_t after = close + 1;
      while (after < s_.size() && s_[after] == ' ') ++after;
      if (after == s_.size()) {
        ++pos_;
        end = close;
      }
    }
    parse_list(end);
    if (pos_ != end) fail("unexpected ')'");
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw LayoutError("layout \"" + std::string(s_) + "\": " + what + " at column " +
                      std::to_string(pos_ + 1));
  }

  void skip_blanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }

  // Next significant character (0 at the end), without consuming it.
  char peek() {
    skip_blanks();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }

  // Index of the ')' that closes the '(' at open, skipping literals; fails when unbalanced.
  std::size_t matching_paren(std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '\'' || c == '"') {
        ++i;
        while (i < s_.size()) {
          if (s_[i] == c) {
            if (i + 1 < s_.size() && s_[i + 1] == c) {
              i += 2;
              continue;
            }
            break;
          }
          ++i;
        }
        if (i >= s_.size()) {
          pos_ = open;
          fail("unterminated literal");
        }
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return i;
      }
    }
    pos_ = open;
    fail("unbalanced '('");
  }

  // An unsigned number, blanks inside ignored; -1 when there is none.
  std::int64_t number() {
    if (!is_digit(peek())) return -1;
    std::int64_t v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (s_[pos_] - '0');
      if (v > kMaxNumber) fail("number too large");
      ++pos_;
    }
    return v;
  }

  std::int32_t positive(const char* what) {
    const std::int64_t v = number();
    if (v < 0) fail(std::string(what) + " expected");
    if (v == 0) fail(std::string(what) + " must be at least 1");
    return static_cast<std::int32_t>(v);
  }

  void emit(Layout::Desc d) {
    if (out_.size() >= kMaxProgram) fail("layout too long");
    out_.push_back(std::move(d));
  }

  void emit_repeated(const Layout::Desc& d, std::int64_t r) {
    for (std::int64_t i = 0; i < r; ++i) emit(d);
  }

  void emit_literal(const std::string& t, std::int64_t r) {
    if (t.size() * static_cast<std::size_t>(r) > kMaxLiteral) fail("literal too long");
    Layout::Desc d = desc(Layout::Op::Literal);
    d.text.reserve(t.size() * static_cast<std::size_t>(r));
    for (std::int64_t i = 0; i < r; ++i) d.text += t;
    emit(std::move(d));
  }

  std::string literal() {
    const char q = s_[pos_++];
    std::string t;
    while (true) {
      if (pos_ >= s_.size()) fail("unterminated literal");
      const char c = s_[pos_++];
      if (c == q) {
        if (pos_ < s_.size() && s_[pos_] == q) {
          t.push_back(q);
          ++pos_;
          continue;
        }
        return t;
      }
      t.push_back(c);
    }
  }

  // Items up to `end` (the closing parenthesis of the group, or the end of the layout).
  // Commas separate items; around '/' they may be left out.
  void parse_list(std::size_t end) {
    bool need_item = false;  // just after a comma
    bool first = true;
    bool after_slash = false;
    while (true) {
      skip_blanks();
      if (pos_ >= end) {
        if (need_item) fail("descriptor expected after ','");
        return;
      }
      const char c = s_[pos_];
      if (c == ',') {
        if (first || need_item) fail("descriptor expected before ','");
        need_item = true;
        ++pos_;
        continue;
      }
      const bool slash_next = c == '/' || (is_digit(c) && slash_follows_number());
      if (!first && !need_item && !after_slash && !slash_next) fail("',' expected");
      after_slash = parse_item();
      need_item = false;
      first = false;
    }
  }

  // Whether the digits at pos_ are the repeat count of a '/'.
  bool slash_follows_number() {
    const std::size_t save = pos_;
    number();
    const bool r = peek() == '/';
    pos_ = save;
    return r;
  }

  // One item; returns whether it was a '/'.
  bool parse_item() {
    const std::size_t start = pos_;
    const std::int64_t count = number();
    if (count == 0) fail("a repeat count must be at least 1");
    const std::int64_t r = count < 0 ? 1 : count;
    const char c = upper(peek());
    switch (c) {
      case '/': {
        ++pos_;
        emit_repeated(desc(Layout::Op::Slash), r);
        return true;
      }
      case 'X': {
        ++pos_;
        Layout::Desc d = desc(Layout::Op::Skip);
        d.w = static_cast<std::int32_t>(r);
        emit(d);
        return false;
      }
      case '\'':
      case '"': {
        emit_literal(literal(), r);
        return false;
      }
      case '(': {
        if (depth_ == kMaxDepth) {
          fail("groups nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        const std::size_t close = matching_paren(pos_);
        ++pos_;
        // r('text') is a repeated literal, not a group: it is no reversion point.
        if (const char q = peek(); q == '\'' || q == '"') {
          const std::size_t save = pos_;
          std::string t = literal();
          if (peek() == ')' && pos_ == close) {
            ++pos_;
            emit_literal(t, r);
            return false;
          }
          pos_ = save;
        }
        const std::size_t begin = out_.size();
        Layout::Desc b = desc(Layout::Op::GroupBegin);
        b.w = static_cast<std::int32_t>(r);
        emit(b);
        if (peek_empty(close)) fail("empty group");
        ++depth_;
        parse_list(close);
        --depth_;
        pos_ = close + 1;
        Layout::Desc e = desc(Layout::Op::GroupEnd);
        e.w = b.w;
        e.partner = static_cast<std::int32_t>(begin);
        emit(e);
        out_[begin].partner = static_cast<std::int32_t>(out_.size() - 1);
        return false;
      }
      case 'I':
      case 'A': {
        ++pos_;
        Layout::Desc d = desc(c == 'I' ? Layout::Op::Int : Layout::Op::Chars);
        d.w = positive("field width");
        if (peek() == '.') fail("unexpected '.'");
        emit_repeated(d, r);
        return false;
      }
      case 'F':
      case 'E': {
        ++pos_;
        Layout::Desc d = desc(c == 'F' ? Layout::Op::Fixed : Layout::Op::Exp);
        d.w = positive("field width");
        if (peek() != '.') fail("'.' expected");
        ++pos_;
        const std::int64_t digits = number();
        if (digits < 0) fail("number of digits expected");
        if (c == 'E' && digits == 0) fail("E needs at least one digit after the point");
        d.d = static_cast<std::int32_t>(digits);
        emit_repeated(d, r);
        return false;
      }
      default:
        if (pos_ >= s_.size()) fail("descriptor expected");
        if (count >= 0 && c == ')') fail("descriptor expected after the repeat count");
        if (pos_ == start && c == ')') fail("unexpected ')'");
        fail(std::string("unknown descriptor '") + s_[pos_] + "'");
    }
  }

  bool peek_empty(std::size_t close) {
    skip_blanks();
    return pos_ >= close;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;  // groups open around pos_
  std::vector<Layout::Desc>& out_;
};

}  // namespace

Layout::Layout(std::string_view text) : text_(text) {
  Parser(text_, program_).parse_all();
  int depth = 0;
  for (std::size_t i = 0; i < program_.size(); ++i) {
    switch (program_[i].op) {
      case Op::GroupBegin:
        if (depth++ == 0) reversion_ = i;
        break;
      case Op::GroupEnd:
        --depth;
        break;
      case Op::Int:
      case Op::Fixed:
      case Op::Exp:
      case Op::Chars:
        has_data_ = true;
        break;
      default:
        break;
    }
  }
  for (std::size_t i = reversion_; i < program_.size(); ++i) {
    if (is_data(program_[i].op)) reversion_data_ = true;
  }
}

}  // namespace gridex
