// Notes stored and never saved, because the pad was killed: the next start brings them
// back from the journal and Esc saves them; a Ctrl+\ exit, a save, leave nothing to come
// back; a torn, a foreign and another user's journal are each handled as they must be.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/key.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {
using testing::PadRig;
using testing::Storage;
using testing::TempDir;

const std::string kThree = "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n";

std::vector<std::string> journals() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (testing::isNoteJournalName(name)) found.push_back(name);
  }
  return found;
}

// A pad in the working directory that is already there (the first rig's).
std::unique_ptr<PadRig> padHere() {
  auto rig = std::make_unique<PadRig>(Storage::kMemory);
  rig->fileSystem = &rig->posix;
  return rig;
}

// Stores "new one" on page 1 and empties page 2, then is killed: nothing of it runs on.
void storeAndDie() {
  auto rig = padHere();
  rig->keys("new one\r");
  rig->key(kScanRight);
  rig->key(kScanDelete);
  rig->run();
  ASSERT_FALSE(rig->ended);
  ASSERT_EQ(journals().size(), 1u) << "each stored note is in the journal before the next key";
  // A kill: nothing more of this pad runs; its journal stays, its lock goes with it.
  rig->session.reset();
}

TEST(StoreNotesBack, NotesStoredAndKilledComeBackAndEscSavesThem) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  storeAndDie();
  EXPECT_EQ(TempDir::read("quorvane.ini"), kThree) << "nothing was saved";

  auto next = padHere();
  next->run();
  ASSERT_FALSE(next->ended);
  EXPECT_EQ(next->note(1), "new one");
  EXPECT_EQ(next->note(2), "");
  EXPECT_EQ(next->note(3), "three");
  EXPECT_EQ(next->trimmedRow(25),
            "2 notes stored by a pad that ended unsaved came back; Esc saves them");
  ASSERT_EQ(journals().size(), 1u) << "the dead pad's entries are this pad's now";
  next->keys("\x1b");
  next->run();
  EXPECT_EQ(next->status, 0);
  EXPECT_EQ(TempDir::read("quorvane.ini"), "3\r\n\"new one\"\r\n\"\"\r\n\"three\"\r\n");
  EXPECT_TRUE(journals().empty());

  // Once saved, nothing comes back a second time.
  auto third = padHere();
  third->run();
  EXPECT_EQ(third->trimmedRow(25), "");
  EXPECT_EQ(third->note(1), "new one");
}

TEST(StoreNotesBack, ACtrlBackslashExitBringsNothingBack) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  {
    auto rig = padHere();
    rig->keys("dropped\r");
    rig->run();
    rig->backend.addBreak();
    rig->keys("x");
    rig->run();
    ASSERT_TRUE(rig->ended);
    EXPECT_EQ(rig->status, 0);
    // Left unsaved on purpose, and said so.
    const std::vector<std::string> notices = rig->session->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "1 note stored on page 1 was left unsaved: quorvane.ini keeps the notes it had");
  }
  EXPECT_TRUE(journals().empty());
  auto next = padHere();
  next->run();
  EXPECT_EQ(next->note(1), "one");
}

// The notes that came back and are then dropped with Ctrl+\ are kept, not thrown away.
TEST(StoreNotesBack, NotesThatCameBackAreKeptWhenTheUserLeavesUnsaved) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  storeAndDie();
  {
    auto next = padHere();
    next->run();
    next->backend.addBreak();
    next->keys("x");
    next->run();
    ASSERT_TRUE(next->ended);
  }
  EXPECT_TRUE(journals().empty());
  std::string kept;
  for (const std::string& name : TempDir::entries()) {
    if (name.ends_with(".recovered")) kept = name;
  }
  ASSERT_FALSE(kept.empty()) << "no version of the notes that came back";
  EXPECT_EQ(TempDir::read(kept), "3\r\n\"new one\"\r\n\"\"\r\n\"three\"\r\n");
  EXPECT_EQ(TempDir::read("quorvane.ini"), kThree);
}

// A kill mid-append leaves a torn last entry: every whole entry before it comes back.
TEST(StoreNotesBack, ATornLastEntryGivesBackEveryWholeOneBeforeIt) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  storeAndDie();
  const std::string journal = journals().at(0);
  const std::string bytes = TempDir::read(journal);
  std::filesystem::resize_file(journal, bytes.size() - 5);
  auto next = padHere();
  next->run();
  EXPECT_EQ(next->note(1), "new one");
  EXPECT_EQ(next->note(2), "two") << "the torn Delete is not applied";
  EXPECT_EQ(next->trimmedRow(25),
            "1 note stored by a pad that ended unsaved came back; Esc saves them");
}

