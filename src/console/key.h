// A key as the pad sees it: a character code, or code 0 with a PC scan code.
#pragma once

#include <cstdint>

#include "values/inline_text.h"

namespace qv {

struct Key {
  std::uint8_t code = 0;  // 1..255 for a character key
  std::uint8_t scan = 0;  // scan code when code is 0
  friend bool operator==(const Key&, const Key&) = default;
};

// Scan codes of the keys without a character.
enum ScanCode : std::uint8_t {
  kScanAltEsc = 1,
  kScanCtrlSpace = 3,  // Ctrl+Space and Ctrl+@, which send NUL
  kScanAltBackspace = 14,
  kScanAltEnter = 28,
  kScanF1 = 59,
  kScanF2 = 60,
  kScanF3 = 61,
  kScanF4 = 62,
  kScanF5 = 63,
  kScanF6 = 64,
  kScanF7 = 65,
  kScanF8 = 66,
  kScanF9 = 67,
  kScanF10 = 68,
  kScanHome = 71,
  kScanUp = 72,
  kScanPageUp = 73,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanPageDown = 81,
  kScanInsert = 82,
  kScanDelete = 83,
  kScanCtrlLeft = 115,
  kScanCtrlRight = 116,
  kScanF11 = 133,
  kScanF12 = 134,
  kScanCtrlDelete = 147,
  kScanAltLeft = 155,
  kScanAltRight = 157,
  kScanAltDelete = 163,
  kScanAltTab = 165,
};

// The control keys the pad itself acts on.
inline constexpr std::uint8_t kBackspace = 8;
// Ctrl+\: the pad's Ctrl+Break, as a byte and as the terminal's interrupt character.
inline constexpr std::uint8_t kBreakByte = 28;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEsc = 27;

inline constexpr Key characterKey(std::uint8_t code) {
  return Key{code, 0};
}
inline constexpr Key scanKey(std::uint8_t scan) {
  return Key{0, scan};
}

// A character typed that no key code stands for (one code page 437 lacks, or the glyph
// of a control code): the page ignores it, and typing counts it as not stored.
inline constexpr Key kUncodedKey{0, 0};

// A key as the key loop reads it: its character code, or code 0 and then the scan code.
using KeyText = InlineText<2>;

}  // namespace qv
