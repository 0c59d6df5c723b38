#pragma once
// The front end's refusal of its input (peak list, classic input data file, options): one
// exception type, caught once by the front end's main, whose message is one printable line
// that names the file, line and column or the option, and what was expected.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gridex::index {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Text from the input as a message quotes it: printable ASCII as it stands, every other byte
/// (control bytes, bytes above 127) as \xNN, and cut after max_bytes bytes of the input with
/// "..." so that a huge field cannot swamp the one-line message. Quotes are not added.
std::string shown_text(std::string_view text, std::size_t max_bytes = 40);

/// A name or title from outside (a file name, a list's title) as a terminal or a page may show
/// it: valid UTF-8 kept, control characters (ESC, BEL, ...) written \xNN, bytes that are not
/// UTF-8 replaced by U+FFFD.
std::string printable_text(std::string_view text);

}  // namespace gridex::index
