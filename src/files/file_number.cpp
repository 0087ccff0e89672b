#include "files/file_number.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "values/decimal.h"
#include "values/failure.h"

namespace qv {

std::string formatFileNumber(double value) {
  if (!std::isfinite(value)) raiseError(kErrOverflow);
  if (value == 0.0) return "0";
  const Digits parts = significantDigits(std::fabs(value), 15);
  const std::string& digits = parts.digits;
  const int d = static_cast<int>(digits.size());
  const int e = parts.exponent;

  std::string out = value < 0 ? "-" : "";
  if (d <= e && e <= 15) {
    out += digits;
    out.append(static_cast<std::size_t>(e - d), '0');
  } else if (e < d && d - e <= 15) {
    if (e >= 1) {
      out += digits.substr(0, static_cast<std::size_t>(e));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(e));
    } else {
      out += '.';
      out.append(static_cast<std::size_t>(-e), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (d > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int power = e - 1;
    out += power < 0 ? "E-" : "E+";
    out += std::to_string(power < 0 ? -power : power);
  }
  return out;
}

namespace {

constexpr int kKeptDigits = 18;
constexpr int kExponentCap = 9999;
// Magnitudes of 10^4932 and more read as 2^127; below 10^-4933 they read as 0.
constexpr int kHugeExponent = 4933;
constexpr int kTinyExponent = -4933;

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = asciiUpper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

double convertBased(std::string_view token) {
  // Any character other than B, H, O or Q is already the first octal digit.
  unsigned base = 8;
  std::size_t i = 1;
  if (i < token.size()) {
    const char letter = asciiUpper(token[i]);
    if (letter == 'B' || letter == 'H' || letter == 'O' || letter == 'Q') ++i;
    if (letter == 'B') base = 2;
    if (letter == 'H') base = 16;
  }
  std::uint32_t value = 0;
  bool anyDigit = false;
  for (; i < token.size(); ++i) {
    const unsigned digit = static_cast<unsigned>(digitValue(token[i]));
    if (digit >= base) break;
    anyDigit = true;
    value = value * base + digit;
    if (value > 0xFFFF) return 0.0;
  }
  if (!anyDigit) return 0.0;
  return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
}

}  // namespace

double convertNumberToken(std::string_view token) {
  if (!token.empty() && token[0] == '&') return convertBased(token);

  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';

  // The value is 0.kept times ten to the power magnitude.
  std::string kept;
  int magnitude = 0;
  bool anyDigit = false;
  bool sawPoint = false;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '.' && !sawPoint) {
      sawPoint = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    anyDigit = true;
    if (kept.empty() && c == '0') {
      if (sawPoint) --magnitude;
      continue;
    }
    if (static_cast<int>(kept.size()) < kKeptDigits) kept += c;
    if (!sawPoint) ++magnitude;
  }
  if (!anyDigit || kept.empty()) return 0.0;

  int exponent = 0;
  if (i < token.size() &&
      (token[i] == 'E' || token[i] == 'e' || token[i] == 'D' || token[i] == 'd')) {
    ++i;
    bool exponentNegative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      exponentNegative = token[i++] == '-';
    }
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      exponent = std::min(exponent * 10 + (token[i] - '0'), kExponentCap);
    }
    if (exponentNegative) exponent = -exponent;
  }
  magnitude += exponent;

  const double sign = negative ? -1.0 : 1.0;
  if (magnitude >= kHugeExponent) return sign * std::ldexp(1.0, 127);
  if (magnitude <= kTinyExponent) return 0.0;

  // The kept digits as a whole number times a power of ten: no decimal point, so the
  // locale's has no say, and strtod rounds correctly.
  const std::string text = kept + "e" + std::to_string(magnitude - static_cast<int>(kept.size()));
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  // Past the largest double is the largest; below the smallest, strtod gives the
  // subnormal or zero it rounds to, and that stands.
  if (errno == ERANGE && std::isinf(value)) value = std::numeric_limits<double>::max();
  return sign * value;
}

}  // namespace qv
