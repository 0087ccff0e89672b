/*
 * Picks a whole, decimal-point or exponent form from the digit count k and the exponent e, the
 * value being 0.digits times ten to the e.
 */
#include "console/number_format.h"

#include <cmath>

#include "values/decimal.h"

namespace qv {

// Built by appending only: g++ 12 at -O3 warns falsely on "literal" + string.
std::string formatConsoleNumber(Number value) {
  // Minus zero gets a blank, not a sign.
  std::string text(1, std::signbit(value) && value != 0.0f ? '-' : ' ');
  const Digits d = significantDigits(std::fabs(static_cast<double>(value)), 7);
  const int k = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (d.digits == "0") {
    text.push_back('0');
  } else if (e >= k && e <= 7) {
    // Digits 12 with e = 3 give 120.
    text.append(d.digits).append(static_cast<std::size_t>(e - k), '0');
  } else if (k - e >= 1 && k - e <= 7) {
    // Digits 5 with e = -1 give .05, with no zero before the point.
    if (e >= 1) {
      text.append(d.digits, 0, static_cast<std::size_t>(e)).push_back('.');
      text.append(d.digits, static_cast<std::size_t>(e));
    } else {
      text.push_back('.');
      text.append(static_cast<std::size_t>(-e), '0').append(d.digits);
    }
  } else {
    // Digits 12 with e = 9 give 1.2E+8: moving the point behind the first digit lowers the
    // exponent by one.
    text.push_back(d.digits[0]);
    if (k > 1) text.append(1, '.').append(d.digits, 1);
    text.append(e > 7 ? "E+" : "E-").append(std::to_string(e > 7 ? e - 1 : 1 - e));
  }
  text.push_back(' ');
  return text;
}

}  // namespace qv