// A journal of another data file (a directory copied with its journal) puts nothing on the
// pages: its notes are kept aside.
TEST(StoreNotesBack, AForeignJournalIsKeptAsideNotApplied) {
  TempDir dir;
  std::filesystem::create_directory("a");
  std::filesystem::create_directory("b");
  TempDir::write("a/quorvane.ini", kThree);
  TempDir::write("b/quorvane.ini", kThree);
  std::filesystem::current_path("a");
  storeAndDie();
  const std::string journal = journals().at(0);
  std::filesystem::rename(journal, "../b/" + journal);
  std::filesystem::current_path("../b");
  auto next = padHere();
  next->run();
  EXPECT_EQ(next->note(1), "one");
  EXPECT_TRUE(journals().empty());
  std::string kept;
  for (const std::string& name : TempDir::entries()) {
    if (name.ends_with(".journal")) kept = name;
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(TempDir::read(kept), "2\r\n\"new one\"\r\n\"\"\r\n");
  std::filesystem::current_path("..");
}

// Stores `text` on page 1 and is killed.
void storeOnPageOneAndDie(const std::string& text) {
  auto rig = padHere();
  rig->keys(text + "\r");
  rig->run();
  ASSERT_FALSE(rig->ended);
  rig->session.reset();
}

// Two pads killed: both journals are applied, the older first; where the later one's note
// replaced what the earlier one stored, the notes as they were are kept as a version.
TEST(StoreNotesBack, TwoDeadPadsJournalsAreAppliedOldestFirst) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  storeOnPageOneAndDie("earlier");
  const std::string first = journals().at(0);
  std::filesystem::rename(first, "aside");
  storeOnPageOneAndDie("later");
  std::filesystem::rename("aside", first);
  std::filesystem::last_write_time(first,
                                   std::filesystem::last_write_time(first) - std::chrono::hours(1));
  auto next = padHere();
  next->run();
  EXPECT_EQ(next->note(1), "later");
  std::string kept;
  for (const std::string& name : TempDir::entries()) {
    if (name.ends_with(".before-journal")) kept = name;
  }
  ASSERT_FALSE(kept.empty()) << "the earlier pad's note is nowhere";
  EXPECT_EQ(TempDir::read(kept), "3\r\n\"earlier\"\r\n\"two\"\r\n\"three\"\r\n");
  EXPECT_EQ(journals().size(), 1u) << "both dead ones are this pad's now";
}

// A file system where no version of the notes before the journal can be made.
class RefusesVersions : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult linkAt(int dir, const std::string& from, const std::string& to) override {
    if (to.find(".before-journal") != std::string::npos) return SysResult::fail(EACCES);
    return FaultyFileSystem::linkAt(dir, from, to);
  }
};

// A note saved since the journal's entry was stored is not written over where its version
// cannot be kept: it stays on its page, and the entry is kept aside instead.
TEST(StoreNotesBack, ANoteSavedSinceStaysWhereItsVersionCannotBeKept) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  storeOnPageOneAndDie("stored \"x\"");
  TempDir::write("quorvane.ini", "3\r\n\"saved since\"\r\n\"two\"\r\n\"three\"\r\n");
  // Made before the pad, so it outlives the pad's session.
  PosixFileSystem disk;
  RefusesVersions files(disk);
  auto next = padHere();
  next->fileSystem = &files;
  next->run();
  ASSERT_FALSE(next->ended);
  EXPECT_EQ(next->note(1), "saved since");
  std::string aside;
  for (const std::string& name : TempDir::entries()) {
    EXPECT_FALSE(name.ends_with(".before-journal")) << name;
    if (name.ends_with(".journal")) aside = name;
  }
  ASSERT_FALSE(aside.empty()) << "the stored note is nowhere";
  // In the form a save writes, so it loads: a quote in the note goes as an apostrophe.
  EXPECT_EQ(TempDir::read(aside), "1\r\n\"stored 'x'\"\r\n");
}

// A journal that cannot be removed after the save would bring its notes back at the next
// start as if they were never saved: standard error says so, and what to do.
class KeepsJournals : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult unlinkAt(int dir, const std::string& name) override {
    if (testing::isNoteJournalName(name)) return SysResult::fail(EROFS);
    return FaultyFileSystem::unlinkAt(dir, name);
  }
};

TEST(StoreNotesBack, AJournalLeftAfterTheSaveIsSaid) {
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  PosixFileSystem disk;
  KeepsJournals files(disk);
  auto rig = padHere();
  rig->fileSystem = &files;
  rig->keys("new one\r\x1b");
  rig->run();
  ASSERT_TRUE(rig->ended);
  EXPECT_EQ(rig->status, 0);
  const std::vector<std::string> left = journals();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(rig->session->notices(),
            std::vector<std::string>{"the notes are saved, but the journal of notes " + left[0] +
                                     " could not be removed (Read-only file system); delete it, "
                                     "or the next start brings its notes back again"});
}

