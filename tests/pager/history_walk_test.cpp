// Ctrl+Z walks back through the texts a page held, Ctrl+Y forward; any other key stores
// the text shown and acts. The texts come from this run and, through the history in the
// state directory, from earlier ones: a Delete, a replacement, a run left unsaved.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/key.h"
#include "disk/note_history.h"
#include "program/pad_rig.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;

const std::string kTwo = "2\r\n\"one\"\r\n\"two\"\r\n";
const std::string kState = "/state/quorvane";

std::unique_ptr<PadRig> padOn(MemoryFileSystem& memory) {
  auto rig = std::make_unique<PadRig>(Storage::kMemory);
  rig->fileSystem = &memory;
  rig->stateDirectory = kState;
  return rig;
}

MemoryFileSystem& twoNotes(MemoryFileSystem& memory) {
  memory.makeDirectory("/state", 0700);
  memory.writeFile("/quorvane.ini", kTwo);
  return memory;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// Row 25's lines from the page drawn now, each shown until the next key: F5 does nothing
// on a page, so it only brings the next.
std::vector<std::string> rowLines(PadRig& rig) {
  std::vector<std::string> lines;
  for (int shown = 0; shown < 8 && !rig.trimmedRow(25).empty(); ++shown) {
    lines.push_back(rig.trimmedRow(25));
    rig.key(kScanF5);
    rig.run();
  }
  return lines;
}

TEST(PagerHistoryWalk, CtrlZShowsWhatATypedNoteReplacedAndAnyKeyStoresIt) {
  MemoryFileSystem memory;
  auto rig = padOn(twoNotes(memory));
  rig->keys("first\r");
  rig->run();
  ASSERT_EQ(rig->note(1), "first");
  rig->keys("\x1a");
  rig->run();
  EXPECT_EQ(rig->trimmedRow(1), "one");
  EXPECT_TRUE(startsWith(rig->trimmedRow(25), "page 1: text from ")) << rig->trimmedRow(25);
  EXPECT_NE(rig->trimmedRow(25).find("(replaced by a typed note) \xFA Ctrl+Z older"),
            std::string::npos)
      << rig->trimmedRow(25);
  EXPECT_EQ(rig->note(1), "first") << "nothing is stored while the walk goes on";
  rig->keys("\x1a");
  rig->run();
  EXPECT_EQ(rig->trimmedRow(25), "page 1: no older text");
  rig->keys("\x19");
  rig->run();
  EXPECT_EQ(rig->trimmedRow(1), "first");
  rig->keys("\x1a");
  rig->key(kScanRight);  // ends the walk with "one" stored, then turns the page
  rig->run();
  EXPECT_EQ(rig->note(1), "one");
  EXPECT_EQ(rig->trimmedRow(1), "two");
  rig->keys("\x1b");
  rig->run();
  EXPECT_EQ(rig->status, 0);
  EXPECT_EQ(memory.readFile("/quorvane.ini"), kTwo);
}

TEST(PagerHistoryWalk, ADeleteOfAnEarlierRunIsAKeyAway) {
  MemoryFileSystem memory;
  twoNotes(memory);
  {
    auto first = padOn(memory);
    first->key(kScanDelete);
    first->keys("\x1b");
    first->run();
    ASSERT_EQ(first->status, 0);
  }
  ASSERT_EQ(memory.readFile("/quorvane.ini"), "2\r\n\"\"\r\n\"two\"\r\n");
  auto next = padOn(memory);
  next->keys("\x1a");
  next->run();
  EXPECT_EQ(next->trimmedRow(1), "one");
  EXPECT_NE(next->trimmedRow(25).find("(erased by Delete)"), std::string::npos)
      << next->trimmedRow(25);
  next->keys("\x1b");  // ends the walk with "one" stored, then saves
  next->run();
  EXPECT_EQ(next->status, 0);
  EXPECT_EQ(memory.readFile("/quorvane.ini"), kTwo);
}

TEST(PagerHistoryWalk, NotesLeftUnsavedAndNotesOfAKilledPadComeBackByTheWalk) {
  MemoryFileSystem memory;
  twoNotes(memory);
  {
    auto first = padOn(memory);
    first->keys("left unsaved\r");
    first->run();
    first->backend.addBreak();
    first->keys("x");
    first->run();
    ASSERT_TRUE(first->ended);
    EXPECT_EQ(first->session->notices(),
              std::vector<std::string>{"1 note stored on page 1 was left unsaved: quorvane.ini "
                                       "keeps the notes it had; Ctrl+Z on those pages brings "
                                       "them back"});
  }
  ASSERT_EQ(memory.readFile("/quorvane.ini"), kTwo);
  {
    // Killed after replacing page 2: its journal carries the text it replaced.
    auto killed = padOn(memory);
    killed->key(kScanRight);
    killed->keys("typed then killed\r");
    killed->run();
    ASSERT_FALSE(killed->ended);
  }
  auto next = padOn(memory);
  next->run();
  ASSERT_EQ(next->note(2), "typed then killed") << "the killed pad's note came back";
  next->keys("\x1a");
  next->run();
  EXPECT_EQ(next->trimmedRow(1), "left unsaved");
  EXPECT_NE(next->trimmedRow(25).find("(left unsaved)"), std::string::npos) << next->trimmedRow(25);
  next->key(kScanRight);
  next->keys("\x1a");
  next->run();
  EXPECT_EQ(next->trimmedRow(1), "two");
}

// Another pad saved page 1 while this one typed over it: the merge keeps this pad's
// text, and the other's is a key away on the page at the next start.
TEST(PagerHistoryWalk, TheOtherSideOfAConflictIsAKeyAway) {
  MemoryFileSystem memory;
  twoNotes(memory);
  {
    auto pad = padOn(memory);
    pad->run();
    memory.advanceClock(2);
    memory.writeFile("/quorvane.ini", "2\r\n\"theirs\"\r\n\"two\"\r\n");
    pad->keys("ours\r\x1b");
    pad->run();
    ASSERT_EQ(pad->status, 0);
  }
  ASSERT_EQ(memory.readFile("/quorvane.ini"), "2\r\n\"ours\"\r\n\"two\"\r\n");
  const std::string news =
      "page 1: a merge kept this text over another pad's \xFA Ctrl+Z shows theirs";
  auto next = padOn(memory);
  next->run();
  std::vector<std::string> lines = rowLines(*next);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), news), 1) << ::testing::PrintToString(lines);
  next->keys("\x1a");
  next->run();
  EXPECT_EQ(next->trimmedRow(1), "theirs");
  EXPECT_NE(next->trimmedRow(25).find("(the other pad's, at a merge)"), std::string::npos)
      << next->trimmedRow(25);
  next->keys("\x1a");
  next->run();
  EXPECT_EQ(next->trimmedRow(1), "one") << "what the typed note replaced, older";
  next->keys("\x19\x19");  // back to the text the page held, so no key stores another
  next->key(kScanRight);
  next->key(kScanLeft);
  next->run();
  EXPECT_EQ(next->trimmedRow(25), "") << "said once in a run";
  // A save since that wrote the file is one the user made seeing the page.
  memory.advanceClock(2);
  next->key(kScanRight);
  next->keys("changed\r\x1b");
  next->run();
  ASSERT_EQ(next->status, 0);
  auto third = padOn(memory);
  third->run();
  lines = rowLines(*third);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), news), 0)
      << "told again after a save: " << ::testing::PrintToString(lines);
}

