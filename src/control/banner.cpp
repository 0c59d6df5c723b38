// COMPRESS and VIN.
#include "control/banner.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace gridex {

namespace {

// Code page 437 block characters.
constexpr char kFull = '\xDB';   // 219 full block
constexpr char kLower = '\xDC';  // 220 lower half block
constexpr char kUpper = '\xDF';  // 223 upper half block

constexpr std::size_t kPictureWidth = 59;

// The five picture records of the title block, drawn with '#' full block, '^' upper half and
// '_' lower half on a blank background; turned into code page 437 when written.
constexpr std::array<std::string_view, 5> kPicture = {
    "  _######_  #######_  ######  ######_   #######  ##    ##  ",
    "  ##     ^  ##    ##    ##    ##   ^#_  ##        ^#__#^   ",
    "  ##  ____  #######^    ##    ##    ##  #####       ##     ",
    "  ##    ##  ##   ^#_    ##    ##   _#^  ##        _#^^#_   ",
    "  ^######^  ##    ##  ######  ######^   #######  ##    ##  ",
};
static_assert(std::all_of(kPicture.begin(), kPicture.end(),
                          [](std::string_view s) { return s.size() == kPictureWidth; }));

std::string to_cp437(std::string_view picture) {
  std::string out(picture);
  for (char& c : out) {
    if (c == '#')
      c = kFull;
    else if (c == '^')
      c = kUpper;
    else if (c == '_')
      c = kLower;
  }
  return out;
}

// ' ', 10X, 30('▄▀')
std::string band() {
  std::string rec(11, ' ');
  for (int i = 0; i < 30; ++i) {
    rec += kLower;
    rec += kUpper;
  }
  return rec;
}

bool holds_utf8(std::string_view value) {
  std::string low(value);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low.find("utf-8") != std::string::npos || low.find("utf8") != std::string::npos;
}

}  // namespace

void COMPRESS(std::string& name) {
  const std::size_t length = name.size();
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  name.resize(length, ' ');
}

void VIN(RecordSink& console, std::string_view name) {
  const std::string margin(10, ' ');  // 10X
  console.put(band());
  console.put("");
  console.put("");
  for (const std::string_view line : kPicture) {
    console.put(margin + to_cp437(line));
  }
  const std::string blank_line = margin + std::string(kPictureWidth, ' ');
  console.put(blank_line);
  console.put(blank_line);
  console.put("");  // 10X alone: an empty record
  std::string named = margin + "       problem name: ";
  std::string name40(name.substr(0, 40));
  name40.insert(0, 40 - name40.size(), ' ');  // A40 right-justifies a shorter item
  console.put(named + name40);
  console.put("");
  console.put(band());
}

bool console_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && *value != '\0') return holds_utf8(value);
  }
  return false;
}

bool console_is_utf8_from_environment() {
  return console_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace gridex
