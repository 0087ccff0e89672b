#include "console/locale_glyphs.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "console/glyph_text.h"
#include "console/glyphs.h"

namespace qv {
namespace {

// The glyph in the locale's bytes, or empty when its character set lacks it.
std::string converted(iconv_t converter, const std::string& utf8) {
  std::string in = utf8;
  char out[16];
  char* inAt = in.data();
  std::size_t inLeft = in.size();
  char* outAt = out;
  std::size_t outLeft = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1)) {
    return {};
  }
  // A stateful set may need its shift undone at the end.
  if (iconv(converter, nullptr, nullptr, &outAt, &outLeft) == static_cast<std::size_t>(-1)) {
    return {};
  }
  return std::string(out, static_cast<std::size_t>(outAt - out));
}

// The one wide character those bytes make, when they make exactly one a cell wide.
std::optional<wchar_t> oneCell(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t used = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
  if (used != bytes.size() || wcwidth(wide) != 1) return std::nullopt;
  return wide;
}

}  // namespace

std::array<std::optional<wchar_t>, 256> localeGlyphs() {
  std::array<std::optional<wchar_t>, 256> glyphs{};
  const iconv_t converter = iconv_open(nl_langinfo(CODESET), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return glyphs;
  for (int code = 0; code < 256; ++code) {
    const char32_t codePoint = glyphOf(static_cast<std::uint8_t>(code)).codePoint;
    glyphs[code] = oneCell(converted(converter, utf8Of(codePoint)));
  }
  iconv_close(converter);
  return glyphs;
}

}  // namespace qv
