#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "program/pad_rig.h"
#include "values/text.h"

namespace qv {
namespace {
using testing::kDefaultFile;
using testing::PadRig;
using testing::TempDir;

const std::string kHint = "Note: Maximum note size is 255 characters (approx. 3 lines)";

std::string counter(PadRig& rig) {
  return rig.row(22, 64, 15);
}

TEST(PagerScreen, StartScreenMatchesTheLayoutCellForCell) {
  PadRig rig;
  rig.run();
  ASSERT_FALSE(rig.ended);
  for (int r : {1, 2, 16, 18, 20, 23, 24, 25}) EXPECT_EQ(rig.trimmedRow(r), "") << r;
  EXPECT_EQ(rig.row(17), std::string(80, '\xC4'));
  EXPECT_EQ(rig.row(19), std::string(9, ' ') + kHint + std::string(80 - 9 - kHint.size(), ' '));
  std::string legend(80, ' ');
  legend.replace(2, 8, "[<-back]");
  legend.replace(29, 14, "[DELETE=erase]");
  legend.replace(69, 8, "[next->]");
  EXPECT_EQ(rig.row(21), legend);
  EXPECT_EQ(rig.row(22), std::string(63, ' ') + "page  1  of  8 " + "  ");
  EXPECT_EQ(rig.cursorRow(), 2);
  EXPECT_EQ(rig.cursorColumn(), 1);
  EXPECT_TRUE(rig.backend.shown().cursorVisible);
  for (const auto& line : rig.backend.shown().cells) {
    for (const Cell& cell : line) ASSERT_EQ(cell.attribute, 7);
  }
}

TEST(PagerKeys, LeftAndRightWrapAtBothEnds) {
  const struct {
    std::string keys;  // L and R stand for the arrows
    const char* counter;
  } cases[] = {
      {"L", "page  8  of  8 "},        {"LR", "page  1  of  8 "},  {"RRRRRRR", "page  8  of  8 "},
      {"RRRRRRRR", "page  1  of  8 "}, {"RRL", "page  2  of  8 "},
  };
  for (const auto& c : cases) {
    PadRig rig;
    for (char k : c.keys) rig.key(k == 'L' ? kScanLeft : kScanRight);
    rig.run();
    EXPECT_EQ(counter(rig), c.counter) << c.keys;
  }
}

TEST(PagerKeys, OneNoteAndAFractionalCount) {
  PadRig one;
  TempDir::write("quorvane.ini", "1\r\n\"only\"\r\n");
  one.key(kScanLeft);
  one.key(kScanRight);
  one.run();
  EXPECT_EQ(one.trimmedRow(1), "only");
  EXPECT_EQ(counter(one), "page  1  of  1 ");

  // 2.5 rounds to 2: Left from page 1 gives the page 2.5, shown as element 2.
  PadRig fraction;
  TempDir::write("quorvane.ini", "2.5\r\n\"a\"\r\n\"b\"\r\n");
  fraction.key(kScanLeft);
  fraction.run();
  EXPECT_EQ(fraction.trimmedRow(1), "b");
  EXPECT_EQ(fraction.row(22, 64, 17), "page  2.5  of    ");
  EXPECT_EQ(fraction.row(23, 1, 6), " 2.5  ");
  fraction.key(kScanRight);
  fraction.run();
  EXPECT_EQ(fraction.trimmedRow(1), "a");
}

TEST(PagerKeys, DeleteEmptiesTheNoteAndLeavesTheCursorHome) {
  PadRig rig;
  TempDir::write("quorvane.ini", "2\r\n\"first\"\r\n\"second\"\r\n");
  rig.key(kScanDelete);
  rig.run();
  EXPECT_EQ(rig.trimmedRow(1), "");
  EXPECT_EQ(rig.row(17), std::string(80, '\xC4'));
  EXPECT_EQ(rig.cursorRow(), 1);
  EXPECT_EQ(rig.cursorColumn(), 1);
  EXPECT_EQ(rig.note(1), "");
  EXPECT_EQ(rig.note(2), "second");
}

TEST(PagerKeys, IgnoredKeysLeaveTheScreenUntouched) {
  PadRig rig;
  TempDir::write("quorvane.ini", "2\r\n\"first\"\r\n\"second\"\r\n");
  rig.run();
  const ScreenImage before = rig.backend.shown();
  rig.key(kScanUp);
  rig.key(kScanF1);
  rig.keys("\r\t\x08\x03");
  rig.backend.addKey(characterKey(200));
  rig.run();
  EXPECT_EQ(rig.backend.shown().cells, before.cells);
  EXPECT_EQ(rig.cursorRow(), 2);
}

// Ctrl and Alt with the arrows and Delete are keys of their own: the page view
// turns no page and erases nothing for them.
TEST(PagerKeys, CtrlAndAltWithArrowsAndDeleteAreIgnored) {
  for (const std::uint8_t scan : {kScanCtrlLeft, kScanCtrlRight, kScanCtrlDelete, kScanAltLeft,
                                  kScanAltRight, kScanAltDelete}) {
    PadRig rig;
    TempDir::write("quorvane.ini", "2\r\n\"first\"\r\n\"second\"\r\n");
    rig.run();
    const ScreenImage before = rig.backend.shown();
    rig.key(scan);
    rig.run();
    ASSERT_FALSE(rig.ended) << int{scan};
    EXPECT_EQ(rig.backend.shown().cells, before.cells) << int{scan};
    EXPECT_EQ(rig.note(1), "first") << int{scan};
    EXPECT_EQ(counter(rig), "page  1  of  2 ") << int{scan};
  }
}

TEST(PagerPanel, LongCountersFollowTheFitRule) {
  PadRig ten;
  TempDir::write("quorvane.ini", "12\r\n");
  for (int i = 0; i < 9; ++i) ten.key(kScanRight);
  ten.run();
  EXPECT_EQ(ten.row(22, 64, 17), "page  10  of  12 ");

  PadRig hundred;
  TempDir::write("quorvane.ini", "100\r\n");
  for (int i = 0; i < 9; ++i) hundred.key(kScanRight);
  hundred.run();
  EXPECT_EQ(hundred.row(22, 64, 17), "page  10  of     ");
  EXPECT_EQ(hundred.row(23, 1, 6), " 100  ");
}

TEST(PagerEnd, EscSavesAndBreakLeavesWithoutSaving) {
  PadRig esc;
  TempDir::write("quorvane.ini", "2\r\n\"a\"\r\nb\r\n");
  esc.key(kScanDelete);
  esc.keys("\x1b");
  esc.run();
  EXPECT_TRUE(esc.ended);
  EXPECT_EQ(esc.status, 0);
  EXPECT_EQ(esc.dataFile(), "2\r\n\"\"\r\n\"b\"\r\n");
  EXPECT_EQ(esc.backend.restores(), 1);

  PadRig brk;
  TempDir::write("quorvane.ini", "2\r\n\"a\"\r\nb\r\n");
  brk.key(kScanDelete);
  brk.backend.addBreak();
  brk.key(kScanLeft);  // discarded: the break takes effect on it
  brk.run();
  EXPECT_TRUE(brk.ended);
  EXPECT_EQ(brk.status, 0);
  EXPECT_EQ(brk.dataFile(), "2\r\n\"a\"\r\nb\r\n");
  EXPECT_EQ(brk.trimmedRow(1), "");  // nothing was drawn after the break
  EXPECT_EQ(brk.backend.restores(), 1);
}

// After a failed save the row says Ctrl+\ leaves unsaved: pressed twice, it does so
// without a key.
TEST(PagerEnd, ASecondBreakLeavesAtOnce) {
  PadRig rig;
  TempDir::write("quorvane.ini", "2\r\n\"a\"\r\n\"b\"\r\n");
  rig.key(kScanDelete);
  rig.run();
  rig.faulty.failCallOf(FsCall::kRename, 1, EROFS);
  rig.keys("\x1b");
  rig.backend.addBreak();
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_TRUE(rig.trimmedRow(25).ends_with("Ctrl+\\: leave unsaved")) << rig.trimmedRow(25);
  rig.backend.addBreak();
  rig.run();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), "2\r\n\"a\"\r\n\"b\"\r\n");
  EXPECT_EQ(rig.backend.restores(), 1);
}

