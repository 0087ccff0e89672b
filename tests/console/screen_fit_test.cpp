/*
 * Checks which of the 25 screen rows a terminal shows and where the cursor lands, and then the
 * notice for a terminal that is too small. fitScreen gives rows only from 24 rows and 80 columns
 * up; below that it gives none, and the cursor is 0.
 */
#include "console/screen_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// The screen rows a fit shows, as "1,2,...,25".
std::string rowsOf(const ShownScreen& fit) {
  std::string text;
  for (int row = 0; row < fit.rowCount; ++row) {
    if (row > 0) text += ',';
    text += std::to_string(fit.screenRows[row]);
  }
  return text;
}

// Only the last place can differ from a plain count: (24, 25) gives 1 to 23 and then 25.
std::string rowsFromOneTo(int last, int lastShows) {
  std::string text;
  for (int row = 1; row < last; ++row) text += std::to_string(row) + ',';
  return text + std::to_string(lastShows);
}

TEST(ScreenFit, RowsAndCursorForEachSize) {
  struct Case {
    const char* what;
    int terminalRows;
    int terminalColumns;
    int markedRow;  // a screen row given one visible cell; 0 for none
    int cursorRow;
    std::string shownRows;
    int shownCursorRow;
  };
  // With 24 rows, the last place goes to row 25 if something shows on it, otherwise to row 24. A
  // cursor on the hidden row 24 becomes 0. A cursor on a blank row 25 does not bring that row in;
  // it is moved to row 24.
  const Case cases[] = {
      {"80x25 shows every row", 25, 80, 25, 25, rowsFromOneTo(25, 25), 25},
      {"larger shows the 25 rows", 50, 132, 0, 24, rowsFromOneTo(25, 25), 24},
      {"24 rows, row 25 blank: row 24 last", 24, 80, 0, 2, rowsFromOneTo(24, 24), 2},
      {"24 rows, a long note on row 24", 24, 80, 24, 24, rowsFromOneTo(24, 24), 24},
      {"24 rows, a report on row 25", 24, 80, 25, 2, rowsFromOneTo(24, 25), 2},
      {"24 rows, report hides row 24's cursor", 24, 100, 25, 24, rowsFromOneTo(24, 25), 0},
      {"24 rows, cursor on row 25 shows last", 24, 80, 0, 25, rowsFromOneTo(24, 24), 24},
      {"24 rows, cursor on row 23", 24, 80, 25, 23, rowsFromOneTo(24, 25), 23},
      {"one column short", 25, 79, 0, 1, "", 0},
      {"23 rows", 23, 80, 0, 1, "", 0},
      {"60x20", 20, 60, 25, 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenImage image;
    // Screen rows count from 1 and cells from 0.
    if (c.markedRow != 0) image.cells[c.markedRow - 1][40].code = 'E';
    image.cursorRow = c.cursorRow;
    const ShownScreen fit = fitScreen(image, c.terminalRows, c.terminalColumns);
    EXPECT_EQ(rowsOf(fit), c.shownRows);
    EXPECT_EQ(fit.cursorRow, c.shownCursorRow);
  }
}

TEST(ScreenFit, AnyChangedCellOnRow25Counts) {
  ScreenImage image;
  image.cells[kRows - 1][kColumns - 1].attribute = 0x70;  // a reversed blank shows
  EXPECT_EQ(fitScreen(image, 24, 80).screenRows[23], 25);
  // With that cell reset, row 24 returns, so the cell alone had decided.
  image.cells[kRows - 1][kColumns - 1] = Cell{};
  EXPECT_EQ(fitScreen(image, 24, 80).screenRows[23], 24);
}

TEST(SizeNotice, SaysBothSizesAndBreaksWhenNarrow) {
  struct Case {
    int terminalRows;
    int terminalColumns;
    bool unicode;
    std::vector<std::wstring> lines;
  };
  // The one-line notice for 44x30 is 44 characters long, so it just fits 44 columns and breaks in
  // two at 43. There is no further break: at 12 columns both lines are still wider than the
  // terminal. Sizes read columns first, while the arguments take rows first.
  const Case cases[] = {
      {20, 60, true, {L"quorvane needs 80\u00D724; this terminal is 60\u00D720"}},
      {20, 60, false, {L"quorvane needs 80x24; this terminal is 60x20"}},
      {30, 44, false, {L"quorvane needs 80x24; this terminal is 44x30"}},
      {30, 43, false, {L"quorvane needs 80x24;", L"this terminal is 43x30"}},
      {5, 12, true, {L"quorvane needs 80\u00D724;", L"this terminal is 12\u00D75"}},
      {23, 100, false, {L"quorvane needs 80x24; this terminal is 100x23"}},
      {30, 79, false, {L"quorvane needs 80x24; this terminal is 79x30"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sizeNotice(c.terminalRows, c.terminalColumns, c.unicode), c.lines)
        << c.terminalColumns << "x" << c.terminalRows;
  }
}

}  // namespace
}  // namespace qv
