// How the 80 by 25 screen is shown on a terminal of another size. Most
// terminal windows open at 24 rows, so one row has to go; the bottom row
// carries the reports and the row above it is used only by a long note.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "console/screen_image.h"

namespace qv {

// The smallest terminal the page is shown on.
inline constexpr int kLeastRows = kRows - 1;
inline constexpr int kLeastColumns = kColumns;

struct ShownScreen {
  // 0 when the terminal is too small for the page; at most kRows.
  int rowCount = 0;
  // screenRows[r - 1]: the screen row that terminal row r shows.
  std::array<int, kRows> screenRows{};
  // The terminal row the cursor is on, or 0 when its row is not shown.
  int cursorRow = 0;
};

ShownScreen fitScreen(const ScreenImage& image, int terminalRows, int terminalColumns);

// The lines shown in place of the page on a terminal too small for it: one
// line when it fits the width, else two.
std::vector<std::wstring> sizeNotice(int terminalRows, int terminalColumns, bool unicode);

}  // namespace qv
