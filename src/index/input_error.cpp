/*
 * Turns raw input bytes into displayable text by two independent, stateless routes. One judges
 * each byte alone and yields ASCII up to a cap; the other decodes multi-byte sequences, so it must
 * look ahead.
 */
#include "index/input_error.hpp"

namespace gridex::index {

std::string shown_text(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::size_t n = text.size() < max_bytes ? text.size() : max_bytes;
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Plain char may be signed: without the cast, byte 0xE9 could turn negative and index kHex out
    // of bounds.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += text[i];
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // The cap counts input bytes, so escapes can make the result up to 4 * n + 3 long.
  if (n < text.size()) out += "...";
  return out;
}

std::string printable_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += text[i++];
      continue;
    }
    // The length of a well-formed sequence, and its code point's least value (overlong
    // forms and surrogates are not UTF-8).
    const int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Checked first so that the loop below cannot read past the end.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    unsigned cp = len == 2 ? c & 0x1Fu : len == 3 ? c & 0x0Fu : c & 0x07u;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    for (int k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) &&
         !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0x80 && cp < 0xA0);
    if (ok) {
      out.append(text.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Skips one byte only, so the next is judged afresh: C2 9B (a C1 control) becomes two
      // U+FFFD.
      ++i;
    }
  }
  return out;
}

}  // namespace gridex::index
