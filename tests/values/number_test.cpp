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
}

}  // namespace
}  // namespace qv
