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
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string num(double v) {
  return fmt::format("{:.7g}", v);
}

}  // namespace gridex::index