// A note a killed pad stored comes back at the next start: its page says so when shown,
// and the text it replaced is a key away, be it the one the killed pad's key replaced or
// one saved since by another pad.
TEST(PagerHistoryWalk, ANoteThatCameBackSaysSoAndWhatItReplacedIsAKeyAway) {
  const struct {
    const char* what;
    bool savedSince;
    std::string replaced;
    std::string by;
  } cases[] = {
      {"over the note the key replaced", false, "two", "(replaced by a typed note)"},
      {"over a note saved since", true, "saved since", "(replaced by a note that came back)"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem memory;
    twoNotes(memory);
    {
      auto killed = padOn(memory);
      killed->run();
      if (c.savedSince) {
        memory.writeFile("/quorvane.ini", "2\r\n\"one\"\r\n\"saved since\"\r\n");
        memory.advanceClock(2);
      }
      killed->key(kScanRight);
      killed->keys("typed then killed\r");
      killed->run();
      ASSERT_FALSE(killed->ended) << c.what;
    }
    auto next = padOn(memory);
    next->key(kScanRight);
    next->run();
    ASSERT_EQ(next->note(2), "typed then killed") << c.what;
    const std::vector<std::string> lines = rowLines(*next);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(),
              "page 2: a note a pad left unsaved came back \xFA Ctrl+Z shows the text it replaced")
        << c.what << ": " << ::testing::PrintToString(lines);
    next->keys("\x1a");
    next->run();
    EXPECT_EQ(next->trimmedRow(1), c.replaced) << c.what;
    EXPECT_NE(next->trimmedRow(25).find(c.by), std::string::npos)
        << c.what << ": " << next->trimmedRow(25);
  }
}

