#include "console/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>

#include "console/console_rig.h"
#include "console/number_format.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::ConsoleRig;

TEST(ConsoleNumberFormat, WritesEveryRowOfTheTable) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1, " 1 "},
      {8, " 8 "},
      {12, " 12 "},
      {0, " 0 "},
      {-1, "-1 "},
      {1.5f, " 1.5 "},
      {-2.25f, "-2.25 "},
      {0.5f, " .5 "},
      {0.05f, " .05 "},
      {1200, " 1200 "},
      {9999999, " 9999999 "},
      {1234567.5f, " 1234568 "},
      {1e7f, " 1E+7 "},
      {123456789.0f, " 1.234568E+8 "},
      {1e-7f, " .0000001 "},
      {1e-8f, " 1E-8 "},
      {1.23e-6f, " 1.23E-6 "},
      {-0.0f, " 0 "},
      {2.5f, " 2.5 "},
      {100, " 100 "},
  };
  for (const auto& c : cases) EXPECT_EQ(formatConsoleNumber(c.value), c.text) << c.value;
}

TEST(ConsolePrint, FitRuleAndWrapping) {
  struct Case {
    int row, column;
    int length;
    int firstRow, firstColumn;  // where the text starts
    int endRow, endColumn;      // the cursor afterwards
  };
  const Case cases[] = {
      {10, 78, 5, 11, 1, 11, 6},    // does not fit: a line end first
      {1, 50, 100, 1, 50, 2, 70},   // longer than a row: starts where the cursor is
      {22, 64, 5, 22, 64, 22, 69},  // "page " from the counter's place
      {17, 1, 80, 17, 1, 18, 1},    // a full row leaves the cursor on the next one
      {5, 80, 1, 5, 80, 6, 1},
  };
  for (const Case& c : cases) {
    ConsoleRig rig;
    rig.console.moveCursor(c.row, c.column);
    rig.print(std::string(c.length, 'x'));
    EXPECT_EQ(rig.console.image().cells[c.firstRow - 1][c.firstColumn - 1].code, 'x')
        << c.row << "," << c.column << " len " << c.length;
    if (c.firstColumn > 1) {
      EXPECT_EQ(rig.console.image().cells[c.firstRow - 1][c.firstColumn - 2].code, ' ');
    }
    EXPECT_EQ(rig.console.cursorRow(), c.endRow) << c.length;
    EXPECT_EQ(rig.console.cursorColumn(), c.endColumn) << c.length;
  }
}

TEST(ConsolePrint, EmptyTextAndControlCodesChangeNothingElse) {
  ConsoleRig rig;
  rig.console.moveCursor(3, 80);
  rig.print("");
  EXPECT_EQ(rig.console.cursorRow(), 3);
  EXPECT_EQ(rig.console.cursorColumn(), 80);

  rig.console.moveCursor(4, 1);
  rig.print("a\tb\rc\nd");
  EXPECT_EQ(rig.row(4, 1, 7), "a\tb\rc\nd");
  EXPECT_EQ(rig.console.cursorColumn(), 8);
}

TEST(ConsoleScroll, PendingWrapAtTheBottomAndRow25) {
  ConsoleRig rig;
  rig.console.moveCursor(25, 1);
  rig.print("status");
  rig.console.moveCursor(1, 1);
  rig.print("top");
  rig.console.moveCursor(24, 1);
  rig.print(std::string(80, 'y'));
  // Row 24 full, nothing scrolled yet, the wrap pending.
  EXPECT_TRUE(rig.console.wrapPending());
  EXPECT_EQ(rig.trimmedRow(1), "top");
  EXPECT_EQ(rig.row(24), std::string(80, 'y'));

  rig.print("z");
  EXPECT_EQ(rig.trimmedRow(23), std::string(80, 'y'));
  EXPECT_EQ(rig.trimmedRow(24), "z");
  EXPECT_EQ(rig.trimmedRow(1), "");
  EXPECT_EQ(rig.trimmedRow(25), "status");
}

TEST(ConsoleScroll, EndLineAtTheBottomScrollsTwiceAfterAFullRow) {
  ConsoleRig rig;
  rig.console.moveCursor(24, 1);
  rig.print(std::string(80, 'q'));
  rig.console.endLine();
  EXPECT_EQ(rig.row(22), std::string(80, 'q'));
  EXPECT_EQ(rig.trimmedRow(23), "");
  EXPECT_EQ(rig.trimmedRow(24), "");
  EXPECT_EQ(rig.console.cursorRow(), 24);
  EXPECT_EQ(rig.console.cursorColumn(), 1);

  rig.console.moveCursor(25, 1);
  rig.print("keep");
  rig.console.endLine();
  EXPECT_EQ(rig.trimmedRow(25), "keep");
  EXPECT_EQ(rig.console.cursorRow(), 24);
}

