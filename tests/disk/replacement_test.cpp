// What a replaced file and its backup really get, told by the system after the calls,
// not guessed from the user's own ids; and nothing of the file held open at the rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/channels.h"
#include "support/channel_calls.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::saveOneNote;
using testing::statusOf;

const std::string kOld = "1\r\n\"old\"\r\n";
const std::string kNew = "1\r\n\"new\"\r\n";

// A setgid directory gives a new file its own group; the saved file keeps the data
// file's, by the call where the user may give it, in place where not.
TEST(DiskReplacement, TheSavedFileKeepsItsGroupInASetgidDirectory) {
  struct Case {
    const char* what;
    gid_t dataGroup;
    bool inPlace;
  };
  const Case cases[] = {
      {"the user's own group", 1000, false},
      {"a group the user cannot give", 4000, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.makeDirectory("/g");
    fs.setMode("/g", 02775);
    fs.setOwner("/g", 1000, 3000);
    fs.writeFile("/g/quorvane.ini", kOld);
    fs.setOwner("/g/quorvane.ini", 1000, c.dataGroup);
    fs.setMode("/g/quorvane.ini", 0640);
    fs.setEffectiveUser(1000, 1000);
    fs.enforcePermissions();
    const struct stat before = statusOf(fs, "/g/quorvane.ini");
    Channels channels(fs);
    saveOneNote(channels, "/g/quorvane.ini");
    channels.unlock();
    const struct stat after = statusOf(fs, "/g/quorvane.ini");
    EXPECT_EQ(fs.readFile("/g/quorvane.ini"), kNew) << c.what;
    EXPECT_EQ(after.st_gid, c.dataGroup) << c.what;
    EXPECT_EQ(after.st_mode & 07777, 0640u) << c.what;
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << c.what;
  }
}

// The copy gets the user's group where the data file's cannot be given: that group's
// members must not read what the data file keeps from them.
TEST(DiskReplacement, ABackupDropsTheBitsOfAGroupItCannotGive) {
  struct Case {
    const char* what;
    mode_t dataMode;
    mode_t backupMode;
  };
  const Case cases[] = {
      {"group may read, others not", 0640, 0600},
      {"group and others may read", 0644, 0604},
      {"others may read, group not", 0604, 0600},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.makeDirectory("/d");
    fs.setMode("/d", 0777);
    fs.writeFile("/d/quorvane.ini", kOld);
    fs.setOwner("/d/quorvane.ini", 1000, 4000);
    fs.setMode("/d/quorvane.ini", c.dataMode);
    // A second name: the save goes in place, so the backup is a copy.
    ASSERT_FALSE(fs.linkAt(kWorkingDirectory, "/d/quorvane.ini", "/d/other.ini").failed());
    fs.setEffectiveUser(1000, 1000);
    fs.enforcePermissions();
    Channels channels(fs);
    channels.keepBackup(Text("/d/quorvane.ini"), Text("quorvane.bak"));
    const struct stat backup = statusOf(fs, "/d/quorvane.bak");
    EXPECT_EQ(fs.readFile("/d/quorvane.bak"), kOld) << c.what;
    EXPECT_EQ(backup.st_gid, 1000u) << c.what;
    EXPECT_EQ(backup.st_mode & 07777, c.backupMode) << c.what;
  }
}

// A FUSE file system moves a target that is open aside before a rename, and an SMB
// share refuses the rename: at the rename no descriptor of either file may be open.
class RenameWatch : public FaultyFileSystem {
 public:
  explicit RenameWatch(MemoryFileSystem& memory) : FaultyFileSystem(memory), memory_(memory) {}
  SysResult renameAt(int dir, const std::string& from, const std::string& to) override {
    openAtRename += memory_.openOn("/d/" + from) + memory_.openOn("/d/" + to);
    ++renames;
    return FaultyFileSystem::renameAt(dir, from, to);
  }
  long openAtRename = 0;
  int renames = 0;

 private:
  MemoryFileSystem& memory_;
};

TEST(DiskReplacement, NothingIsOpenOnEitherFileAtTheRename) {
  MemoryFileSystem memory;
  memory.makeDirectory("/d");
  memory.writeFile("/d/quorvane.ini", kOld);
  memory.writeFile("/d/quorvane.bak", "older");
  RenameWatch fs(memory);
  Channels channels(fs);
  channels.nameBackup("quorvane.bak");
  channels.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128);
  channels.closeAll();
  channels.keepBackup(Text("/d/quorvane.ini"), Text("quorvane.bak"));
  saveOneNote(channels, "/d/quorvane.ini");
  channels.unlock();
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kNew);
  EXPECT_EQ(memory.readFile("/d/quorvane.bak"), kOld);
  EXPECT_EQ(fs.renames, 2) << "the backup's name, then the new file";
  EXPECT_EQ(fs.openAtRename, 0);
}

