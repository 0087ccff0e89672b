/*
 * Turns a magnitude into at most `keep` decimal digits and an exponent, read as 0.digits times ten
 * to that exponent.
 */
#include "frame/decimal.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

// Needs a finite magnitude, as the scan below stops only at the 'e', and `keep` from 1 to 18.
Digits significantDigits(double magnitude, int keep) {
  Digits out;
  if (magnitude == 0.0) {
    out.digits = "0";
    return out;
  }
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
    // All nines: 9.996 kept to 3 turns 999 into 000, then 100 with exponent 2, and finally digits
    // "1".
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    } else {
      ++digits[i];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  out.digits = digits;
  out.exponent = exponent;
  return out;
}

}  // namespace qv
