// The conflict copies sync tools leave beside the file: found by name, merged page by page
// at the start with a base only where this host's save wrote one of the two files, saved
// by Esc, and removed only when the saved file holds them whole; any other left alone.
#include "store/conflict_copies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disk/fingerprint.h"
#include "disk/merge_records.h"
#include "disk/note_history.h"
#include "disk/own_files.h"
#include "disk/place.h"
#include "disk/shown_name.h"
#include "files/pad_form.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;
using testing::TempDir;

const std::string kState = "/home/u/.local/state/quorvane";
constexpr std::uint8_t kRight = 77;

std::string padFile(int count, const std::vector<std::string>& notes) {
  return padFormOf(std::to_string(count),
                   std::vector<std::string_view>(notes.begin(), notes.end()));
}

const std::string kRead = padFile(3, {"a", "b", "c"});   // both machines read this
const std::string kHere = padFile(3, {"a", "B", "c"});   // this host changed page 2
const std::string kThere = padFile(3, {"a", "b", "C"});  // the other changed page 3
const std::string kMerged = padFile(3, {"a", "B", "C"});

// A line as row 25 shows it: what fits, without the blanks after it.
std::string onRow(std::string line) {
  line.resize(std::min<std::size_t>(line.size(), 80));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// One name of each form, a copy of a copy among them.
const char* const kCopyNames[] = {
    "quorvane.sync-conflict-20260102-030405-ABCD123.ini",
    "quorvane (Alice's conflicted copy 2026-01-02).ini",
    "Quorvane (conflicted copy alice 2026-01-02 030405).INI",
    "quorvane_conflict-20260102-030405.ini",
    "quorvane_conflict-20260102-030405_conflict-20260103-101010.ini",
};

struct Machine {
  MemoryFileSystem memory;
  Machine() {
    memory.makeDirectory("/home");
    memory.makeDirectory("/home/u");
  }
  FaultyFileSystem faulty{memory};
  std::unique_ptr<PadRig> start(const std::string& keys = "", bool leaveUnsaved = false) {
    auto rig = std::make_unique<PadRig>(Storage::kMemory);
    rig->fileSystem = &faulty;
    rig->stateDirectory = kState;
    rig->keys(keys);
    if (leaveUnsaved) {
      rig->backend.addBreak();  // Ctrl+\ leaves unsaved, at the next look at the keys
      rig->keys("x");
    }
    rig->run();
    return rig;
  }
  std::vector<HistoryEntry> history() {
    auto home = std::make_shared<OwnFiles>(memory, resolvePlace(memory, "quorvane.ini"), kState);
    return NoteHistory(home).read();
  }
  // A save of this host's wrote `copy` from a file of `count` notes whose pages held
  // `read`: its record, as that save kept it. 0 or the errno.
  int recordSave(const std::string& copy, int count,
                 const std::vector<std::pair<int, std::string>>& read = {}) {
    memory.makeDirectory("/home/u/.local", 0700);
    memory.makeDirectory("/home/u/.local/state", 0700);
    memory.makeDirectory(kState, 0700);
    OwnFiles home(memory, resolvePlace(memory, "quorvane.ini"), kState);
    ContentHash hash;
    hash.add(copy);
    ReadRecord record;
    record.written = BytesSeen{copy.size(), hash.value()};
    record.count = count;
    for (const auto& [page, text] : read) record.digests.emplace_back(page, digestOf(text).hash);
    return addReadRecord(home, record);
  }
};

TEST(StoreConflictCopies, NamesOfCopiesAreToldWithoutRegardToCase) {
  for (const char* name : kCopyNames) {
    EXPECT_TRUE(isConflictCopyName(name, "quorvane.ini")) << name;
  }
  const char* const others[] = {
      "quorvane.ini",
      "quorvane.ini.20260102-030405.conflict",             // a version the pad kept
      "quorvane.sync-conflict-20260102-030405-ABC12.ini",  // a device id too short
      "quorvane.sync-conflict-2026012-030405-ABCD123.ini",
      "quorvane_conflict-20260102-0304.ini",
      "quorvane (copy 2026-01-02).ini",
      "other (conflicted copy 2026-01-02 030405).ini",
      "quorvane (conflicted copy 2026-01-02 030405).txt",
      "quorvane_conflict-20260102-030405_conflict-20260103-101010_conflict-20260104-101010.ini",
  };
  for (const char* name : others) {
    EXPECT_FALSE(isConflictCopyName(name, "quorvane.ini")) << name;
  }
}

// This host's save wrote one of the two: the side that changed a page wins it, the first
// Esc saves the merge and the copy goes. Without such a save there is no base: the file's
// text stays on every page that differs, the copy's goes to the history, and the copy stays.
TEST(StoreConflictCopies, EachCopyIsMergedWithARecordedBaseAndWithout) {
  enum class Base { kCopyIsOurs, kFileIsOurs, kNone };
  for (const char* name : kCopyNames) {
    for (const Base base : {Base::kCopyIsOurs, Base::kFileIsOurs, Base::kNone}) {
      const std::string what =
          std::string(name) + " base " + std::to_string(static_cast<int>(base));
      Machine here;
      here.memory.writeFile("/quorvane.ini", kRead);
      if (base != Base::kNone) {
        here.start();  // nothing saved: a save that wrote nothing records nothing
        std::unique_ptr<PadRig> first = here.start();
        first->key(kRight);
        first->keys("B\r\x1b");
        first->run();
        ASSERT_TRUE(first->ended) << what;
        ASSERT_EQ(here.memory.readFile("/quorvane.ini"), kHere) << what;
      }
      // The sync tool put the other machine's file in its place, or beside it.
      const bool copyIsOurs = base != Base::kFileIsOurs;
      here.memory.writeFile("/" + std::string(name), copyIsOurs ? kHere : kThere);
      here.memory.writeFile("/quorvane.ini", copyIsOurs ? kThere : kHere);
      std::unique_ptr<PadRig> rig = here.start();
      ASSERT_FALSE(rig->ended) << what;
      if (base == Base::kNone) {
        EXPECT_EQ(rig->note(2), copyIsOurs ? "b" : "B") << what;
        EXPECT_EQ(rig->note(3), copyIsOurs ? "C" : "c") << what;
        EXPECT_EQ(
            rig->trimmedRow(25),
            onRow(lineNaming("pages 2, 3 kept the file's text; Ctrl+Z there shows that of ", name)))
            << what;
        const std::vector<HistoryEntry> kept = here.history();
        ASSERT_EQ(kept.size(), 2u) << what;
        EXPECT_EQ(kept[0].page, 2);
        EXPECT_EQ(kept[0].text, "B");
        EXPECT_EQ(kept[0].by, TakenBy::kConflict);
        rig->keys("\x1b");
        rig->run();
        EXPECT_EQ(here.memory.readFile("/quorvane.ini"), kThere)
            << what << ": nothing new, nothing written";
        EXPECT_EQ(here.memory.readFile("/" + std::string(name)), kHere) << what;
        continue;
      }
      EXPECT_EQ(rig->note(2), "B") << what;
      EXPECT_EQ(rig->note(3), "C") << what;
      EXPECT_EQ(rig->trimmedRow(25), onRow(lineNaming("Esc saves 1 page from ", name))) << what;
      rig->keys("\x1b");
      rig->run();
      ASSERT_TRUE(rig->ended) << what;
      EXPECT_EQ(here.memory.readFile("/quorvane.ini"), kMerged) << what;
      EXPECT_FALSE(here.memory.exists("/" + std::string(name))) << what;
    }
  }
}

// The whole way on a real file system: a save here, the other machine's file synced in
// with this one's as the copy, a start that merges it, an Esc that saves and removes it.
TEST(StoreConflictCopies, OnDiskASyncedConflictIsMergedSavedAndItsCopyRemoved) {
  PadRig first(Storage::kDisk);
  const std::string state = first.dir->path() + "/state/quorvane";
  first.stateDirectory = state;
  first.write("quorvane.ini", kRead);
  first.key(kRight);
  first.keys("B\r\x1b");
  first.run();
  ASSERT_TRUE(first.ended);
  ASSERT_EQ(first.dataFile(), kHere);
  const std::string name = kCopyNames[0];
  ASSERT_EQ(::rename("quorvane.ini", name.c_str()), 0);
  first.write("quorvane.ini", kThere);
  PadRig second(Storage::kMemory);  // the same working directory, on disk
  second.fileSystem = &first.posix;
  second.stateDirectory = state;
  second.run();
  ASSERT_FALSE(second.ended);
  EXPECT_EQ(second.note(2), "B");
  EXPECT_EQ(second.trimmedRow(25), onRow(lineNaming("Esc saves 1 page from ", name)));
  second.keys("\x1b");
  second.run();
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(first.dataFile(), kMerged);
  EXPECT_FALSE(first.exists(name));
  // The record of what the saves had read, and the history of the text page 2 held.
  const std::vector<std::string> kept = TempDir::entries(state);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].ends_with("%quorvane.ini.history")) << kept[0];
  EXPECT_TRUE(kept[1].ends_with("%quorvane.ini.reads")) << kept[1];
  EXPECT_EQ(TempDir::modeOf(state + "/" + kept[1]), 0600u);
}

