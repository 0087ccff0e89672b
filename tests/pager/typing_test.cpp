#include <gtest/gtest.h>

#include <string>

#include "program/listing.h"
#include "program/pad_rig.h"
#include "values/text.h"

namespace qv {
namespace {
using testing::kDefaultFile;
using testing::PadRig;
using testing::TempDir;

TEST(PagerTyping, TypedLinesStoreTheirNote) {
  const struct {
    std::string typed;  // after the first key, up to and including Enter
    std::string note;
  } cases[] = {
      {"Shopping\r", "Shopping"},
      {"Hello, world\r", "Hello"},
      {"A  b\r", "Ab"},
      {"x\"y,z\"\r", "xy,z"},
      {"a\x1b\r", "a"},
      {"a\r", "a"},
      {"   b\r", " b"},
      {"ab\"c\r", "ab'c"},  // a quote later in the field stays, as an apostrophe
      {"a\"b\"c\r", "ab"},  // a quoted field ends at its closing quote
      {"\"q\r", "'q"},      // the first key itself
      {"\x7f"
       "z\r",
       "\x7fz"},
  };
  for (const auto& c : cases) {
    PadRig rig;
    rig.keys(c.typed);
    rig.run();
    EXPECT_EQ(rig.note(1), c.note) << c.typed;
    EXPECT_EQ(rig.trimmedRow(1), c.note) << c.typed;
    EXPECT_EQ(rig.cursorRow(), 2) << c.typed;
  }
}

TEST(PagerTyping, EchoStandsWhereThePageLeftTheCursor) {
  PadRig empty;
  empty.keys("Shop");
  empty.run();
  EXPECT_EQ(empty.trimmedRow(1), "");
  EXPECT_EQ(empty.trimmedRow(2), "Shop");

  PadRig deleted;
  TempDir::write("quorvane.ini", "1\r\n\"old\"\r\n");
  deleted.key(kScanDelete);
  deleted.keys("x");
  deleted.run();
  EXPECT_EQ(deleted.trimmedRow(1), "x");
  deleted.keys("\r");
  deleted.run();
  EXPECT_EQ(deleted.note(1), "x");
}

TEST(PagerTyping, AFullNoteHas256CharactersOnFourRows) {
  PadRig rig;
  rig.keys("F" + std::string(255, 'n') + "dropped");
  rig.keys("\r");
  rig.run();
  const std::string note = rig.note(1);
  EXPECT_EQ(note.size(), 256u);
  EXPECT_EQ(note, "F" + std::string(255, 'n'));
  EXPECT_EQ(rig.row(1), "F" + std::string(79, 'n'));
  EXPECT_EQ(rig.row(3), std::string(80, 'n'));
  EXPECT_EQ(rig.trimmedRow(4), std::string(16, 'n'));
  EXPECT_EQ(rig.cursorRow(), 5);
}

TEST(PagerTyping, KeysWithoutACharacterPutCodeZero) {
  PadRig rig;
  rig.keys("a");
  rig.key(kScanRight);
  rig.key(kScanF1);
  rig.keys("b\r");
  rig.run();
  EXPECT_EQ(rig.note(1), std::string("a\0\0b", 4));
}

// Ctrl and Alt with Left take back nothing: like any key without a character they
// are code 0 in the note; Left alone takes one back.
TEST(PagerTyping, CtrlAndAltWithArrowsAndDeleteAreCodeZero) {
  PadRig rig;
  rig.keys("ab");
  for (const std::uint8_t scan : {kScanCtrlLeft, kScanAltLeft, kScanCtrlRight, kScanAltRight,
                                  kScanCtrlDelete, kScanAltDelete}) {
    rig.key(scan);
  }
  rig.key(kScanLeft);
  rig.keys("c\r");
  rig.run();
  EXPECT_EQ(rig.note(1), "ab" + std::string(5, '\0') + "c");
}

TEST(PagerTyping, BackspaceAcrossTheRowBoundaryOfTheEcho) {
  PadRig rig;
  // The echo starts at (2, 1); 81 characters reach (3, 1).
  rig.keys("s" + std::string(80, 'k') +
           "\x08\x08"
           "E\r");
  rig.run();
  EXPECT_EQ(rig.note(1), "s" + std::string(78, 'k') + "E");
}

TEST(PagerTyping, BreakWhileTypingEndsAtOnceWithoutSaving) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  rig.keys("abc");
  rig.backend.addBreak();
  rig.keys("more\r\x1b");
  rig.run();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), kDefaultFile);
  EXPECT_EQ(rig.trimmedRow(2), "abc");
}

