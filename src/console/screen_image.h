// The 80 by 25 cells the pad draws on, as a backend shows them.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr std::uint8_t kNormalAttribute = 7;

struct Cell {
  std::uint8_t code = 32;
  std::uint8_t attribute = kNormalAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct ScreenImage {
  // cells[row - 1][column - 1]
  std::array<std::array<Cell, kColumns>, kRows> cells{};
  int cursorRow = 1;  // where the display shows the cursor, 1-based
  int cursorColumn = 1;
  bool cursorVisible = false;
};

}  // namespace qv
