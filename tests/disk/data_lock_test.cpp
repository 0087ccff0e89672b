// The one lock every writer takes: the same object for every pad that reaches the file,
// through symbolic links from other directories or through hard links; a lock file
// someone else planted never keeps a save out; a drop box still locks and saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "disk/file_system.h"
#include "files/channels.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::TempDirTest;

const std::string kNotes = "1\r\n\"note\"\r\n";

// Whether another pad could take a record lock on `path` now.
bool lockable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return true;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  const bool free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  ::close(fd);
  return free;
}

class DiskLock : public TempDirTest {};

TEST_F(DiskLock, PadsReachingOneFileFromTwoDirectoriesTakeOneLock) {
  struct Case {
    const char* what;
    bool hardLink;
    const char* otherLock;  // what a pad in b/ locks
  };
  const Case cases[] = {
      {"symbolic links", false, "real/.quorvane.ini.lock"},
      {"hard links", true, "b/quorvane.ini"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("real");
    std::filesystem::remove_all("a");
    std::filesystem::remove_all("b");
    std::filesystem::create_directories("real");
    std::filesystem::create_directories("a");
    std::filesystem::create_directories("b");
    write("real/quorvane.ini", kNotes);
    for (const char* dir : {"a", "b"}) {
      const std::string name = std::string(dir) + "/quorvane.ini";
      if (c.hardLink) {
        ASSERT_EQ(::link("real/quorvane.ini", name.c_str()), 0);
      } else {
        ASSERT_EQ(::symlink("../real/quorvane.ini", name.c_str()), 0);
      }
    }
    PosixFileSystem fs;
    Channels pad(fs);
    pad.lockFile("a/quorvane.ini");
    EXPECT_FALSE(lockable(c.otherLock)) << c.what;
    pad.unlock();
    EXPECT_TRUE(lockable(c.otherLock)) << c.what;
    // Reading at start takes it too, and keeps it until the notes are read.
    pad.openTextFile(Text("a/quorvane.ini"), 1, FileMode::kInput, 128);
    pad.closeAll();
    EXPECT_FALSE(lockable(c.otherLock)) << c.what;
    pad.unlock();
  }
}

TEST_F(DiskLock, TheLockFileIsAsOpenAsTheDataFileAndStays) {
  write("quorvane.ini", kNotes);
  ASSERT_EQ(::chmod("quorvane.ini", 0660), 0);
  PosixFileSystem fs;
  {
    Channels pad(fs);
    pad.lockFile("quorvane.ini");
  }
  EXPECT_EQ(modeOf(".quorvane.ini.lock"), 0660u);
  EXPECT_EQ(read(".quorvane.ini.lock"), "");
}

// Another user's lock file, held for ever, would keep every save out: it is passed over
// for the data file itself.
TEST(DiskLockPlanted, AnotherUsersLockFileNeverKeepsASaveOut) {
  MemoryFileSystem fs;
  fs.makeDirectory("/s");
  fs.setMode("/s", 01777);
  fs.writeFile("/s/quorvane.ini", kNotes);
  fs.setOwner("/s/quorvane.ini", 1000, 1000);
  fs.writeFile("/s/.quorvane.ini.lock", "");
  fs.setOwner("/s/.quorvane.ini.lock", 2000, 2000);
  fs.setMode("/s/.quorvane.ini.lock", 0666);
  const SysResult held = fs.openAt(kWorkingDirectory, "/s/.quorvane.ini.lock", O_RDWR, 0);
  ASSERT_FALSE(held.failed());
  ASSERT_FALSE(fs.lockRecord(static_cast<int>(held.value), F_WRLCK).failed());
  fs.setEffectiveUser(1000, 1000);
  Channels pad(fs);
  pad.lockFile("/s/quorvane.ini");
  EXPECT_EQ(fs.openOn("/s/quorvane.ini"), 1) << "the data file itself is locked instead";
  pad.unlock();
  fs.close(static_cast<int>(held.value));
}

// Mode 1733: anyone may add a file, nobody but its owner may list it.
TEST(DiskLockPlanted, ADropBoxLocksAndSaves) {
  MemoryFileSystem fs;
  fs.makeDirectory("/drop");
  fs.setMode("/drop", 01733);
  fs.setOwner("/drop", 0, 0);
  fs.writeFile("/drop/quorvane.ini", kNotes);
  fs.setOwner("/drop/quorvane.ini", 1000, 1000);
  fs.setEffectiveUser(1000, 1000);
  fs.enforcePermissions();
  Channels pad(fs);
  pad.lockFile("/drop/quorvane.ini");
  pad.openTextFile(Text("/drop/quorvane.ini"), 1, FileMode::kOutput, 128);
  pad.writeNumber(1, 1);
  pad.endRecord(1);
  pad.writeText(1, Text("dropped"));
  pad.endRecord(1);
  pad.closeAll();
  pad.unlock();
  EXPECT_EQ(fs.readFile("/drop/quorvane.ini"), "1\r\n\"dropped\"\r\n");
  EXPECT_TRUE(fs.exists("/drop/.quorvane.ini.lock"));
}

// A held file a kill left: one naming a process that is gone here is taken over at once;
// one cut short before its words were written, once it is more than a moment old; one of
// a live process only when it is a minute old.
TEST(DiskLockPlanted, AHeldFileLeftByAKillIsTakenOver) {
  struct Case {
    const char* what;
    std::string words;
    time_t age;
    bool taken;
  };
  const Case cases[] = {
      {"a process of this machine that is gone", "5eed 99 1\n", 0, true},
      {"cut short before its words", "", 5, true},
      {"cut short a moment ago", "", 0, false},
      {"a live process", "5eed 152 1\n", 5, false},
      {"a live process, a minute old", "5eed 152 1\n", 120, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.writeFile("/quorvane.ini", kNotes);
    fs.writeFile("/.quorvane.ini.held", c.words);
    fs.setRunning(0x98, 1);
    fs.advanceClock(c.age);
    Channels pad(fs);
    bool taken = true;
    try {
      pad.lockFile("/quorvane.ini");
    } catch (const Failure&) {
      taken = false;
    }
    EXPECT_EQ(taken, c.taken) << c.what;
    pad.unlock();
    EXPECT_EQ(fs.exists("/.quorvane.ini.held"), !c.taken)
        << c.what << ": released, or still theirs";
  }
}

// A held file whose words cannot be written would pass for one a kill cut short and be
// taken by the next pad a moment later: it is removed, and the record lock holds alone.
TEST(DiskLockPlanted, AHeldFileWithoutItsWordsIsNoLock) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kNotes);
  FaultyFileSystem fs(memory);
  fs.failCallOf(FsCall::kPwrite, 1, ENOSPC);
  Channels pad(fs);
  pad.lockFile("/quorvane.ini");
  EXPECT_FALSE(memory.exists("/.quorvane.ini.held"));
  EXPECT_EQ(fs.callsOf(FsCall::kPwrite), 1) << "the held file's words were not what failed";
  pad.unlock();
}

}  // namespace
}  // namespace qv
