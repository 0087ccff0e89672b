// The glyphs as the current locale's character set can show them: each of the
// 256 glyphs converted once, through the C library, from Unicode to that set.
#pragma once

#include <array>
#include <optional>

namespace qv {

// For each code, the wide character that shows its glyph in one cell in the
// current LC_CTYPE locale; none where the locale's character set lacks it.
std::array<std::optional<wchar_t>, 256> localeGlyphs();

}  // namespace qv
