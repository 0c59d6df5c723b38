#pragma once
// Numbers as the front end writes them: one home for the formatting of every renderer and
// message (fmt, independent of the locale).

#include <string>
#include <string_view>

namespace gridex::index {

/// v with `decimals` decimals; a value that rounds to zero prints unsigned (no "-0.000");
/// magnitudes of 1e15 and more in exponent form; NaN and ±inf as `non_finite` when given,
/// else "nan", "inf", "-inf".
std::string fixed(double v, int decimals, std::string_view non_finite = {});

/// A number in a message: at most 7 significant digits, as given ("0.0001", "1e+20").
std::string num(double v);

}  // namespace gridex::index
