// Numbers in files: the format they are written in and how a token read back becomes
// a value. Both are pure, so they can be checked by table and fuzzed.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Takes any double, so a value held at higher precision formats the same way; the pad
// itself only writes Numbers. Raises 6 for an infinite or not-a-number value.
std::string formatFileNumber(double value);

// Never fails and never yields a value that is not finite; the caller rounds it into a
// Number.
double convertNumberToken(std::string_view token);

}  // namespace qv