TEST(PagerKeys, KeysTypedAheadAreTakenInOrder) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  rig.key(kScanRight);
  rig.keys("x\r");
  rig.key(kScanRight);
  rig.keys("y\r");
  rig.key(kScanLeft);
  rig.run();
  EXPECT_EQ(rig.trimmedRow(1), "x");
  EXPECT_EQ(counter(rig), "page  2  of  8 ");
  EXPECT_EQ(rig.note(3), "y");
}

// A data file of `count` notes whose first `filled` are "n1", "n2", ... and the rest empty.
std::string notesFile(long count, long filled) {
  std::string file = std::to_string(count) + "\r\n";
  for (long i = 1; i <= count; ++i)
    file += i <= filled ? "\"n" + std::to_string(i) + "\"\r\n" : "\"\"\r\n";
  return file;
}

// The notes may take every live text there is: the key just read, the separator and the
// page counter are none of them, so every key of the page view still acts.
TEST(PagerKeys, EveryKeyActsWithTheNotesAtTheirLimit) {
  const struct {
    long count;
    long filled;
  } cases[] = {
      {kMaxLiveTexts - 1, kMaxLiveTexts - 1},
      {kMaxLiveTexts, kMaxLiveTexts},
      {32766, kMaxLiveTexts},  // the largest count, as many of its notes filled as may be
  };
  for (const auto& c : cases) {
    const std::string file = notesFile(c.count, c.filled);
    const std::string last = c.count == c.filled ? "n" + std::to_string(c.count) : "";
    PadRig rig(testing::Storage::kMemory);
    rig.write("quorvane.ini", file);
    rig.key(kScanRight);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.count << " " << rig.session->frame().fatalReport();
    EXPECT_EQ(rig.trimmedRow(1), "n2") << c.count;
    EXPECT_EQ(rig.row(22, 64, 11), "page  2  of") << c.count;
    rig.key(kScanLeft);
    rig.key(kScanLeft);
    rig.run();
    EXPECT_EQ(rig.trimmedRow(1), last) << c.count;
    EXPECT_EQ(rig.session->pad().currentPage, static_cast<Number>(c.count)) << c.count;
    rig.key(kScanRight);
    rig.key(kScanRight);
    rig.key(kScanDelete);
    rig.run();
    EXPECT_EQ(rig.trimmedRow(1), "") << c.count;
    EXPECT_EQ(rig.note(2), "") << c.count;
    EXPECT_EQ(rig.trimmedRow(25), "") << c.count;
    rig.keys("\x1b");
    rig.run();
    ASSERT_TRUE(rig.ended) << c.count << " " << rig.trimmedRow(25);
    EXPECT_EQ(rig.status, 0) << c.count;
    std::string saved = file;
    saved.replace(saved.find("\"n2\""), 4, "\"\"");
    // Compared whole, never printed: the files are large.
    EXPECT_TRUE(rig.dataFile() == saved) << c.count;
  }
}

}  // namespace
}  // namespace qv
