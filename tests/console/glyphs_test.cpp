#include "console/glyphs.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

namespace qv {
namespace {

TEST(GlyphTable, KnownGlyphs) {
  struct Case {
    std::uint8_t code;
    char32_t codePoint;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x09, U'\u25CB'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
      {0x41, U'A'},      {0x7F, U'\u2302'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
      {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE9, U'\u0398'},
      {0xFB, U'\u221A'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyphOf(c.code).codePoint, c.codePoint) << "code " << int{c.code};
  }
}

// 256 codes with 255 distinct code points leave room for exactly one repeat, and the second check
// pins it to the blank.
TEST(GlyphTable, OnlyCodeZeroRepeatsAGlyph) {
  std::map<char32_t, std::set<int>> codesOf;
  // The counter is an int because a std::uint8_t stays below 256 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    codesOf[glyphOf(static_cast<std::uint8_t>(code)).codePoint].insert(code);
  }
  EXPECT_EQ(codesOf.size(), 255u);
  EXPECT_EQ(codesOf[U' '], (std::set<int>{0, 32}));
}

TEST(GlyphTable, ReverseFindsEveryCode) {
  // Starts at 1, since code 0 shares the blank with 32 and the lookup of a blank can give back
  // just one of them.
  for (int code = 1; code < 256; ++code) {
    const char32_t codePoint = glyphOf(static_cast<std::uint8_t>(code)).codePoint;
    EXPECT_EQ(codeOfCodePoint(codePoint), code) << "code " << code;
  }
  EXPECT_EQ(codeOfCodePoint(U' '), 32);
  EXPECT_EQ(codeOfCodePoint(U'\u00E9'), 130);
  EXPECT_EQ(codeOfCodePoint(U'\u20AC'), std::nullopt);  // the euro sign is not in the set
  EXPECT_EQ(codeOfCodePoint(U'\u0100'), std::nullopt);
}

TEST(GlyphTable, StandInsArePrintableAscii) {
  const std::string_view lineKeys = "`afgjklmnqtuvwxyz{}~+,-.0";
  for (int code = 0; code < 256; ++code) {
    const Glyph& glyph = glyphOf(static_cast<std::uint8_t>(code));
    EXPECT_GE(glyph.standIn, 0x20) << "code " << code;
    EXPECT_LE(glyph.standIn, 0x7E) << "code " << code;
    if (code >= 0x20 && code <= 0x7E) {
      EXPECT_EQ(glyph.standIn, code);
    }
    // A line key of 0 means none, which is allowed outside the box-drawing codes.
    if (glyph.lineKey != 0) {
      EXPECT_NE(lineKeys.find(glyph.lineKey), std::string_view::npos) << "code " << code;
    }
    // Every box-drawing code has a line in the alternate charset.
    if (code >= 0xB3 && code <= 0xDA) {
      EXPECT_NE(glyph.lineKey, 0) << "code " << code;
    }
  }
  EXPECT_EQ(glyphOf(0xC4).standIn, '-');
  EXPECT_EQ(glyphOf(0xC4).lineKey, 'q');
  EXPECT_EQ(glyphOf(0xB3).standIn, '|');
  EXPECT_EQ(glyphOf(0xDA).standIn, '+');
}

}  // namespace
}  // namespace qv