TEST(StoreConflictCopies, CtrlBackslashLeavesTheCopyAndTheFile) {
  Machine here;
  here.memory.writeFile("/quorvane.ini", kRead);
  std::unique_ptr<PadRig> first = here.start();
  first->key(kRight);
  first->keys("B\r\x1b");
  first->run();
  const std::string name = kCopyNames[0];
  here.memory.writeFile("/" + name, kHere);
  here.memory.writeFile("/quorvane.ini", kThere);
  std::unique_ptr<PadRig> rig = here.start("", true);
  ASSERT_TRUE(rig->ended);
  EXPECT_EQ(here.memory.readFile("/quorvane.ini"), kThere);
  EXPECT_EQ(here.memory.readFile("/" + name), kHere);
  const std::vector<std::string> told = rig->session->notices();
  EXPECT_NE(std::find(told.begin(), told.end(),
                      "the conflict copy " + name +
                          " was merged but not saved: it is left as it is, and the next start "
                          "merges it again"),
            told.end())
      << ::testing::PrintToString(told);
}

// A copy the pad may not trust, or that is no pad's file, is named and left as it is.
TEST(StoreConflictCopies, ACopyThePadMayNotMergeIsLeftAloneAndNamed) {
  const std::string name = kCopyNames[1];
  struct Case {
    const char* what;
    void (*layOut)(MemoryFileSystem&, const std::string&);
    const char* why;
  };
  const Case cases[] = {
      {"no pad's file",
       [](MemoryFileSystem& fs, const std::string& copy) { fs.writeFile(copy, "hello, world\n"); },
       "no pad's file: no usable note count"},
      {"another user's",
       [](MemoryFileSystem& fs, const std::string& copy) {
         fs.writeFile(copy, kThere);
         fs.setOwner(copy, 2000, 2000);
       },
       "another user's"},
      {"a link",
       [](MemoryFileSystem& fs, const std::string& copy) {
         fs.writeFile("/elsewhere", kThere);
         fs.makeLink("/elsewhere", copy);
       },
       "a link"},
      {"in a directory anyone may write to",
       [](MemoryFileSystem& fs, const std::string& copy) {
         fs.writeFile(copy, kThere);
         fs.setMode("/", 01777);
       },
       "in a directory anyone may write to"},
  };
  for (const Case& c : cases) {
    Machine here;
    here.memory.writeFile("/quorvane.ini", kRead);
    c.layOut(here.memory, "/" + name);
    const std::optional<std::string> before = here.memory.readFile("/" + name);
    std::unique_ptr<PadRig> rig = here.start();
    ASSERT_FALSE(rig->ended) << c.what;
    EXPECT_EQ(rig->note(3), "c") << c.what;
    EXPECT_EQ(rig->trimmedRow(25),
              onRow(lineNaming("conflict copy left as it is (" + std::string(c.why) + "): ", name)))
        << c.what;
    rig->keys("\x1b");
    rig->run();
    EXPECT_EQ(here.memory.readFile("/quorvane.ini"), kRead) << c.what;
    EXPECT_TRUE(here.memory.exists("/" + name)) << c.what;
    EXPECT_EQ(here.memory.readFile("/" + name), before) << c.what;
  }
}

