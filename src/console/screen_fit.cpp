/*
 * Decides which screen row each terminal row shows, and words the notice for a terminal too small
 * for the page. A row count of 0 from fitScreen marks that case.
 */
#include "console/screen_fit.h"

#include <algorithm>

namespace qv {
namespace {

// A space with an attribute other than the normal one counts as content too.
bool holdsAnything(const std::array<Cell, kColumns>& row) {
  return std::any_of(row.begin(), row.end(), [](const Cell& cell) { return cell != Cell{}; });
}

}  // namespace

ShownScreen fitScreen(const ScreenImage& image, int terminalRows, int terminalColumns) {
  ShownScreen shown;
  if (terminalRows < kLeastRows || terminalColumns < kLeastColumns) return shown;
  shown.rowCount = std::min(terminalRows, kRows);
  for (int row = 1; row <= shown.rowCount; ++row) shown.screenRows[row - 1] = row;
  // On 24 rows, a bottom row with content displaces row 24; otherwise rows 1 to 24 show unchanged.
  if (shown.rowCount < kRows && holdsAnything(image.cells[kRows - 1])) {
    shown.screenRows[shown.rowCount - 1] = kRows;
  }
  // With row 24 displaced, a cursor on it gets 0, while one on row 25 moves to terminal row 24.
  if (image.cursorRow == kRows) {
    shown.cursorRow = shown.rowCount;
  } else if (image.cursorRow >= 1 && image.cursorRow <= shown.rowCount &&
             shown.screenRows[image.cursorRow - 1] == image.cursorRow) {
    shown.cursorRow = image.cursorRow;
  }
  return shown;
}

std::vector<std::wstring> sizeNotice(int terminalRows, int terminalColumns, bool unicode) {
  const std::wstring by = unicode ? L"\u00D7" : L"x";
  // What the page is shown on, not its whole height: 24 rows do.
  const std::wstring needs =
      L"quorvane needs " + std::to_wstring(kLeastColumns) + by + std::to_wstring(kLeastRows) + L";";
  const std::wstring has =
      L"this terminal is " + std::to_wstring(terminalColumns) + by + std::to_wstring(terminalRows);
  const std::wstring whole = needs + L" " + has;
  // For 70 by 20 the joined text is 44 characters and fits one line; at 40 columns it is split.
  if (static_cast<int>(whole.size()) <= terminalColumns) return {whole};
  return {needs, has};
}

}  // namespace qv