TEST(PagerTyping, TypedNotesAreSavedAndReadBackUnshifted) {
  PadRig rig;
  rig.keys("say \"hi\"\r");
  rig.key(kScanRight);
  rig.keys("next\r\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  std::string expected = "8\r\n\"say 'hi'\"\r\n\"next\"\r\n";
  for (int i = 0; i < 6; ++i) expected += "\"\"\r\n";
  EXPECT_EQ(rig.dataFile(), expected);

  PadRig again;
  TempDir::write("quorvane.ini", expected);
  again.key(kScanRight);
  again.run();
  EXPECT_EQ(again.trimmedRow(1), "next");
}

// Only the note stored is a live text: the key and the rest typed after it are none.
// Where the notes have no room for one more, a note typed on an empty page ends with the
// report, the notes stay, and Esc still saves them; one typed over a note takes its place.
TEST(PagerTyping, ALimitMetWhileTypingEndsTheEntryNotThePad) {
  const struct {
    long filled;  // notes filled with "n", after page 1
    bool pageOneFilled;
    std::string typed;
    bool stored;
  } cases[] = {
      {kMaxLiveTexts, false, "abc\r", false},
      {kMaxLiveTexts, false, "a\r", false},
      {kMaxLiveTexts - 1, false, "abc\r", true},
      {kMaxLiveTexts - 1, true, std::string(255, 'w') + "\r", true},
  };
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.filled) + (c.pageOneFilled ? " over n " : " ") +
                              std::to_string(c.typed.size());
    const std::string first = c.pageOneFilled ? "\"n\"\r\n" : "\"\"\r\n";
    std::string file = std::to_string(c.filled + 1) + "\r\n" + first;
    for (long i = 0; i < c.filled; ++i) file += "\"n\"\r\n";
    PadRig rig(testing::Storage::kMemory);
    rig.write("quorvane.ini", file);
    rig.keys(c.typed);
    rig.run();
    ASSERT_FALSE(rig.ended) << where << rig.session->frame().fatalReport();
    const std::string typed = c.typed.substr(0, c.typed.size() - 1);
    if (c.stored) {
      EXPECT_EQ(rig.trimmedRow(25), "") << where;
      EXPECT_EQ(rig.note(1), typed) << where;
    } else {
      EXPECT_EQ(rig.trimmedRow(25),
                "Error 14 at pgm-ctr: " + std::to_string(static_cast<int>(kTypeStore)))
          << where;
      EXPECT_EQ(rig.note(1), "") << where;
    }
    EXPECT_EQ(rig.trimmedRow(1), rig.note(1).substr(0, 80)) << where;  // the page drawn again
    EXPECT_EQ(rig.row(22, 64, 13), "page  1  of  ") << where;
    // Paging on draws the panel's fixed words, which are no live texts either.
    rig.key(kScanRight);
    rig.run();
    ASSERT_FALSE(rig.ended) << where << rig.session->frame().fatalReport();
    EXPECT_EQ(rig.row(22, 64, 13), "page  2  of  ") << where;
    EXPECT_EQ(rig.trimmedRow(1), "n") << where;
    rig.keys("\x1b");
    rig.run();
    EXPECT_TRUE(rig.ended) << where << rig.trimmedRow(25);
    EXPECT_EQ(rig.status, 0) << where;
    std::string saved = file;
    if (c.stored) saved.replace(saved.find(first), first.size(), "\"" + typed + "\"\r\n");
    // Compared whole, never printed: the files are large.
    EXPECT_TRUE(rig.dataFile() == saved) << where;
  }
}

}  // namespace
}  // namespace qv
