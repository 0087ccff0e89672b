/*
 * Converts between one-byte character codes and UTF-8, with glyphOf and codeOfCodePoint as the
 * mapping in both directions. codesOfUtf8 decodes one code point at a time and gives up the whole
 * text at the first that has no code. Small letters are found through the same mapping, in a table
 * built once.
 */
#include "console/glyph_text.h"

#include <array>
#include <optional>

#include "console/glyphs.h"

namespace qv {
namespace {

// U+FFFD itself decodes to this value, so codesOfUtf8 refuses it like a malformed byte.
constexpr char32_t kNoUtf8 = 0xFFFD;

// The next code point of `in` from `at`, which moves past it; kNoUtf8 for a byte that
// starts no well-formed sequence (an overlong form, a surrogate, past U+10FFFF).
char32_t nextCodePoint(std::string_view in, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  const unsigned char first = byte(at);
  std::size_t length = 0;
  char32_t point = 0;
  // The smallest point that needs this length; a lower result is an overlong form, as C0 80 giving
  // 0.
  char32_t lowest = 0;
  if (first < 0x80) {
    ++at;
    return first;
  }
  if ((first & 0xE0) == 0xC0) {
    length = 2, point = first & 0x1F, lowest = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, point = first & 0x0F, lowest = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, point = first & 0x07, lowest = 0x10000;
  } else {
    ++at;
    return kNoUtf8;
  }
  if (at + length > in.size()) {
    // A sequence cut off by the end uses up the rest, so the caller's loop stops.
    at = in.size();
    return kNoUtf8;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      // Stops on the offending byte, not past it, as it may start the next character.
      at += i;
      return kNoUtf8;
    }
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return kNoUtf8;
  return point;
}

// The small letter of a capital: ASCII, Latin-1 and Greek capitals lie 0x20 below theirs.
char32_t smallOf(char32_t point) {
  // 0xD7 is the multiplication sign, which has no small form.
  const bool capital = (point >= U'A' && point <= U'Z') ||
                       (point >= 0xC0 && point <= 0xDE && point != 0xD7) ||
                       (point >= 0x391 && point <= 0x3A9);
  return capital ? point + 0x20 : point;
}

std::array<std::uint8_t, 256> smallLetters() {
  std::array<std::uint8_t, 256> small{};
  for (int code = 0; code < 256; ++code) {
    const char32_t point = glyphOf(static_cast<std::uint8_t>(code)).codePoint;
    const std::optional<std::uint8_t> found = codeOfCodePoint(smallOf(point));
    // A capital whose small letter has no code keeps its own, and code 0 stays 0 whatever its
    // glyph.
    small[static_cast<std::size_t>(code)] =
        found && code != 0 ? *found : static_cast<std::uint8_t>(code);
  }
  return small;
}

}  // namespace

std::string utf8Of(char32_t codePoint) {
  std::string out;
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the first byte, the low six, 0x29, into the
    // second.
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    // Every glyph lies in the basic plane.
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
  return out;
}

std::string utf8OfCodes(std::string_view codes) {
  std::string out;
  out.reserve(codes.size());
  for (const char code : codes) out += utf8Of(glyphOf(static_cast<std::uint8_t>(code)).codePoint);
  return out;
}

CodedText codesOfUtf8(std::string_view utf8) {
  CodedText coded;
  std::size_t at = 0;
  // Counts characters from 1, not bytes: after two two-byte characters a refused third gives
  // refusedAt 3.
  for (std::size_t position = 1; at < utf8.size(); ++position) {
    const char32_t point = nextCodePoint(utf8, at);
    const std::optional<std::uint8_t> code =
        point == kNoUtf8 ? std::nullopt : codeOfCodePoint(point);
    if (!code) {
      coded.refusedAt = position;
      coded.refused = point;
      coded.lineEnd = point == U'\r' || point == U'\n';
      // A refusal leaves no partial text behind.
      coded.codes.clear();
      return coded;
    }
    coded.codes.push_back(static_cast<char>(*code));
  }
  return coded;
}

std::uint8_t smallLetterOf(std::uint8_t code) noexcept {
  // Built at the first call and shared by later ones.
  static const std::array<std::uint8_t, 256> small = smallLetters();
  return small[code];
}

}  // namespace qv
