/*
 * Builds a quotable string byte by byte, escaping as it goes.
 */
#include "index/input_error.hpp"

namespace gridex::index {

std::string shown_text(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::size_t n = text.size() < max_bytes ? text.size() : max_bytes;
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, since a negative char would index outside kHex; byte 0xE9 becomes \xE9.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += text[i];
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // The limit counts input bytes, so escapes can make the result four times longer.
  if (n < text.size()) out += "...";
  return out;
}

}  // namespace gridex::index
