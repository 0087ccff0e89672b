// The console number format: a sign position, up to 7 significant digits, one
// trailing blank.
#pragma once

#include <string>

#include "values/number.h"

namespace qv {

// value must be finite.
std::string formatConsoleNumber(Number value);

}  // namespace qv