// The save removes the copy only where its every text is in the saved file and the copy is
// still the one merged; else it stays, and standard error says why.
TEST(StoreConflictCopies, TheSaveRemovesACopyOnlyWhenItHoldsItWhole) {
  const std::string name = kCopyNames[2];
  struct Case {
    const char* what;
    const char* keys;  // after the start, before the Esc
    bool rewrite;      // the copy is written anew before the Esc
    bool failUnlink;
    bool removed;
    const char* notice;
  };
  const Case cases[] = {
      {"held whole", "", false, false, true, " is merged and removed"},
      {"its page erased again", "\x53", false, false, false, " stays: its text on page 2"},
      {"rewritten since the start", "", true, false, false, " changed since the start merged it"},
      {"its removal fails", "", false, true, false, " is merged but could not be removed"},
  };
  for (const Case& c : cases) {
    Machine here;
    here.memory.writeFile("/quorvane.ini", kRead);
    std::unique_ptr<PadRig> first = here.start();
    first->key(kRight);
    first->keys("B\r\x1b");
    first->run();
    here.memory.writeFile("/" + name, kHere);
    here.memory.writeFile("/quorvane.ini", kThere);
    std::unique_ptr<PadRig> rig = here.start();
    ASSERT_EQ(rig->note(2), "B") << c.what;
    if (c.keys[0] == '\x53') {
      rig->key(kRight);
      rig->key(0x53);  // Delete on page 2
    }
    if (c.rewrite) here.memory.writeFile("/" + name, padFile(3, {"a", "B2", "c"}));
    if (c.failUnlink) {
      here.faulty.reset();
      here.faulty.failCallOf(FsCall::kUnlink, 1, EACCES);
    }
    rig->keys("\x1b");
    rig->run();
    ASSERT_TRUE(rig->ended) << c.what;
    EXPECT_EQ(here.memory.exists("/" + name), !c.removed) << c.what;
    const std::vector<std::string>& notices = rig->session->pad().notices.lines();
    const std::string expected = "the conflict copy " + name + c.notice;
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                            [&](const std::string& line) { return line.starts_with(expected); }))
        << c.what << ": no notice '" << expected << "'";
  }
}