TEST(ConsoleScroll, TextOf81CharactersWhileTheWrapIsPendingNeedsNoLineEnd) {
  ConsoleRig rig;
  rig.console.moveCursor(24, 1);
  rig.print(std::string(80, 'a'));
  rig.print(std::string(81, 'b'));
  EXPECT_EQ(rig.row(22), std::string(80, 'a'));
  EXPECT_EQ(rig.row(23), std::string(80, 'b'));
  EXPECT_EQ(rig.trimmedRow(24), "b");
}

TEST(ConsoleClear, BlanksEverythingAndHomesTheCursor) {
  ConsoleRig rig;
  rig.console.moveCursor(24, 1);
  rig.print(std::string(80, 'y'));
  rig.console.moveCursor(25, 1);
  rig.print("x");
  rig.console.clearScreen();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(rig.trimmedRow(r), "") << r;
  EXPECT_EQ(rig.console.image().cells[24][0].attribute, 7);
  EXPECT_FALSE(rig.console.wrapPending());
  EXPECT_EQ(rig.console.cursorRow(), 1);
  EXPECT_EQ(rig.console.cursorColumn(), 1);
}

TEST(ConsoleErrors, MoveCursorOutsideAndUnprintableNumbers) {
  ConsoleRig rig;
  rig.console.moveCursor(7, 7);
  const int bad[][2] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}};
  for (const auto& p : bad) {
    try {
      rig.console.moveCursor(p[0], p[1]);
      ADD_FAILURE() << p[0] << "," << p[1];
    } catch (const Failure& f) {
      EXPECT_EQ(f.number, 5);
    }
    EXPECT_EQ(rig.console.cursorRow(), 7);
    EXPECT_EQ(rig.console.cursorColumn(), 7);
  }
  rig.console.moveCursor(25, 80);
  for (float v : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
    try {
      rig.console.printNumber(v);
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.number, 6);
    }
  }
  EXPECT_EQ(rig.trimmedRow(25), "");
}

// The status a console call ended the run with; -1 when it returned.
template <typename Call>
int endStatus(Call call) {
  try {
    call();
  } catch (const ProgramEnded& ended) {
    return ended.status;
  }
  return -1;
}

TEST(ConsoleKeys, PollNeverWaitsAndBreakWaitsForAKey) {
  ConsoleRig rig;
  EXPECT_TRUE(rig.console.pollKey().empty());
  rig.backend.arrive(breakInput());
  EXPECT_TRUE(rig.console.pollKey().empty());  // the request stays waiting
  rig.backend.addKey(scanKey(kScanLeft));
  rig.backend.addCharacters("a");
  EXPECT_EQ(endStatus([&] { rig.console.pollKey(); }), 0);
  EXPECT_TRUE(rig.console.pollKey().empty());  // the waiting keys were discarded
  rig.backend.addCharacters("z");
  EXPECT_EQ(rig.console.pollKey().bytes(), "z") << "the break was cleared when acted on";
}

TEST(ConsoleKeys, ASecondBreakEndsTheWaitForAKey) {
  ConsoleRig rig;
  rig.backend.addBreak();
  rig.backend.addBreak();
  EXPECT_EQ(endStatus([&] { rig.console.waitForKey(); }), 0);

  // One alone still waits for its key.
  ConsoleRig one;
  one.backend.addBreak();
  EXPECT_THROW(one.console.waitForKey(), ScriptExhausted);
  one.backend.addCharacters("a");
  EXPECT_EQ(endStatus([&] { one.console.pollKey(); }), 0);
}

TEST(ConsoleRequests, ABreakDiscardsTheWaitingKeysAndEndsThePrint) {
  ConsoleRig rig;
  rig.backend.addCharacters("ab");
  rig.backend.addKey(scanKey(kScanRight));
  rig.backend.arrive(breakInput());
  EXPECT_EQ(endStatus([&] { rig.print("never shown"); }), 0);
  EXPECT_EQ(rig.trimmedRow(1), "");
  rig.backend.addCharacters("z");
  EXPECT_EQ(rig.console.pollKey().bytes(), "z");
}

