#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "program/pad_rig.h"
#include "values/text.h"

namespace qv {
namespace {
using testing::kDefaultFile;
using testing::PadRig;
using testing::TempDir;

const std::string kHint = "Note: Maximum note size is 255 characters (approx. 3 lines)";
const std::string kFirstStart =
    "Esc: save and leave \xFA Ctrl+\\: leave unsaved \xFA F1 or Ctrl+G: keys";

std::vector<Key> keysOf(const std::string& bytes) {
  std::vector<Key> keys;
  for (const char c : bytes) keys.push_back(characterKey(static_cast<std::uint8_t>(c)));
  return keys;
}

// Fifteen cells from column 64 hold the counter when both numbers have one digit, as in "page  1
// of  8 "; longer ones are read with a wider count.
std::string counter(PadRig& rig) {
  return rig.row(22, 64, 15);
}

TEST(PagerScreen, StartScreenMatchesTheLayoutCellForCell) {
  PadRig rig;
  rig.run();
  ASSERT_FALSE(rig.ended);
  for (int r : {1, 2, 16, 18, 20, 23, 24}) EXPECT_EQ(rig.trimmedRow(r), "") << r;
  // No file was there: a first start, which says the keys once.
  EXPECT_EQ(rig.trimmedRow(25), kFirstStart);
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
    // From page 1 of 8, seven Rights reach page 8 and the eighth comes round to 1.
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
  // The count with its blanks takes five cells and would start at column 78, running past the edge
  // at 80, so it goes to row 23.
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
  // Row 1, not the row 2 of a freshly shown page: text typed next starts where the erased note
  // stood.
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
  rig.keys("\r\t\x08\x03");
  rig.backend.addKey(kUncodedKey);
  rig.run();
  EXPECT_EQ(rig.backend.shown().cells, before.cells);
  EXPECT_EQ(rig.cursorRow(), 2);

  // A character key above 127 starts no note either; row 25 says which keys do.
  rig.backend.addKey(characterKey(0x90));
  rig.run();
  for (int r = 0; r < 24; ++r) EXPECT_EQ(rig.backend.shown().cells[r], before.cells[r]) << r + 1;
  EXPECT_EQ(rig.trimmedRow(25),
            "\x90 starts no note: a note starts with a key such as a letter without accent");
  EXPECT_EQ(rig.note(1), "first");
  EXPECT_EQ(rig.cursorRow(), 2);
  rig.key(kScanUp);
  rig.run();
  EXPECT_EQ(rig.backend.shown().cells, before.cells) << "gone at the next key";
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
  // Each number is written with a blank on both sides. Here " 12 " fills columns 77 to 80 and
  // fits; " 100 " further down would end at 81, by its closing blank alone, and is moved whole to
  // row 23.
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
  // The first rename fails, and with it the save that Esc asks for. A single break then waits for
  // a key and the script has none, so the pad stays open with its message on row 25.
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
  // x went to page 2 and y to page 3; the Left at the end brings page 2 back.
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
    // With empty notes after the filled ones, the last page is blank.
    const std::string last = c.count == c.filled ? "n" + std::to_string(c.count) : "";
    PadRig rig(testing::Storage::kMemory);
    rig.write("quorvane.ini", file);
    rig.key(kScanRight);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.count << " " << rig.session->frame().fatalReport();
    EXPECT_EQ(rig.trimmedRow(1), "n2") << c.count;
    EXPECT_EQ(rig.row(22, 64, 11), "page  2  of") << c.count;
    // Left goes from 2 to 1 and then round to the last page; the two Rights further on come back
    // to 2, the note that Delete empties.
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
    // Just note 2 may differ from the file read: its name and quotes, four characters, become an
    // empty pair of quotes.
    saved.replace(saved.find("\"n2\""), 4, "\"\"");
    // Compared whole, never printed: the files are large.
    EXPECT_TRUE(rig.dataFile() == saved) << c.count;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The first start says the keys once; F1 and Ctrl+G show them over the page, and the
// next key puts the page back exactly before it acts there.
TEST(PagerKeysScreen, TheFirstStartSaysTheKeysOnce) {
  PadRig rig;
  rig.run();
  EXPECT_EQ(rig.trimmedRow(25), kFirstStart);
  rig.key(kScanRight);
  rig.run();
  EXPECT_EQ(rig.trimmedRow(25), "") << "said once";
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);

  const std::string made = rig.dataFile();
  PadRig again;
  TempDir::write("quorvane.ini", made);
  again.run();
  EXPECT_EQ(again.trimmedRow(25), "") << "the file is there now";
}

TEST(PagerKeysScreen, F1AndCtrlGShowTheKeysUntilTheNextKeyActs) {
  const struct {
    const char* name;
    Key key;
  } asks[] = {{"F1", scanKey(kScanF1)}, {"Ctrl+G", characterKey(7)}};
  for (const auto& ask : asks) {
    PadRig rig;
    TempDir::write("quorvane.ini", "2\r\n\"first\"\r\n\"second\"\r\n");
    rig.run();
    const ScreenImage page = rig.backend.shown();
    rig.backend.addKey(ask.key);
    rig.run();
    EXPECT_EQ(rig.trimmedRow(1), "Keys") << ask.name;
    EXPECT_EQ(rig.trimmedRow(16), "the next key acts as on the page: Esc saves and leaves")
        << ask.name;
    EXPECT_NE(rig.row(13).find("F1, Ctrl+G"), std::string::npos) << ask.name;
    for (int r = 17; r <= 25; ++r) {
      EXPECT_EQ(rig.backend.shown().cells[r - 1], page.cells[r - 1]) << ask.name << ", row " << r;
    }
    EXPECT_FALSE(rig.backend.shown().cursorVisible) << ask.name;

    // An ignored key: the page exactly as it was, cursor and all.
    rig.key(kScanUp);
    rig.run();
    EXPECT_EQ(rig.backend.shown().cells, page.cells) << ask.name;
    EXPECT_EQ(rig.cursorRow(), page.cursorRow) << ask.name;
    EXPECT_EQ(rig.cursorColumn(), page.cursorColumn) << ask.name;
    EXPECT_TRUE(rig.backend.shown().cursorVisible) << ask.name;

    // The key that puts the page back acts on it: Right turns it.
    rig.backend.addKey(ask.key);
    rig.key(kScanRight);
    rig.run();
    EXPECT_EQ(rig.trimmedRow(1), "second") << ask.name;
    EXPECT_EQ(counter(rig), "page  2  of  2 ") << ask.name;

    // After Delete the cursor waits at row 1, and a key typed over the keys echoes there.
    rig.key(kScanDelete);
    rig.backend.addKey(ask.key);
    rig.keys("y");
    rig.run();
    EXPECT_EQ(rig.row(1, 1, 2), "y ") << ask.name;
    for (int r = 2; r <= 16; ++r) EXPECT_EQ(rig.trimmedRow(r), "") << ask.name << ", row " << r;
    EXPECT_EQ(rig.cursorRow(), 1) << ask.name;
    EXPECT_EQ(rig.cursorColumn(), 2) << ask.name;

    // While typing both are what they always were: code 0 and code 7 in the note.
    rig.backend.addKey(scanKey(kScanF1));
    rig.backend.addKey(characterKey(7));
    rig.keys("\r");
    rig.run();
    EXPECT_EQ(rig.note(2), std::string("y\0\x07", 3)) << ask.name;
  }
}

// Row 25 says, after Enter, what of the typing the note does not hold; the note is
// stored as the field rules make it all the same.
TEST(PagerTypingNotices, RowTwentyFiveSaysWhatWasNotStored) {
  const std::string typed300 = "a" + std::string(299, 'b');
  const struct {
    const char* name;
    std::vector<Key> keys;
    std::string note;
    std::vector<std::string> said;  // row 25 after Enter, then after each further key
  } cases[] = {
      {"all of it stored", keysOf("Shopping"), "Shopping", {""}},
      {"the text after a first comma",
       keysOf("Milk, eggs, bread"),
       "Milk",
       {"not stored: \", eggs, bread\" (a note ends at its first comma)", ""}},
      {"a long text after the comma, cut",
       keysOf("a," + std::string(60, 'z')),
       "a",
       {"not stored: \"," + std::string(29, 'z') + "...\" (a note ends at its first comma)"}},
      {"the text after a closing quote",
       keysOf("x\"y,z\" w"),
       "xy,z",
       {"not stored: \" w\" (a note in quotes ends at its closing quote)"}},
      {"blanks right after the first key",
       keysOf("I am late"),
       "Iam late",
       {"not stored: 1 blank right after the first key", ""}},
      {"characters without a code",
       {characterKey('a'), kUncodedKey, characterKey('b'), kUncodedKey},
       "ab",
       {"not stored: 2 characters code page 437 lacks or keeps for control keys"}},
      {"keys past the 256 characters",
       keysOf(typed300),
       typed300.substr(0, 256),
       {"not stored: 44 keys past the 256 characters a typed note holds"}},
      {"several at once, one line a key",
       {characterKey('A'), characterKey(' '), characterKey('b'), kUncodedKey, characterKey(','),
        characterKey('c')},
       "Ab",
       {"not stored: \",c\" (a note ends at its first comma)",
        "not stored: 1 blank right after the first key",
        "not stored: 1 character code page 437 lacks or keeps for control keys", ""}},
  };
  for (const auto& c : cases) {
    PadRig rig;
    TempDir::write("quorvane.ini", "1\r\n\"old\"\r\n");
    rig.run();
    for (const Key& key : c.keys) rig.backend.addKey(key);
    rig.keys("\r");
    rig.run();
    EXPECT_EQ(rig.note(1), c.note) << c.name;
    for (std::size_t i = 0; i < c.said.size(); ++i) {
      EXPECT_EQ(rig.trimmedRow(25), c.said[i]) << c.name << ", line " << i + 1;
      rig.key(kScanUp);
      rig.run();
    }
  }
}

}  // namespace
}  // namespace qv