// A paste is one note, cut by the typing rules as a typed one is: one not stored whole is
// one history entry, whole, and row 25 says how much was stored.
TEST(PagerHistoryWalk, APasteNotStoredWholeIsOneEntryAKeyAway) {
  const std::string longPaste(300, 'x');
  const struct {
    const char* what;
    std::string paste;
    std::string note;
    std::string line;  // empty: none
  } cases[] = {
      {"cut at its first comma", "shopping list, milk, bread", "shopping list",
       "page 1: 13 of 26 pasted characters stored; Ctrl+Z shows it whole"},
      {"past the 256 characters", longPaste, std::string(256, 'x'),
       "page 1: 256 of 300 pasted characters stored; Ctrl+Z shows it whole"},
      {"stored whole", "milk and bread", "milk and bread", ""},
  };
  for (const auto& c : cases) {
    MemoryFileSystem memory;
    auto rig = padOn(twoNotes(memory));
    rig->backend.addPaste(c.paste);
    rig->keys("\r");
    rig->run();
    EXPECT_EQ(rig->note(1), c.note) << c.what;
    const std::vector<std::string> lines = rowLines(*rig);
    const long told = std::count(lines.begin(), lines.end(), c.line);
    EXPECT_EQ(told, c.line.empty() ? 0 : 1) << c.what << ": " << ::testing::PrintToString(lines);
    const std::optional<std::string> kept = memory.readFile(kState + "/%quorvane.ini.history");
    std::vector<HistoryEntry> entries;
    if (kept) NoteHistory::decode(*kept, entries);
    std::erase_if(entries, [](const HistoryEntry& e) { return e.by != TakenBy::kPasted; });
    if (c.line.empty()) {
      EXPECT_TRUE(entries.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.what;
    EXPECT_EQ(entries[0].text, c.paste) << c.what;
    EXPECT_EQ(entries[0].page, 1) << c.what;
    // The walk shows it, and the next key stores it whole, as it was pasted.
    rig->keys("\x1a");
    rig->run();
    EXPECT_NE(rig->trimmedRow(25).find("(pasted, more than was stored)"), std::string::npos)
        << c.what << ": " << rig->trimmedRow(25);
    rig->key(kScanRight);
    rig->run();
    EXPECT_EQ(rig->note(1), c.paste) << c.what;
  }
}

// A history another user owns, or one others may read, is neither read nor written: the
// start says so once, and the walk has only this run's texts.
TEST(PagerHistoryWalk, AHistoryNotTheUsersAloneIsToldOnceAndNotUsed) {
  for (const bool othersOwn : {true, false}) {
    MemoryFileSystem memory;
    {
      auto first = padOn(twoNotes(memory));
      first->key(kScanDelete);
      first->keys("\x1b");
      first->run();
      ASSERT_EQ(first->status, 0);
    }
    const std::string history = kState + "/%quorvane.ini.history";
    const std::optional<std::string> planted = memory.readFile(history);
    ASSERT_TRUE(planted.has_value());
    if (othersOwn) {
      memory.setOwner(history, 2000, 2000);
    } else {
      memory.setMode(history, 0644);
    }
    auto next = padOn(memory);
    next->run();
    const std::vector<std::string> told = rowLines(*next);
    const auto notUsed = std::count_if(told.begin(), told.end(), [](const std::string& line) {
      return line.find("history of texts taken off pages is not yours alone") != std::string::npos;
    });
    EXPECT_EQ(notUsed, 1) << othersOwn;
    next->keys("\x1a");
    next->run();
    EXPECT_EQ(next->trimmedRow(25), "page 1: no older text") << othersOwn;
    next->key(kScanRight);
    next->key(kScanDelete);
    next->keys("\x1b");
    next->run();
    EXPECT_EQ(next->status, 0);
    EXPECT_EQ(memory.readFile(history), planted) << "not written: " << othersOwn;
  }
}

}  // namespace
}  // namespace qv
