/*
 * Turns doubles into display text through fmt, with non-finite values handled apart where the
 * wording needs it.
 */
#include "index/text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace gridex::index {

std::string fixed(double v, int decimals, std::string_view non_finite) {
  if (!std::isfinite(v)) {
    if (!non_finite.empty()) return std::string(non_finite);
    return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  }
  std::string s = std::fabs(v) < 1e15 ? fmt::format("{:.{}f}", v, decimals)
                                      : fmt::format("{:.{}e}", v, decimals);
  // With 3 decimals -0.0004 formats as "-0.000": nothing but sign, zeros and point, so the sign
  // goes.
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string num(double v) {
  return fmt::format("{:.7g}", v);
}

std::string odds_text(double e) {
  // NaN fails e > 0 and so reads as even odds, like minus infinity.
  if (!std::isfinite(e)) return e > 0 ? "never" : "as often as not";
  if (e <= 0.3) return "as often as not";
  if (e < 3) return "about once in " + fmt::format("{:.0f}", std::pow(10.0, e)) + " trials";
  return "about once in 10^" + fmt::format("{:.0f}", e) + " trials";
}

}  // namespace gridex::index