// A key that leaves the note as it was (Delete on an empty page, the same text again)
// stores nothing: no journal is made, nor a sync done, for it.
TEST(StoreNotesBack, AKeyThatChangesNoNoteJournalsNothing) {
  TempDir dir;
  TempDir::write("quorvane.ini", "2\r\n\"one\"\r\n\"\"\r\n");
  auto rig = padHere();
  rig->key(kScanRight);
  rig->key(kScanDelete);
  rig->key(kScanLeft);
  rig->keys("one\r");
  rig->run();
  ASSERT_FALSE(rig->ended);
  EXPECT_TRUE(journals().empty());
}

// Another user's journal could put words in the user's notes: never applied, left alone.
TEST(StoreNotesBack, AnotherUsersJournalIsNeverApplied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  TempDir::write("quorvane.ini", kThree);
  storeAndDie();
  const std::string journal = journals().at(0);
  ASSERT_EQ(::chown(journal.c_str(), 4321, 4321), 0);
  auto next = padHere();
  next->run();
  EXPECT_EQ(next->note(1), "one");
  EXPECT_EQ(journals(), std::vector<std::string>{journal});
  EXPECT_TRUE(next->trimmedRow(25).starts_with(
      "another user's journal, left as it is; start where it shows as yours: quorvane"))
      << next->trimmedRow(25);
  next->keys("\x1b");
  next->run();
  const std::vector<std::string> notices = next->session->notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front(), journal +
                                 " is another user's journal of notes: it was not applied, and "
                                 "is left as it is; if it is yours (a network file system may "
                                 "show your files as another user's), start the pad where the "
                                 "file shows as yours, on the server or on a mount that maps its "
                                 "owners to you");
}

// From the n-th call on, every call fails and nothing more is written: a machine that
// died there.
class DiesAtCall : public FaultyFileSystem {
 public:
  DiesAtCall(FileSystem& inner, long n) : FaultyFileSystem(inner), n_(n) {}
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    return dead() ? SysResult::fail(EIO) : FaultyFileSystem::openAt(dir, name, flags, mode);
  }
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (!dead()) return FaultyFileSystem::pwrite(fd, data, size, offset);
    // The machine stops part way through this write.
    if (!torn_) FaultyFileSystem::pwrite(fd, data, size / 2, offset);
    torn_ = true;
    return SysResult::fail(EIO);
  }
  SysResult fsync(int fd) override {
    return dead() ? SysResult::fail(EIO) : FaultyFileSystem::fsync(fd);
  }
  SysResult unlinkAt(int dir, const std::string& name) override {
    return dead() ? SysResult::fail(EIO) : FaultyFileSystem::unlinkAt(dir, name);
  }
  bool died() const { return seen_ >= n_; }

 private:
  bool dead() { return ++seen_ >= n_; }
  long n_;
  long seen_ = 0;
  bool torn_ = false;
};

// A kill at every call of the journal's writing of one note: the next start has the note
// back whole, or not at all, and the data file is as it was.
TEST(StoreNotesBack, AKillAtEveryCallOfTheJournalLeavesTheNoteWholeOrAbsent) {
  int back = 0, absent = 0;
  for (long n = 1; n < 40; ++n) {
    TempDir dir;
    TempDir::write("quorvane.ini", kThree);
    bool died = false;
    {
      auto rig = padHere();
      rig->run();  // the notes are read before the machine starts dying
      ASSERT_FALSE(rig->ended);
      DiesAtCall dying(rig->posix, n);
      rig->fileSystem = &dying;
      // The session holds the file system it began with: a new one over the dying disk.
      rig->session.reset();
      auto pad = padHere();
      pad->fileSystem = &dying;
      pad->run();
      if (pad->ended) continue;  // died before the notes were read: nothing typed
      dying.reset();
      pad->keys("new one\r");
      pad->run();
      died = dying.died();
      pad->session.reset();  // killed
    }
    if (!died) break;  // the whole journal went through before the n-th call
    EXPECT_EQ(TempDir::read("quorvane.ini"), kThree) << "call " << n;
    auto next = padHere();
    next->run();
    ASSERT_FALSE(next->ended) << "call " << n;
    const std::string note = next->note(1);
    EXPECT_TRUE(note == "new one" || note == "one") << "call " << n << ": " << note;
    (note == "new one" ? back : absent) += 1;
  }
  EXPECT_GT(absent, 0) << "no kill came before the entry was whole";
  std::cout << "[ journal  ] kills at each call: " << back << " notes back, " << absent
            << " not yet in the journal\n";
}

// Stored, but the journal's sync fails: row 25 says the note is not safe until Esc.
TEST(StoreNotesBack, AJournalThatFailsSaysSoOnTheBottomRow) {
  PadRig rig;
  TempDir::write("quorvane.ini", kThree);
  rig.run();
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kFsync, 1, EIO);
  rig.keys("new\r");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.note(1), "new");
  EXPECT_EQ(rig.trimmedRow(25), "page 1 is not safe from a crash until Esc (Input/output error)");
}

}  // namespace
}  // namespace qv