// A directory's default ACL may give the new file readers the data file does not have.
TEST(DiskReplacement, TheNewFileGetsTheDataFilesAclNotTheDirectorysDefault) {
  MemoryFileSystem fs;
  fs.makeDirectory("/d");
  fs.writeFile("/d/quorvane.ini", kOld);
  fs.setAcl("/d/quorvane.ini", "user:1000:rw");
  Channels channels(fs);
  saveOneNote(channels, "/d/quorvane.ini");
  channels.unlock();
  EXPECT_EQ(fs.readFile("/d/quorvane.ini"), kNew);
  EXPECT_EQ(fs.aclOf("/d/quorvane.ini"), "user:1000:rw");
}

// A pad killed between giving the file a second name for its backup and renaming that
// name left the file with two names: the next save removes the leftover and renames.
TEST(DiskReplacement, ASecondNameADeadPadLeftIsRemovedAndTheSaveRenames) {
  MemoryFileSystem fs;
  fs.makeDirectory("/d");
  fs.writeFile("/d/quorvane.ini", kOld);
  const std::string leftover = "/d/quorvane.bak.0123456789abcdef.5eed-99-1.tmp";
  const std::string live = "/d/quorvane.bak.1123456789abcdef.5eed-98-1.tmp";
  ASSERT_FALSE(fs.linkAt(kWorkingDirectory, "/d/quorvane.ini", leftover).failed());
  fs.writeFile(live, "another pad's, still being written");
  fs.setRunning(0x98, 1);
  const struct stat before = statusOf(fs, "/d/quorvane.ini");
  // No lock at all: the tags decide, and a live pad's name stays.
  LocklessFileSystem lockless(fs);
  Channels channels(lockless);
  channels.nameBackup("quorvane.bak");
  saveOneNote(channels, "/d/quorvane.ini");
  channels.unlock();
  EXPECT_FALSE(fs.exists(leftover));
  EXPECT_TRUE(fs.exists(live));
  EXPECT_NE(statusOf(fs, "/d/quorvane.ini").st_ino, before.st_ino) << "renamed, not in place";
  EXPECT_EQ(fs.readFile("/d/quorvane.ini"), kNew);
}

// Every call of one kind fails with one errno: what a file system that refuses it gives.
class Refuses : public FaultyFileSystem {
 public:
  Refuses(FileSystem& inner, FsCall kind, int error, bool onNewFilesOnly = false)
      : FaultyFileSystem(inner), kind_(kind), error_(error), onNewFilesOnly_(onNewFilesOnly) {}
  SysResult fchmod(int fd, mode_t mode) override {
    return kind_ == FsCall::kFchmod ? SysResult::fail(error_) : FaultyFileSystem::fchmod(fd, mode);
  }
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    const bool creates = (flags & O_CREAT) != 0 && name.ends_with(".tmp");
    if (kind_ == FsCall::kOpen && (!onNewFilesOnly_ || creates)) return SysResult::fail(error_);
    return FaultyFileSystem::openAt(dir, name, flags, mode);
  }

 private:
  FsCall kind_;
  int error_;
  bool onNewFilesOnly_;
};

// A file system that will not take a mode call, or has no inode left for a new file: the
// save still goes through, by a rename where the new file is what the old one was, in
// place where not.
TEST(DiskReplacement, SavesWhereTheFileSystemRefusesWhatARenameNeeds) {
  struct Case {
    const char* what;
    FsCall kind;
    int error;
    mode_t dataMode;  // 0: no data file yet
    bool inPlace;
  };
  const Case cases[] = {
      {"no mode call (FAT through FUSE), a new file", FsCall::kFchmod, ENOSYS, 0, false},
      {"no mode call, the file as private as the new one", FsCall::kFchmod, ENOSYS, 0600, false},
      {"no mode call, a file others may read", FsCall::kFchmod, EPERM, 0644, true},
      {"no inode left", FsCall::kOpen, ENOSPC, 0644, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.makeDirectory("/d");
    if (c.dataMode != 0) {
      memory.writeFile("/d/quorvane.ini", kOld);
      memory.setMode("/d/quorvane.ini", c.dataMode);
    }
    const bool existed = c.dataMode != 0;
    const ino_t before = existed ? statusOf(memory, "/d/quorvane.ini").st_ino : 0;
    Refuses fs(memory, c.kind, c.error, true);
    Channels channels(fs);
    saveOneNote(channels, "/d/quorvane.ini");
    channels.unlock();
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kNew) << c.what;
    if (existed) {
      const struct stat after = statusOf(memory, "/d/quorvane.ini");
      EXPECT_EQ(after.st_ino == before, c.inPlace) << c.what;
      EXPECT_EQ(after.st_mode & 07777, c.dataMode) << c.what;
    }
    EXPECT_EQ(memory.names("/d"), std::vector<std::string>{"quorvane.ini"}) << c.what;
  }
}

