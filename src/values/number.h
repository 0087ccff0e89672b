// Numbers are single precision. An index or bound is the number rounded to the
// nearest integer, ties to even; one that does not fit 16 bits is a numeric fault.
#pragma once

#include <cstdint>
#include <optional>

namespace qv {

using Number = float;

// Empty when the rounded value lies outside a signed 16-bit integer. To nearest, ties to
// even, by hand: the library's rounding saves and restores the floating-point state on
// every call, and an index is rounded on every table access; inline, so the result need
// not go through memory on the way out.
inline std::optional<std::int16_t> roundToIndex(Number value) {
  const double v = value;
  if (!(v >= -32768.5 && v <= 32767.5)) return std::nullopt;  // NaN too
  long whole = static_cast<long>(v);                          // toward zero, exact in this range
  const double fraction = v - static_cast<double>(whole);
  const bool odd = (whole & 1) != 0;
  if (fraction > 0.5 || (fraction == 0.5 && odd)) ++whole;
  if (fraction < -0.5 || (fraction == -0.5 && odd)) --whole;
  if (whole < -32768 || whole > 32767) return std::nullopt;
  return static_cast<std::int16_t>(whole);
}

// Rounds a value read at higher precision into a number; values beyond the
// single-precision range become the largest finite one of that sign.
Number toNumber(double value);

}  // namespace qv