// A copy with nothing the file lacks goes at an Esc that has nothing to write (a count of
// another form is no change); one that brings only a higher count gets it saved.
TEST(StoreConflictCopies, ACopyWithNoNewNoteGoesAtTheEsc) {
  const std::string name = kCopyNames[3];
  struct Case {
    const char* what;
    std::string file, copy;
    std::string before;  // the words before the copy's name on row 25
    std::string saved;
  };
  const std::string asRead = "3.0\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n";
  const Case cases[] = {
      {"the same notes", asRead, kRead,
       "nothing new in this conflict copy, Esc removes it: ", asRead},
      {"a higher count", kRead, padFile(5, {"a", "b", "c"}), "Esc saves the count 5 from ",
       padFile(5, {"a", "b", "c", "", ""})},
  };
  for (const Case& c : cases) {
    Machine here;
    here.memory.writeFile("/quorvane.ini", c.file);
    here.memory.writeFile("/" + name, c.copy);
    std::unique_ptr<PadRig> rig = here.start();
    ASSERT_FALSE(rig->ended) << c.what;
    EXPECT_EQ(rig->trimmedRow(25), onRow(lineNaming(c.before, name))) << c.what;
    rig->keys("\x1b");
    rig->run();
    ASSERT_TRUE(rig->ended) << c.what;
    EXPECT_EQ(here.memory.readFile("/quorvane.ini"), c.saved) << c.what;
    EXPECT_FALSE(here.memory.exists("/" + name)) << c.what;
  }
}

