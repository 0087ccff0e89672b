/*
 * Follows a typed line from keys to fields. enterLine reads the keys queued in the rig's backend,
 * edits and echoes the line on the console, and takeField then hands out its text one field at a
 * time. The field tests call the static takeFieldFrom, which needs no console and moves the
 * caller's cursor along the line. The key tests queue their input before the call, because
 * enterLine reads until Enter or a break.
 */
#include "console/line_entry.h"

#include <gtest/gtest.h>

#include "console/console_rig.h"
#include "frame/frame.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::ConsoleRig;

TEST(LineEntryField, TypedLinesGiveTheirFirstField) {
  // A comma ends a field; blanks before it are skipped and those after it kept. A quote counts
  // only as the first character, where it protects commas, and the blanks and one comma after the
  // closing quote are used up too: "a,b"   ,c leaves c.
  const struct {
    std::string line;
    std::string field;
    std::string second;  // what a second takeField returns
  } cases[] = {
      {"hello world", "hello world", ""},
      {"a, b", "a", " b"},
      {"\"x, y\" z", "x, y", "z"},
      {"  lead", "lead", ""},
      {"", "", ""},
      {"ab  ", "ab  ", ""},
      {"\"ab", "ab", ""},
      {"\"", "", ""},
      {"ab\"c,d", "ab\"c", "d"},
      {"\"a,b\"   ,c", "a,b", "c"},
      {"   ", "", ""},
      {"\tx", "x", ""},
      {"x\ty", "x\ty", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    // Both calls share the cursor, so the second starts where the first stopped; on a used-up line
    // it gives an empty field.
    std::size_t cursor = 0;
    EXPECT_EQ(LineEntry::takeFieldFrom(c.line, cursor).bytes(), c.field) << c.line;
    // The second field skips leading blanks too.
    std::string second = c.second;
    while (!second.empty() && second.front() == ' ') second.erase(0, 1);
    EXPECT_EQ(LineEntry::takeFieldFrom(c.line, cursor).bytes(), second) << c.line;
  }
}

// A field is held in the value itself, as long as the longest typed line and no longer.
TEST(LineEntryField, AFieldHoldsAWholeTypedLine) {
  const struct {
    std::size_t length;
    int error;
  } cases[] = {{kMaxTypedLength, 0}, {kMaxTypedLength + 1, kErrTextTooLong}};
  for (const auto& c : cases) {
    const std::string line(c.length, 'f');
    std::size_t cursor = 0;
    // Stays 0 if nothing is thrown, so one comparison serves both lengths.
    int error = 0;
    try {
      EXPECT_EQ(LineEntry::takeFieldFrom(line, cursor).bytes(), line);
    } catch (const Failure& failure) {
      error = failure.number;
    }
    EXPECT_EQ(error, c.error) << c.length;
  }
}

struct EntryRig : ConsoleRig {
  // The base is built before entry, so console exists when entry is given it.
  LineEntry entry{console};
  std::string typeLine() {
    entry.enterLine(Text(), false, true);
    return std::string(entry.takeField().bytes());
  }
};

TEST(LineEntryKeys, EditingKeysAndTheFullLine) {
  // Backspace takes the c and Left the b, so abc becomes a and then aZ.
  EntryRig rig;
  rig.backend.addCharacters("abc\x08");
  rig.backend.addKey(scanKey(kScanLeft));
  rig.backend.addCharacters("Z\r");
  EXPECT_EQ(rig.typeLine(), "aZ");
  EXPECT_EQ(rig.trimmedRow(1), "aZ");
  EXPECT_EQ(rig.console.cursorRow(), 2);

  // The first Esc clears the whole entry, and the second finds it empty and does nothing.
  EntryRig esc;
  esc.backend.addCharacters(
      "hello\x1b\x1b"
      "ok\r");
  EXPECT_EQ(esc.typeLine(), "ok");
  EXPECT_EQ(esc.trimmedRow(1), "ok");

  // The line is full at 255, so n, o and p are refused. Backspace then takes the last m and q
  // fills its place.
  EntryRig full;
  full.backend.addCharacters(std::string(255, 'm') +
                             "nop\x08"
                             "q\r");
  EXPECT_EQ(full.typeLine(), std::string(254, 'm') + "q");

  // Keys without a character enter the line as NUL bytes.
  EntryRig keys;
  keys.backend.addKey(scanKey(kScanRight));
  keys.backend.addKey(scanKey(kScanF1));
  keys.backend.addCharacters("\x7f\x80\r");
  EXPECT_EQ(keys.typeLine(), std::string("\0\0\x7f\x80", 4));
}

TEST(LineEntryKeys, TakingBackCrossesRowsAndAPendingWrap) {
  EntryRig rig;
  // From column 79, a and b end row 1 and c starts row 2, so the second take-back has to return to
  // the row above.
  rig.console.moveCursor(1, 79);
  rig.backend.addCharacters("abc\x08\x08");
  rig.backend.addCharacters("\r");
  EXPECT_EQ(rig.typeLine(), "a");
  EXPECT_EQ(rig.row(1, 79, 2), "a ");
  EXPECT_EQ(rig.row(2, 1, 1), " ");

  EntryRig bottom;
  bottom.console.moveCursor(24, 79);
  bottom.backend.addCharacters("xy");  // y lands in column 80: the wrap is pending
  bottom.backend.addCharacters("\x08");
  bottom.backend.addCharacters("\x08\x08\r");  // a third take-back has nothing left
  bottom.entry.enterLine(Text(), false, false);
  // The owed scroll happened, and both characters were blanked in their new row.
  EXPECT_EQ(bottom.row(23, 79, 2), "  ");
  EXPECT_EQ(bottom.console.cursorRow(), 23);
  // The entry began at row 24, column 79. The scroll moved it up a row, and the cursor is back at
  // its start.
  EXPECT_EQ(bottom.console.cursorColumn(), 79);
}

TEST(LineEntryKeys, NothingBeforeTheEntryIsTakenBack) {
  EntryRig rig;
  rig.print("P");
  rig.backend.addCharacters("\x08\x08\x1b\r");
  EXPECT_EQ(rig.typeLine(), "");
  EXPECT_EQ(rig.trimmedRow(1), "P");
}

TEST(LineEntryKeys, BreakEndsTheEntryAtOnce) {
  EntryRig rig;
  rig.backend.addCharacters("ab");
  rig.backend.addBreak();
  rig.backend.addCharacters("c\r");
  EXPECT_THROW(rig.typeLine(), ProgramEnded);
}

}  // namespace
}  // namespace qv
