// UTF-8 and the pad's codes, by the glyph table both ways.
#include "console/glyph_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(GlyphText, EveryCodeComesBackFromItsGlyph) {
  for (int code = 1; code < 256; ++code) {
    const std::string one(1, static_cast<char>(code));
    const CodedText back = codesOfUtf8(utf8OfCodes(one));
    EXPECT_EQ(back.refusedAt, 0u) << code;
    EXPECT_EQ(back.codes, one) << code;
  }
  // Code 0 shows as a blank, and a blank is code 32.
  EXPECT_EQ(codesOfUtf8(utf8OfCodes(std::string(1, '\0'))).codes, " ");
  EXPECT_EQ(utf8OfCodes("\x0D\x0A"), "\xE2\x99\xAA\xE2\x97\x99");  // ♪◙: one line
}

TEST(GlyphText, WhatHasNoCodeIsRefusedWithItsPosition) {
  const struct {
    std::string utf8;
    std::size_t at;
    char32_t refused;
    bool lineEnd;
  } cases[] = {
      {"abc", 0, 0, false},
      {"a\xE2\x82\xAC", 2, U'\u20AC', false},  // €
      {"ab\n", 3, U'\n', true},
      {"\r", 1, U'\r', true},
      {"\t", 1, U'\t', false},
      {"a\xC3", 2, 0xFFFD, false},         // cut short
      {"\xC0\xAF", 1, 0xFFFD, false},      // overlong
      {"\xED\xA0\x80", 1, 0xFFFD, false},  // a surrogate
      {"\xF0\x9F\x98\x80", 1, U'\U0001F600', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const CodedText coded = codesOfUtf8(c.utf8);
    EXPECT_EQ(coded.refusedAt, c.at);
    if (c.at == 0) {
      EXPECT_EQ(coded.codes, c.utf8);
      continue;
    }
    EXPECT_EQ(coded.refused, c.refused);
    EXPECT_EQ(coded.lineEnd, c.lineEnd);
    EXPECT_EQ(coded.codes, "");
  }
}

TEST(GlyphText, SmallLettersOfTheCapitalsTheTableHoldsInBothCases) {
  const struct {
    unsigned char capital, small;
  } pairs[] = {{'A', 'a'},   {'Z', 'z'},   {0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},
               {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}, {0xE4, 0xE5}, {0xE8, 0xED}};
  for (const auto& p : pairs) {
    EXPECT_EQ(smallLetterOf(p.capital), p.small) << int(p.capital);
    EXPECT_EQ(smallLetterOf(p.small), p.small) << int(p.small);
  }
  // No small letter in the table (Γ, Θ, Ω; ß is small): the code stays itself.
  for (const unsigned char code : {0xE2, 0xE9, 0xEA, 0xE1, 0x31}) {
    EXPECT_EQ(smallLetterOf(code), code) << int(code);
  }
}

}  // namespace
}  // namespace qv
