#include "values/number.h"

#include <cmath>
#include <limits>

namespace qv {

// To nearest, ties to even, by hand: the library's rounding saves and restores the
// floating-point state on every call, and an index is rounded on every table access.
std::optional<std::int16_t> roundToIndex(Number value) {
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

Number toNumber(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return 0.0f;
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace qv
