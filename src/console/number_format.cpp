#include "console/number_format.h"

#include <cmath>

#include "frame/decimal.h"

namespace qv {

std::string formatConsoleNumber(Number value) {
  std::string text = std::signbit(value) && value != 0.0f ? "-" : " ";
  const Digits d = significantDigits(std::fabs(static_cast<double>(value)), 7);
  const int k = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (d.digits == "0") {
    text += "0";
  } else if (e >= k && e <= 7) {
    text += d.digits + std::string(e - k, '0');
  } else if (k - e >= 1 && k - e <= 7) {
    if (e >= 1) {
      text += d.digits.substr(0, e) + "." + d.digits.substr(e);
    } else {
      text += "." + std::string(-e, '0') + d.digits;
    }
  } else {
    text += d.digits.substr(0, 1);
    if (k > 1) text += "." + d.digits.substr(1);
    text += e > 7 ? "E+" + std::to_string(e - 1) : "E-" + std::to_string(1 - e);
  }
  return text + " ";
}

}  // namespace qv
