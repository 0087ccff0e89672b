// A hang-up whose save cannot go through (another pad holds the lock; slow media): the
// notes are in the journal, synced at their keys, and the next start brings them back;
// only where the journal misses a note are they put in a rescue file of their own before
// the save is tried, which the next start names. A save that went through leaves none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {
using testing::PadRig;
using testing::TempDir;

const std::string kTwoNotes = "2\r\n\"one\"\r\n\"two\"\r\n";

std::vector<std::string> rescues() {
  std::vector<std::string> found;
  for (const std::string& name : TempDir::entries()) {
    if (name.find(".rescue") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A file system where no journal of notes can be made, beside the file or anywhere.
class RefusesJournals : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && name.find(".notes.") != std::string::npos) {
      return SysResult::fail(EACCES);
    }
    return FaultyFileSystem::openAt(dir, name, flags, mode);
  }
  // Nor can a rescue file be removed once made, as on a file system turned read-only.
  bool keepRescues = false;
  SysResult unlinkAt(int dir, const std::string& name) override {
    if (keepRescues && name.ends_with(".rescue")) return SysResult::fail(EROFS);
    return FaultyFileSystem::unlinkAt(dir, name);
  }
};

// Another pad's save holds the lock for longer than this pad waits, while a hang-up
// comes after one note was stored.
void hangUpThatCannotSave(PadRig& rig) {
  TempDir::write("quorvane.ini", kTwoNotes);
  rig.keys("new one\r");
  rig.run();
  ASSERT_FALSE(rig.ended);
  const int held = ::open(".quorvane.ini.lock", O_RDWR);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  rig.backend.addTerminate();
  rig.run();
  ::close(held);
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 1);
  EXPECT_EQ(rig.dataFile(), kTwoNotes) << "the save did not go through";
}

TEST(StoreRescue, AHangUpThatCannotSaveLeavesTheNotesInTheJournalForTheNextStart) {
  PadRig rig;
  hangUpThatCannotSave(rig);
  EXPECT_TRUE(rescues().empty()) << "the journal holds every note";
  std::string journal;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("quorvane.ini.notes.")) journal = name;
  }
  ASSERT_FALSE(journal.empty());
  const std::vector<std::string> notices = rig.session->notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "the notes could not be saved; the journal of notes " + journal +
                                " keeps them, and the next start here brings them back");
  rig.session.reset();

  PadRig again(testing::Storage::kMemory);
  again.fileSystem = &again.posix;
  again.run();
  ASSERT_FALSE(again.ended);
  EXPECT_EQ(again.note(1), "new one");
  EXPECT_EQ(again.trimmedRow(25),
            "1 note stored by a pad that ended unsaved came back; Esc saves them");
}

TEST(StoreRescue, AHangUpThatCannotSaveNorJournalKeepsTheNotesAndTheNextStartSaysWhere) {
  // Made before the rig, so they outlive the pad's session.
  PosixFileSystem disk;
  RefusesJournals files(disk);
  PadRig rig;
  rig.fileSystem = &files;
  hangUpThatCannotSave(rig);
  const std::vector<std::string> kept = rescues();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("quorvane.ini.") && kept[0].ends_with(".rescue")) << kept[0];
  EXPECT_EQ(TempDir::read(kept[0]), "2\r\n\"new one\"\r\n\"two\"\r\n");
  const std::vector<std::string> notices = rig.session->notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "the notes could not be saved; they are kept in " + kept[0]);

  // The next start, in the same directory.
  PadRig again(testing::Storage::kMemory);
  again.fileSystem = &again.posix;
  again.run();
  ASSERT_FALSE(again.ended);
  EXPECT_EQ(again.trimmedRow(25), "notes a hang-up could not save are in " + kept[0]);
  EXPECT_EQ(rescues(), kept) << "a rescue file is the user's to remove";
}

// One note typed, then a hang-up whose save goes through.
void hangUpThatSaves(PadRig& rig) {
  TempDir::write("quorvane.ini", kTwoNotes);
  rig.keys("new one\r");
  rig.run();
  rig.backend.addTerminate();
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), "2\r\n\"new one\"\r\n\"two\"\r\n");
}

TEST(StoreRescue, AHangUpThatSavesLeavesNoRescue) {
  for (const bool journals : {true, false}) {
    PosixFileSystem disk;
    RefusesJournals noJournal(disk);
    PadRig rig;
    if (!journals) rig.fileSystem = &noJournal;
    hangUpThatSaves(rig);
    EXPECT_TRUE(rescues().empty()) << journals;
    if (journals) {
      EXPECT_TRUE(rig.session->notices().empty());
    }
  }
}

TEST(StoreRescue, ARescueThatCannotBeRemovedAfterTheSaveIsSaidToBeDeleted) {
  // Made before the rig, so it outlives the pad's session.
  PosixFileSystem disk;
  RefusesJournals files(disk);
  files.keepRescues = true;
  PadRig rig;
  rig.fileSystem = &files;
  hangUpThatSaves(rig);
  const std::vector<std::string> kept = rescues();
  ASSERT_EQ(kept.size(), 1u);
  const std::vector<std::string> notices = rig.session->notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "the notes are saved, but the copy made at the hang-up, " + kept[0] +
                            ", could not be removed (Read-only file system); delete it by hand");
}

// A rescue file another user planted beside the data file is not named as the user's.
TEST(StoreRescue, APlantedRescueFileIsNotNamedAsTheUsers) {
  PadRig rig(testing::Storage::kMemory);
  rig.memory.writeFile("/quorvane.ini", kTwoNotes);
  rig.memory.writeFile("/quorvane.ini.20240101-090000.rescue", "2\r\n\"evil\"\r\n\"\"\r\n");
  rig.memory.setOwner("/quorvane.ini.20240101-090000.rescue", 2000, 2000);
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25), "");
  PadRig own(testing::Storage::kMemory);
  own.memory.writeFile("/quorvane.ini", kTwoNotes);
  own.memory.writeFile("/quorvane.ini.20240101-090000.rescue", "2\r\n\"mine\"\r\n\"\"\r\n");
  own.run();
  EXPECT_EQ(own.trimmedRow(25),
            "notes a hang-up could not save are in quorvane.ini.20240101-090000.rescue");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A rescue file in a deep state directory: row 25 shortens its path from the left and
// keeps the file's own name whole.
TEST(StoreRescue, ALongRescuePathKeepsItsNameOnRowTwentyFive) {
  PadRig rig;
  TempDir::write("quorvane.ini", kTwoNotes);
  const std::string state = std::filesystem::current_path().string() +
                            "/a-rather-long-home/with/.local/state/and/more/quorvane";
  std::filesystem::create_directories(state);
  std::filesystem::permissions(state, std::filesystem::perms::owner_all);
  std::string encoded;
  for (const char c : std::filesystem::current_path().string()) encoded += c == '/' ? '%' : c;
  const std::string own = "quorvane.ini.20270101-224500.rescue";
  const std::string whole = state + "/" + encoded + "%" + own;
  ASSERT_GT(whole.size(), 80u);
  TempDir::write(whole, "2\r\n\"kept\"\r\n\"\"\r\n");
  rig.stateDirectory = state;
  rig.run();
  ASSERT_FALSE(rig.ended);
  const std::string row = rig.trimmedRow(25);
  const std::string head = "notes a hang-up could not save are in ...";
  EXPECT_TRUE(row.starts_with(head)) << row;
  EXPECT_TRUE(row.ends_with("%" + own)) << row;
  EXPECT_LE(row.size(), 80u);
}

}  // namespace
}  // namespace qv
