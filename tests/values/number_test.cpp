/*
 * Checks roundToIndex twice: against a table of chosen values, then in a sweep past both ends of
 * the 16-bit range, where std::nearbyint supplies the expected answer. Both passes expect an empty
 * result when the rounded value, not the input, falls outside -32768 to 32767.
 */
#include "values/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace qv {
namespace {

TEST(ValuesNumber, RoundToIndexTiesToEvenAndStaysWithin16Bits) {
  const struct {
    Number value;
    std::optional<int> index;
  } cases[] = {
      {0.5f, 0},
      {1.5f, 2},
      {2.5f, 2},
      {-0.5f, 0},
      {-1.5f, -2},
      {-2.5f, -2},
      {-2.6f, -3},
      {2.4f, 2},
      {2.6f, 3},
      {32767.0f, 32767},
      {32767.5f, std::nullopt},  // rounds to 32768
      {-32768.0f, -32768},
      {-32768.5f, -32768},
      {-32769.0f, std::nullopt},
      {40000.0f, std::nullopt},
      {std::numeric_limits<Number>::infinity(), std::nullopt},
      {std::nanf(""), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::int16_t> got = roundToIndex(c.value);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, c.index) << c.value;
  }
  // Every half and its neighbours either side, against the library's own rounding.
  for (int i = -33000; i <= 33000; ++i) {
    for (const float half : {-0.5f, 0.0f, 0.5f}) {
      // A float holds halves exactly at this size, so this is a true tie: 2.5 goes to 2, while its
      // neighbour just above goes to 3.
      const float at = static_cast<float>(i) + half;
      for (const float value : {std::nextafter(at, -1e9f), at, std::nextafter(at, 1e9f)}) {
        // Ties go to even here because the default rounding mode is in force.
        const double rounded = std::nearbyint(static_cast<double>(value));
        const std::optional<int> expected = rounded < -32768.0 || rounded > 32767.0
                                                ? std::nullopt
                                                : std::optional<int>(static_cast<int>(rounded));
        const std::optional<std::int16_t> got = roundToIndex(value);
        ASSERT_EQ(got ? std::optional<int>(*got) : std::nullopt, expected) << value;
      }
    }
  }
}

}  // namespace
}  // namespace qv
