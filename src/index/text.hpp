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

/// An evidence (log10 of the odds against chance) in words: "about once in 10^14 trials",
/// "about once in 40 trials", or, at no more than even odds, "as often as not".
std::string odds_text(double log10_odds);

/// A number in a message: at most 7 significant digits, as given ("0.0001", "1e+20").
std::string num(double v);

}  // namespace gridex::index
