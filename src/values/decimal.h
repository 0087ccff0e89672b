// Decimal digits of a magnitude, as both number formats take them: rounded to
// nearest at 18 significant digits, then half up to the number kept.
#pragma once

#include <string>

namespace qv {

struct Digits {
  std::string digits;  // 1 to `keep` digits, no trailing zeros; "0" for zero
  int exponent = 0;    // magnitude = 0.d1d2... times ten to this power
};

// magnitude must be finite and not negative.
Digits significantDigits(double magnitude, int keep);

}  // namespace qv
