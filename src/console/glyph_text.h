// Text between the pad's one-byte codes and UTF-8, by the glyph table both ways: a note
// as the page shows it, and the page's codes again from what a shell hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The UTF-8 bytes of one code point of the glyph table.
std::string utf8Of(char32_t codePoint);

// Every code as its glyph, control codes included, so a note is always one line.
std::string utf8OfCodes(std::string_view codes);

// UTF-8 as codes. `refusedAt` is the 1-based position of the first character the table
// has no code for (or of a byte that is no UTF-8), 0 when every one has a code.
struct CodedText {
  std::string codes;
  std::size_t refusedAt = 0;
  char32_t refused = 0;  // that character; 0xFFFD for bytes that are no UTF-8
  bool lineEnd = false;  // it is a CR or an LF
};
CodedText codesOfUtf8(std::string_view utf8);

// The code of the small letter where the code's glyph is a capital the table also holds
// in small: the letters that have both cases, so a search can ignore the case.
std::uint8_t smallLetterOf(std::uint8_t code) noexcept;

}  // namespace qv
