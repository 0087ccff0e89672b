#include "files/file_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "values/failure.h"

namespace qv {
namespace {

struct FormatCase {
  double value;
  const char* written;
};

TEST(FilesNumberFormat, WritesEachValueAsTabled) {
  const FormatCase cases[] = {
      {8, "8"},
      {-8, "-8"},
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {2.5, "2.5"},
      {0.5, ".5"},
      {-0.5, "-.5"},
      {0.001, ".001"},
      {140737488355328.0, "140737488355328"},  // 15 digits, exact in single precision
      {1e15, "1E+15"},
      {1.5e-15, "1.5E-15"},
      {-1.5e-15, "-1.5E-15"},
      {1e-15, ".000000000000001"},  // exactly 15 places after the point
      {1234567890123456.0, "1.23456789012346E+15"},
      {999999999999999.5, "1E+15"},  // the sixteenth digit carries into a new one
      {static_cast<double>(0.1f), ".100000001490116"},
      {static_cast<double>(std::numeric_limits<float>::max()), "3.40282346638529E+38"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(formatFileNumber(c.value), c.written) << c.value;
  }
}

TEST(FilesNumberFormat, RefusesValuesThatAreNotFinite) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double value : values) {
    try {
      formatFileNumber(value);
      ADD_FAILURE() << value << " was formatted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.number, kErrOverflow);
    }
  }
}

struct TokenCase {
  const char* token;
  double value;
};

TEST(FilesNumberToken, ConvertsEachTokenAsTabled) {
  const double huge = std::ldexp(1.0, 127);
  const TokenCase cases[] = {
      {"8", 8},
      {"-8", -8},
      {"+2.5", 2.5},
      {".5", 0.5},
      {"1.2.3", 1.2},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"&H10", 16},
      {"&h10", 16},
      {"&H10000", 0},
      {"&HFFFF", -1},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&B101", 5},
      {"&O17", 15},
      {"&q17", 15},
      {"&17", 15},  // no base letter: octal, and the 1 is a digit
      {"&19", 1},   // 9 is no octal digit
      {"&HFFz", 255},
      {"&", 0},
      {"&H", 0},
      {"1.5D3", 1500},
      {"1.5d-3", 0.0015},
      {"25e-1", 2.5},
      {"2E", 2},
      {"2E+", 2},
      {"0E5", 0},
      {"0000000000000000000001", 1},  // leading zeros are not significant digits
      {"12345678901234567890123", 1.2345678901234567e22},
      {".0000000000000000000012345", 1.2345e-21},
      {"1E4932", huge},
      {"-1E5000", -huge},
      {"1E99999", huge},  // the exponent is held at 9999
      {"9E4931", std::numeric_limits<double>::max()},
      {"1E-4934", 0},
  };
  for (const TokenCase& c : cases) {
    EXPECT_DOUBLE_EQ(convertNumberToken(c.token), c.value) << c.token;
  }
}

// Exactly, down where neighbouring doubles are a few units apart and near enough
// would pass for zero.
TEST(FilesNumberToken, TheSmallestValuesAreReadExactly) {
  const TokenCase cases[] = {
      {"4.9E-324", 4.9e-324},
      {"1E-310", 1e-310},
      {"-2.2250738585072009E-308", -2.2250738585072009e-308},
      {"2.2250738585072014E-308", 2.2250738585072014e-308},
      {"2E-324", 0},  // below half the smallest
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(convertNumberToken(c.token), c.value) << c.token;
    EXPECT_EQ(formatFileNumber(convertNumberToken(formatFileNumber(c.value))),
              formatFileNumber(c.value))
        << c.token;
  }
}

}  // namespace
}  // namespace qv
