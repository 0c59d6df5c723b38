// The console sink: line-printer carriage control mapped onto a terminal.
//
// Model: the control character of a record acts before the record's text is shown, and
// the line the text lands on stays open until a later record (or finish()) ends it, so
// that the output never begins with a stray empty line and '+' can overprint the last
// line. With an open line:
//   ' '  "\n" then the text           '0'  "\n\n" then the text
//   '1'  "\n\f" then the text         '+'  "\r" then the text
// With no line open (start of the run, after finish()) the "\n" that would end the open
// line is left out: ' ' shows the text, '0' writes one empty line first, '1' a form feed,
// '+' the text. Any other character in column 1 acts as ' '. An empty record acts as a
// record holding only ' ': it ends the open line and opens an empty one.

#include <cerrno>
#include <cstdio>
#include <string>

#include "records/writer.hpp"

namespace gridex {

void ConsoleSink::put(std::string_view record) {
  if (failed()) return;
  if (out_ == nullptr) {
    set_failed();
    return;
  }
  const char control = record.empty() ? ' ' : record.front();
  const std::string_view text = record.empty() ? record : record.substr(1);

  std::string out;
  out.reserve(text.size() + 4);
  switch (control) {
    case '0':
      if (line_open_) out += '\n';
      out += '\n';
      break;
    case '1':
      if (line_open_) out += '\n';
      out += '\f';
      break;
    case '+':
      if (line_open_) out += '\r';
      break;
    default:
      if (line_open_) out += '\n';
      break;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (utf8_ && byte == 219) {
      out += "\xE2\x96\x88";  // U+2588 FULL BLOCK
    } else if (utf8_ && byte == 220) {
      out += "\xE2\x96\x84";  // U+2584 LOWER HALF BLOCK
    } else if (utf8_ && byte == 223) {
      out += "\xE2\x96\x80";  // U+2580 UPPER HALF BLOCK
    } else {
      out += c;
    }
  }
  line_open_ = true;
  errno = 0;
  if (std::fwrite(out.data(), 1, out.size(), out_) != out.size() || std::ferror(out_) != 0) {
    set_failed(errno);
  }
}

void ConsoleSink::finish() {
  if (!line_open_) return;
  line_open_ = false;
  if (failed() || out_ == nullptr) return;
  errno = 0;
  if (std::fputc('\n', out_) == EOF || std::fflush(out_) != 0) set_failed(errno);
}

}  // namespace gridex
