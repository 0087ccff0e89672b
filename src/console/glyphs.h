// How each of the 256 character codes looks on a terminal: its code page 437
// glyph, and what stands in for it where the terminal cannot show Unicode.
#pragma once

#include <cstdint>
#include <optional>

namespace qv {

struct Glyph {
  char32_t codePoint;  // the glyph in Unicode
  char standIn;        // printable ASCII look-alike for a terminal without UTF-8
  char lineKey;        // alternate-charset key ('q' for a horizontal line), 0 when none
};

const Glyph& glyphOf(std::uint8_t code) noexcept;

// The code whose glyph is codePoint, for text typed on a Unicode keyboard.
// Blank (U+0020) gives 32, not code 0, which merely shows as a blank too.
std::optional<std::uint8_t> codeOfCodePoint(char32_t codePoint) noexcept;

}  // namespace qv