// The rename went through, then the directory's sync failed: the notes are saved, and
// the words say so and what is not yet durable.
TEST(DiskReplacement, ADirectorySyncThatFailsAfterTheRenameIsNoFailedSave) {
  MemoryFileSystem memory;
  memory.makeDirectory("/d");
  memory.writeFile("/d/quorvane.ini", kOld);
  FaultyFileSystem fs(memory);
  fs.failCallOf(FsCall::kFsync, 2, EIO);  // the new file's, then the directory's
  Channels channels(fs);
  saveOneNote(channels, "/d/quorvane.ini");
  channels.unlock();
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kNew);
  ASSERT_EQ(channels.notices().size(), 1u);
  EXPECT_EQ(channels.notices()[0],
            "the notes are saved in /d/quorvane.ini, but its directory could not be made durable "
            "(Input/output error): a power cut soon could still undo the save");
}

// An append-only directory (chattr +a): nothing there can be renamed or removed. The save
// goes in place, its journal and the backup into the state directory, and nothing is
// left beside the file.
TEST(DiskReplacement, AnAppendOnlyDirectorySavesInPlaceAndLeavesNothingBehind) {
  MemoryFileSystem memory;
  memory.makeDirectory("/d");
  memory.writeFile("/d/quorvane.ini", "1\nhand, edited\n");
  memory.makeDirectory("/home");
  memory.makeDirectory("/home/u");
  memory.setAttributes("/d", FS_APPEND_FL);
  const std::vector<std::string> before = memory.names("/d");
  Channels channels(memory);
  channels.setStateDirectory("/home/u/.local/state/quorvane");
  channels.nameBackup("quorvane.bak");
  channels.keepBackup(Text("/d/quorvane.ini"), Text("quorvane.bak"));
  saveOneNote(channels, "/d/quorvane.ini");
  channels.unlock();
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kNew);
  EXPECT_EQ(memory.names("/d"), before);
  const std::vector<std::string> kept = memory.names("/home/u/.local/state/quorvane");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("%d%quorvane.ini.") && kept[0].ends_with(".backup")) << kept[0];
  EXPECT_EQ(memory.readFile("/home/u/.local/state/quorvane/" + kept[0]), "1\nhand, edited\n");
  ASSERT_EQ(channels.notices().size(), 1u);
  EXPECT_TRUE(channels.notices()[0].starts_with("quorvane.bak could not be made"))
      << channels.notices()[0];
}

// Something the pad may not replace planted at the backup's name: the backup goes under a
// name of its own, and no save fails for good because of it.
TEST(DiskReplacement, APlantedBackupNameOnlySendsTheBackupElsewhere) {
  for (const bool sameInode : {true, false}) {
    MemoryFileSystem memory;
    memory.makeDirectory("/d");
    memory.writeFile("/d/quorvane.ini", "1\nhand, edited\n");
    if (!sameInode) {
      ASSERT_FALSE(memory.linkAt(kWorkingDirectory, "/d/quorvane.ini", "/d/other.ini").failed());
    }
    memory.makeDirectory("/d/quorvane.bak");
    Channels channels(memory);
    channels.nameBackup("quorvane.bak");
    channels.keepBackup(Text("/d/quorvane.ini"), Text("quorvane.bak"));
    saveOneNote(channels, "/d/quorvane.ini");
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kNew);
    std::string kept;
    for (const std::string& name : memory.names("/d")) {
      if (name.ends_with(".backup")) kept = name;
    }
    ASSERT_FALSE(kept.empty()) << (sameInode ? "a link" : "a copy");
    EXPECT_EQ(memory.readFile("/d/" + kept), "1\nhand, edited\n");
  }
}

}  // namespace
}  // namespace qv