TEST(ConsoleRequests, TerminateEndsTheRunUntilItSaves) {
  {
    ConsoleRig rig;
    rig.backend.addCharacters("k");
    rig.backend.arrive(terminateInput(SIGHUP));
    EXPECT_EQ(endStatus([&] { rig.console.pollKey(); }), 128 + SIGHUP);
  }
  {
    // One that came before the switch still ends the run, touching nothing.
    ConsoleRig rig;
    rig.backend.arrive(terminateInput(SIGTERM));
    EXPECT_EQ(endStatus([&] { rig.console.setTerminateSaves(true); }), 128 + SIGTERM);
  }
  {
    ConsoleRig rig;
    EXPECT_FALSE(rig.console.terminateWaiting());
    rig.console.setTerminateSaves(true);
    rig.backend.addCharacters("k");
    rig.backend.arrive(terminateInput(SIGTERM));
    EXPECT_TRUE(rig.console.terminateWaiting());
    EXPECT_EQ(rig.console.pollKey(), KeyText::ofCode(kEsc)) << "saves as Esc does";
    EXPECT_EQ(rig.console.pollKey(), KeyText::ofCode(kEsc)) << "and stays";
    EXPECT_EQ(rig.console.waitForEntryKey(), characterKey('k')) << "typed keys go first";
    EXPECT_EQ(rig.console.waitForEntryKey(), characterKey(kEnter));
    EXPECT_TRUE(rig.console.terminateWaiting());
  }
}

// Row 25 over a run of steps: P pins, U lets go, a/b/c wait, S is a page's last step,
// C a clear, K a key handed out, T a key taken by line entry.
TEST(ConsoleReports, APinnedReportStaysAndTheOthersTakeTurns) {
  const struct {
    const char* steps;
    const char* row25;  // after each step, one letter for the report shown, - for none
  } cases[] = {
      {"aSKS", "-a--"},        // shown from the page on, gone at the next key
      {"abSKK", "--ab-"},      // the next one shows at the key that took the last away
      {"abSCK", "--aab"},      // a clear keeps the one shown until a key
      {"aSTK", "-a--"},        // a key typed into a note is a key too
      {"PKCSK", "PPPPP"},      // pinned: through every key and clear
      {"aPSKUSK", "-PPP-a-"},  // waiting behind it; shown once it is let go
      {"aSPKUSK", "-aPP-a-"},  // one shown and not yet read waits again
      {"aaSKS", "--a--"},      // the same report twice in a row is one
      {"PbUKS", "PP--b"},      // let go: nothing shows until a page is drawn
  };
  for (const auto& c : cases) {
    ConsoleRig rig;
    std::string shown;
    for (const char step : std::string_view(c.steps)) {
      switch (step) {
        case 'P': rig.console.pinReport("P pinned"); break;
        case 'U': rig.console.unpinReport(); break;
        case 'S': rig.console.showReport(); break;
        case 'C': rig.console.clearScreen(); break;
        case 'K':
          rig.backend.addCharacters("k");
          ASSERT_EQ(rig.console.pollKey(), KeyText::ofCode('k'));
          break;
        case 'T':
          rig.backend.addCharacters("t");
          ASSERT_EQ(rig.console.waitForEntryKey(), characterKey('t'));
          break;
        default: rig.console.addReport(std::string(1, step) + " waiting"); break;
      }
      const std::string row = rig.trimmedRow(25);
      shown.push_back(row.empty() ? '-' : row[0]);
    }
    EXPECT_EQ(shown, c.row25) << c.steps;
  }
}

TEST(ConsoleReports, RowTwentyFiveLeavesTheCursorAndTheOtherRowsAlone) {
  ConsoleRig rig;
  rig.print("note");
  rig.console.moveCursor(3, 7);
  rig.console.pinReport(std::string(90, 'x'));
  EXPECT_EQ(rig.row(25), std::string(80, 'x')) << "cut at the row's end";
  EXPECT_EQ(rig.trimmedRow(1), "note");
  EXPECT_EQ(rig.console.cursorRow(), 3);
  EXPECT_EQ(rig.console.cursorColumn(), 7);
  // Writing down the page scrolls rows 1 to 24 only.
  rig.console.moveCursor(24, 1);
  rig.print(std::string(80, 'y'));
  rig.print("z");
  EXPECT_EQ(rig.trimmedRow(24), "z");
  EXPECT_EQ(rig.row(25), std::string(80, 'x'));
  rig.console.unpinReport();
  EXPECT_EQ(rig.trimmedRow(25), "");
}

TEST(ConsoleKeys, KeysComeOutAsPcKeyTexts) {
  ConsoleRig rig;
  rig.backend.addCharacters("A");
  rig.backend.addKey(scanKey(kScanRight));
  EXPECT_EQ(rig.console.pollKey().bytes(), "A");
  EXPECT_EQ(rig.console.pollKey().bytes(), std::string_view("\0\x4d", 2));
}

}  // namespace
}  // namespace qv
