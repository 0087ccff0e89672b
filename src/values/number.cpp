#include "values/number.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace qv {

std::optional<std::int16_t> roundToIndex(Number value) {
  if (!std::isfinite(value)) return std::nullopt;
  // nearbyint honours the default rounding mode: to nearest, ties to even.
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (rounded < -32768.0 || rounded > 32767.0) return std::nullopt;
  return static_cast<std::int16_t>(rounded);
}

Number toNumber(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return 0.0f;
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace qv
