#pragma once
// The program's arithmetic policy, in one place.
//
// REAL is float and INTEGER is std::int32_t. A formula is evaluated in double and rounded to
// float where its result is stored in a REAL variable (rf); where the program works in REAL
// arithmetic (the final indexing sums, the running sums of the refinement) it computes in
// float and rounds after every term. Maths functions are the single-precision ones: a float
// argument, a float result. "int" is truncation toward zero (itrunc), saturated at the
// INTEGER range so that no conversion is ever undefined; inside that range it is exact.
//
// Build flags keep -ffp-contract=off: no fused multiply-add may change a rounding.

#include <cmath>
#include <cstdint>
#include <limits>

namespace gridex {

using REAL = float;
using INTEGER = std::int32_t;

/// Widen a REAL for a double-precision intermediate.
constexpr double dbl(float x) noexcept {
  return static_cast<double>(x);
}

/// Round a double intermediate to the REAL it is stored in.
constexpr float rf(double x) noexcept {
  return static_cast<float>(x);
}

/// int(): truncation toward zero, saturated to the INTEGER range; NaN gives 0.
constexpr std::int32_t itrunc(double x) noexcept {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// Single-precision maths: the argument is rounded to float first.
inline float fsin(double x) noexcept {
  return std::sin(rf(x));
}
inline float fcos(double x) noexcept {
  return std::cos(rf(x));
}
inline float ftan(double x) noexcept {
  return std::tan(rf(x));
}
inline float fasin(double x) noexcept {
  return std::asin(rf(x));
}
inline float fatan(double x) noexcept {
  return std::atan(rf(x));
}
inline float fsqrt(double x) noexcept {
  return std::sqrt(rf(x));
}

}  // namespace gridex
