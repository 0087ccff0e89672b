#include "values/decimal.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

Digits significantDigits(double magnitude, int keep) {
  if (magnitude == 0.0) return Digits{std::string(1, '0'), 0};
  // %.17e gives exactly 18 significant digits, rounded to nearest.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17e", magnitude);
  std::string digits;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  }
  int exponent = std::atoi(p + 1) + 1;

  // Half up on the first dropped digit.
  const bool roundUp = digits[keep] >= '5';
  digits.resize(keep);
  if (roundUp) {
    int i = keep - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
      // Every digit carried: the magnitude became the next power of ten.
      digits.assign(1, '1');
      ++exponent;
    } else {
      ++digits[i];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return Digits{digits, exponent};
}

}  // namespace qv
