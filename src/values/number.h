// Numbers are single precision. An index or bound is the number rounded to the
// nearest integer, ties to even; one that does not fit 16 bits is a numeric fault.
#pragma once

#include <cstdint>
#include <optional>

namespace qv {

using Number = float;

// Empty when the rounded value lies outside a signed 16-bit integer.
std::optional<std::int16_t> roundToIndex(Number value);

// Rounds a value read at higher precision into a number; values beyond the
// single-precision range become the largest finite one of that sign.
Number toNumber(double value);

}  // namespace qv
