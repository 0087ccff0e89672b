/*
 * Narrows a double to single precision so that the result is always finite: NaN becomes 0, and
 * infinities clamp too.
 */
#include "values/number.h"

#include <cmath>
#include <limits>

namespace qv {

Number toNumber(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return 0.0f;
  if (value > kMax) return std::numeric_limits<float>::max();
  if (value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

}  // namespace qv