// The pages a copy brought past the file as read, and a note typed on one of them, are
// this pad's changes: an Esc that meets another pad's save merges them like any other.
// A copy of five notes this host's save wrote from the file as read (three notes).
std::string copyAddingPages(Machine& here) {
  here.memory.writeFile("/quorvane.ini", kRead);
  const std::string name = kCopyNames[0];
  const std::string copy = padFile(5, {"a", "b", "c", "", "e"});
  here.memory.writeFile("/" + name, copy);
  EXPECT_EQ(here.recordSave(copy, 3, {{1, "a"}, {2, "b"}, {3, "c"}}), 0);
  return name;
}

TEST(StoreConflictCopies, PagesACopyAddedAreKeptByAnEscThatMerges) {
  Machine here;
  const std::string name = copyAddingPages(here);
  std::unique_ptr<PadRig> rig = here.start();
  ASSERT_FALSE(rig->ended);
  ASSERT_EQ(rig->note(5), "e");
  for (int i = 1; i < 4; ++i) rig->key(kRight);
  rig->keys("typed\r");
  rig->run();
  here.memory.writeFile("/quorvane.ini", padFile(3, {"A", "b", "c"}));  // another pad's save
  rig->keys("\x1b");
  rig->run();
  ASSERT_TRUE(rig->ended);
  EXPECT_EQ(here.memory.readFile("/quorvane.ini"), padFile(5, {"A", "b", "c", "typed", "e"}));
  EXPECT_FALSE(here.memory.exists("/" + name));
}

// A note typed on a page the copy added, then left unsaved: the end of the run names
// that page among those left unsaved, as any other.
TEST(StoreConflictCopies, ANoteTypedOnAPageACopyAddedIsToldLeftUnsaved) {
  Machine here;
  const std::string name = copyAddingPages(here);
  std::unique_ptr<PadRig> rig = here.start();
  ASSERT_FALSE(rig->ended);
  for (int i = 1; i < 4; ++i) rig->key(kRight);
  rig->keys("typed\r");
  rig->run();
  rig->backend.addBreak();
  rig->keys("x");
  rig->run();
  ASSERT_TRUE(rig->ended);
  const std::vector<std::string> told = rig->session->notices();
  const bool named = std::any_of(told.begin(), told.end(), [](const std::string& line) {
    return line.find("left unsaved") != std::string::npos && line.find("4") != std::string::npos;
  });
  EXPECT_TRUE(named) << ::testing::PrintToString(told);
  EXPECT_EQ(here.memory.readFile("/quorvane.ini"), kRead);
  EXPECT_TRUE(here.memory.exists("/" + name));
}

TEST(StoreConflictCopies, AMergePastTheNoteLimitLeavesTheCopy) {
  Machine here;
  std::vector<std::string> many(30719, "n");
  const std::string copy = padFile(30719, many);
  std::vector<std::string> one(30720);
  one.back() = "last";
  here.memory.writeFile("/quorvane.ini", padFile(30720, one));
  const std::string name = kCopyNames[0];
  here.memory.writeFile("/" + name, copy);
  // A save of this host's wrote the copy from a file of one empty note.
  ASSERT_EQ(here.recordSave(copy, 1), 0);
  std::unique_ptr<PadRig> rig = here.start();
  ASSERT_FALSE(rig->ended);
  EXPECT_EQ(rig->note(1), "");
  EXPECT_EQ(rig->trimmedRow(25),
            onRow(lineNaming("conflict copy left as it is (merged, the notes would pass 30719): ",
                             name)));
  rig->keys("\x1b");
  rig->run();
  EXPECT_EQ(here.memory.readFile("/" + name), copy);
}

}  // namespace
}  // namespace qv
