// The one lock every writer takes: the same object for every pad that reaches the file,
// through symbolic links from other directories or through hard links; a lock file
// someone else planted never keeps a save out; a drop box still locks and saves; a
// reader's lock never keeps a pad out while it has a held file of its own; a held file
// is judged by its tag and by this pad's own clock, never by its time stamp.
#include "disk/data_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "disk/os_error.h"
#include "disk/process_tag.h"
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

// Only its owner may read the lock file, for a read lock held for ever would need no
// more; whoever may write the data file may write it, to take the write lock. A lock
// file made before the data file gets its mode at the next take.
TEST_F(DiskLock, TheLockFileIsWritableByTheDataFilesWritersAndReadableByNoOneElse) {
  struct Case {
    mode_t data;
    mode_t lock;
  };
  const Case cases[] = {{0644, 0600}, {0664, 0620}, {0660, 0620}, {0666, 0622}, {0600, 0600}};
  for (const Case& c : cases) {
    std::filesystem::remove(".quorvane.ini.lock");
    write("quorvane.ini", kNotes);
    ASSERT_EQ(::chmod("quorvane.ini", c.data), 0);
    PosixFileSystem fs;
    Channels pad(fs);
    pad.lockFile("quorvane.ini");
    pad.unlock();
    EXPECT_EQ(modeOf(".quorvane.ini.lock"), c.lock) << std::oct << c.data;
    EXPECT_EQ(read(".quorvane.ini.lock"), "");
  }
  // A fresh directory: no data file yet at the first take.
  std::filesystem::remove(".quorvane.ini.lock");
  std::filesystem::remove("quorvane.ini");
  PosixFileSystem fs;
  Channels pad(fs);
  pad.lockFile("quorvane.ini");
  pad.unlock();
  EXPECT_EQ(modeOf(".quorvane.ini.lock"), 0600u);
  write("quorvane.ini", kNotes);
  ASSERT_EQ(::chmod("quorvane.ini", 0664), 0);
  pad.lockFile("quorvane.ini");
  pad.unlock();
  EXPECT_EQ(modeOf(".quorvane.ini.lock"), 0620u) << "fitted at the next take";
}

// The data file's ACL grants a named co-writer write and a named reader read: the lock
// file lets the writer write and nobody but its owner read.
TEST(DiskLockAcl, TheLockFileTakesOnlyTheWriteEntries) {
  auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    std::string bytes(8, '\0');
    bytes[0] = static_cast<char>(tag);
    bytes[2] = static_cast<char>(permissions);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(id >> (8 * i));
    return bytes;
  };
  const std::string header("\x02\0\0\0", 4);
  const std::uint32_t none = 0xffffffffu;
  const std::string data = header + entry(0x01, 6, none) + entry(0x02, 6, 2000) +
                           entry(0x02, 4, 2001) + entry(0x04, 4, none) + entry(0x10, 6, none) +
                           entry(0x20, 0, none);
  const std::string lock = header + entry(0x01, 6, none) + entry(0x02, 2, 2000) +
                           entry(0x02, 0, 2001) + entry(0x04, 0, none) + entry(0x10, 2, none) +
                           entry(0x20, 0, none);
  MemoryFileSystem fs;
  fs.writeFile("/quorvane.ini", kNotes);
  fs.setMode("/quorvane.ini", 0660);
  fs.setAcl("/quorvane.ini", data);
  Channels pad(fs);
  pad.lockFile("/quorvane.ini");
  pad.unlock();
  EXPECT_EQ(fs.aclOf("/.quorvane.ini.lock"), lock);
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

// What a take came to: the error number and the refusal's words where it failed.
struct Outcome {
  bool taken = true;
  std::uint16_t number = 0;
  std::string refusal;
  int error = 0;
};

Outcome tryLock(Channels& pad, const std::string& name) {
  try {
    pad.lockFile(name);
    return Outcome{};
  } catch (const Failure& failure) {
    return Outcome{false, failure.number, pad.refusal(), failure.error};
  }
}

ProcessTag otherMachine() {
  ProcessTag tag = MemoryFileSystem::defaultSelf();
  tag.machine = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
  tag.hostName = "elsewhere";
  tag.boot = "boot-of-elsewhere";
  return tag;
}

ProcessTag thisMachineWith(long pid) {
  ProcessTag tag = MemoryFileSystem::defaultSelf();
  tag.pid = pid;
  tag.start = 1;
  return tag;
}

// A read lock as anyone who may read the file can take one; the descriptor.
int holdForReading(MemoryFileSystem& fs, const std::string& path) {
  const SysResult opened = fs.openAt(kWorkingDirectory, path, O_RDONLY, 0);
  if (opened.failed()) return -1;
  const int fd = static_cast<int>(opened.value);
  if (fs.lockRecord(fd, F_RDLCK).failed()) return -1;
  return fd;
}

// A sticky directory shared with a reader: the data file is user 1000's, who runs the pad.
void sharedDirectory(MemoryFileSystem& fs) {
  fs.makeDirectory("/d");
  fs.setMode("/d", 01777);
  fs.writeFile("/d/quorvane.ini", kNotes);
  fs.setOwner("/d/quorvane.ini", 1000, 1000);
  fs.setEffectiveUser(1000, 1000);
}

// Pads take only write locks: a read lock is a reader's, and the pad goes on under its
// held file, whether the reader came before the start or while the pad ran.
TEST(DiskLockReaders, AReadersLockNeverKeepsAPadOut) {
  struct Case {
    const char* what;
    bool plantedLockFile;  // the pad then locks the data file itself
    bool secondName;
    const char* readLocked;
  };
  const Case cases[] = {
      {"the lock file", false, false, "/d/.quorvane.ini.lock"},
      {"the data file, a lock file planted", true, false, "/d/quorvane.ini"},
      {"the data file with a second name", false, true, "/d/quorvane.ini"},
  };
  for (const Case& c : cases) {
    for (const bool running : {false, true}) {
      const std::string what =
          std::string(c.what) + (running ? ", before Esc" : ", before the start");
      MemoryFileSystem fs;
      sharedDirectory(fs);
      if (c.plantedLockFile) {
        fs.writeFile("/d/.quorvane.ini.lock", "");
        fs.setOwner("/d/.quorvane.ini.lock", 2000, 2000);
      }
      if (c.secondName) {
        ASSERT_FALSE(fs.linkAt(kWorkingDirectory, "/d/quorvane.ini", "/d/again.ini").failed());
      }
      auto first = std::make_unique<Channels>(fs);
      ASSERT_TRUE(tryLock(*first, "/d/quorvane.ini").taken) << what;
      first->unlock();
      if (!running) first = std::make_unique<Channels>(fs);
      const int reader = holdForReading(fs, c.readLocked);
      ASSERT_GE(reader, 0) << what;
      const Outcome outcome = tryLock(*first, "/d/quorvane.ini");
      EXPECT_TRUE(outcome.taken) << what << ": " << outcome.refusal;
      EXPECT_TRUE(fs.exists("/d/.quorvane.ini.held")) << what << ": the held file is the lock";
      first->unlock();
      EXPECT_FALSE(fs.exists("/d/.quorvane.ini.held")) << what;
      fs.close(reader);
    }
  }
}

// Where the pad cannot have a held file of its own, the record lock is all there is: a
// reader's keeps it out, and the report says who holds it.
TEST(DiskLockReaders, WithoutAHeldFileOfItsOwnThePadWaitsAndSaysForWhom) {
  struct Case {
    const char* what;
    void (*prepare)(MemoryFileSystem&);
  };
  const Case cases[] = {
      {"a held file another user planted",
       [](MemoryFileSystem& fs) {
         fs.writeFile("/d/.quorvane.ini.held", tagText(otherMachine()) + "\n");
         fs.setOwner("/d/.quorvane.ini.held", 2000, 2000);
       }},
      {"an append-only directory",
       [](MemoryFileSystem& fs) { fs.setAttributes("/d", FS_APPEND_FL); }},
  };
  for (const Case& c : cases) {
    for (const bool reader : {false, true}) {
      MemoryFileSystem fs;
      sharedDirectory(fs);
      {
        Channels first(fs);
        ASSERT_TRUE(tryLock(first, "/d/quorvane.ini").taken) << c.what;
      }
      c.prepare(fs);
      const int held = reader ? holdForReading(fs, "/d/.quorvane.ini.lock") : -1;
      Channels pad(fs);
      const Outcome outcome = tryLock(pad, "/d/quorvane.ini");
      EXPECT_EQ(outcome.taken, !reader) << c.what;
      if (reader) {
        EXPECT_EQ(outcome.number, kErrWriteProtected) << c.what;
        EXPECT_EQ(outcome.refusal, "/d/quorvane.ini is held by a reader") << c.what;
        fs.close(held);
      }
    }
  }
}

// Another user's lock file is used only where it lets no more users write than the
// data file does: one more writer could hold it for ever.
TEST(DiskLockPlanted, ATrustedLockFileWiderThanTheDataFileIsNotUsed) {
  struct Case {
    mode_t lock;
    bool used;
  };
  for (const Case c : {Case{0666, false}, Case{0622, false}, Case{0620, true}, Case{0600, true}}) {
    MemoryFileSystem fs;
    fs.makeDirectory("/d");
    fs.setOwner("/d", 2000, 1000);
    fs.setMode("/d", 02775);
    fs.writeFile("/d/quorvane.ini", kNotes);
    fs.setOwner("/d/quorvane.ini", 1000, 1000);
    fs.setMode("/d/quorvane.ini", 0664);
    fs.writeFile("/d/.quorvane.ini.lock", "");
    fs.setOwner("/d/.quorvane.ini.lock", 2000, 1000);
    fs.setMode("/d/.quorvane.ini.lock", c.lock);
    fs.setEffectiveUser(1000, 1000);
    Channels pad(fs);
    ASSERT_TRUE(tryLock(pad, "/d/quorvane.ini").taken);
    EXPECT_EQ(fs.openOn("/d/.quorvane.ini.lock"), c.used ? 1 : 0) << std::oct << c.lock;
    EXPECT_EQ(fs.openOn("/d/quorvane.ini"), c.used ? 0 : 1) << std::oct << c.lock;
    pad.unlock();
  }
}

// A held file is stale when its tag says its process is gone, or once it has stayed as
// it was for a minute of the pad's own clock, which the pad keeps from one take to the
// next; the file's time stamp and the file system's clock count for nothing.
TEST(DiskLockHeld, AHeldFileIsStaleByItsTagOrAMinuteUnchanged) {
  struct Case {
    const char* what;
    std::string words;
    void (*prepare)(MemoryFileSystem&);
    time_t fileClock;   // the file system's clock set apart from the pad's
    time_t stampAhead;  // the held file stamped this far ahead of that clock
    bool renewed;       // its holder writes it again between the two takes
    bool atOnce;
    bool afterAMinute;
  };
  const auto none = [](MemoryFileSystem&) {};
  const Case cases[] = {
      {"this machine, its process gone", tagText(thisMachineWith(99)) + "\n", none, 0, 0, false,
       true, true},
      {"this machine, an earlier boot", tagText(MemoryFileSystem::defaultSelf()) + "\n",
       [](MemoryFileSystem& fs) { fs.reboot(); }, 0, 0, false, true, true},
      {"the older form, its process gone", "5eed 99 1\n", none, 0, 0, false, true, true},
      {"cut short before its words", "", none, 0, 0, false, true, true},
      {"this machine, a live process", tagText(thisMachineWith(152)) + "\n",
       [](MemoryFileSystem& fs) { fs.setRunning(152, 1); }, 0, 0, false, false, true},
      {"another machine", tagText(otherMachine()) + "\n", none, 0, 0, false, false, true},
      {"another machine, renewed", tagText(otherMachine()) + "\n", none, 0, 0, true, false, false},
      {"another machine, its clock 5 minutes ahead", tagText(otherMachine()) + "\n", none, 300, 0,
       false, false, true},
      {"another machine, its clock 5 minutes behind", tagText(otherMachine()) + "\n", none, -300, 0,
       false, false, true},
      {"stamped two hours ahead", tagText(otherMachine()) + "\n", none, 0, 7200, false, false,
       true},
      {"stamped two hours ahead, without words", "", none, 0, 7200, false, true, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.writeFile("/quorvane.ini", kNotes);
    c.prepare(fs);
    fs.shiftFileClock(c.fileClock + c.stampAhead);
    fs.writeFile("/.quorvane.ini.held", c.words);
    fs.shiftFileClock(-c.stampAhead);
    Channels pad(fs);
    Outcome outcome = tryLock(pad, "/quorvane.ini");
    EXPECT_EQ(outcome.taken, c.atOnce) << c.what;
    if (!outcome.taken) {
      EXPECT_EQ(outcome.number, kErrWriteProtected) << c.what;
      EXPECT_EQ(fs.readFile("/.quorvane.ini.held"), c.words) << c.what << ": still theirs";
      if (c.renewed) {
        fs.advanceClock(30);
        const SysResult opened = fs.openAt(kWorkingDirectory, "/.quorvane.ini.held", O_WRONLY, 0);
        ASSERT_FALSE(opened.failed());
        fs.pwrite(static_cast<int>(opened.value), c.words.data(), c.words.size(), 0);
        fs.close(static_cast<int>(opened.value));
        fs.advanceClock(31);
      } else {
        fs.advanceClock(61);
      }
      outcome = tryLock(pad, "/quorvane.ini");
      EXPECT_EQ(outcome.taken, c.afterAMinute) << c.what << ", a minute later";
    }
    if (outcome.taken) {
      EXPECT_EQ(fs.readFile("/.quorvane.ini.held"), tagText(fs.self()) + "\n") << c.what;
    }
    pad.unlock();
    EXPECT_EQ(fs.exists("/.quorvane.ini.held"), !outcome.taken)
        << c.what << ": released, or still theirs";
  }
}

// Some clients answer the loser of two exclusive creates with another errno than
// EEXIST (sshfs: EPERM): a held file under the name is another's all the same. Where
// none is there, the other pad's may have gone meanwhile, so the create is tried again;
// only an answer that says the directory takes no files, or one that keeps coming,
// leaves the record lock to hold alone.
TEST(DiskLockHeld, AnExclusiveCreateRefusedOtherwiseStillFindsTheHeldFile) {
  class CreateRefused : public FaultyFileSystem {
   public:
    using FaultyFileSystem::FaultyFileSystem;
    int error = EPERM;
    int refusals = 1000;
    SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
      if (name.ends_with(".held") && (flags & O_EXCL) != 0 && refusals > 0) {
        --refusals;
        return SysResult::fail(error);
      }
      return FaultyFileSystem::openAt(dir, name, flags, mode);
    }
  };
  struct Case {
    const char* what;
    int error;
    int refusals;
    bool there;  // another pad's held file under the name
    bool taken;
    bool ownHeld;  // this pad made its own held file in the end
  };
  const Case cases[] = {
      {"the loser of two creates, the other's file there", EPERM, 1000, true, false, false},
      {"the loser once, the other's file gone since", EPERM, 1, false, true, true},
      {"refused every time, nothing there", EPERM, 1000, false, true, false},
      {"a directory that takes no files", EACCES, 1000, false, true, false},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.writeFile("/quorvane.ini", kNotes);
    const std::string words = tagText(otherMachine()) + "\n";
    if (c.there) memory.writeFile("/.quorvane.ini.held", words);
    CreateRefused fs(memory);
    fs.error = c.error;
    fs.refusals = c.refusals;
    Channels pad(fs);
    const Outcome outcome = tryLock(pad, "/quorvane.ini");
    EXPECT_EQ(outcome.taken, c.taken) << c.what;
    if (c.there) {
      EXPECT_EQ(memory.readFile("/.quorvane.ini.held"), words) << c.what;
    } else if (c.ownHeld) {
      EXPECT_EQ(memory.readFile("/.quorvane.ini.held"), tagText(fs.self()) + "\n") << c.what;
    } else {
      EXPECT_FALSE(memory.exists("/.quorvane.ini.held")) << c.what;
    }
    if (c.error == EACCES) {
      EXPECT_EQ(fs.callsOf(FsCall::kPause), 0) << c.what << ": no wait";
    }
    const bool unheld = c.taken && !c.ownHeld;
    const std::string said = "no held file can be made beside /quorvane.ini (" +
                             std::string(std::strerror(c.error)) + ")";
    ASSERT_EQ(pad.notices().size(), unheld ? 1u : 0u) << c.what;
    if (unheld) {
      EXPECT_TRUE(pad.notices()[0].starts_with(said)) << c.what << ": " << pad.notices()[0];
      tryLock(pad, "/quorvane.ini");
      EXPECT_EQ(pad.notices().size(), 1u) << c.what << ": said once";
    }
    pad.unlock();
  }
}

// The start waits for another pad for as long as that pad's held file is live, says
// what it waits for, and stops at once at a break or terminate request.
TEST(DiskLockHeld, AStartWaitsWhileTheHeldFileIsLiveAndStopsAtARequest) {
  for (const bool request : {false, true}) {
    MemoryFileSystem memory;
    memory.writeFile("/quorvane.ini", kNotes);
    const std::string words = tagText(otherMachine()) + "\n";
    memory.writeFile("/.quorvane.ini.held", words);
    FaultyFileSystem fs(memory);
    if (request) fs.failCallOf(FsCall::kPause, 400, EINTR);
    Channels pad(fs);
    std::vector<std::string> told;
    pad.onLockWait([&told](const std::string& line) { told.push_back(line); });
    pad.setLockPatience(true);
    const Outcome outcome = tryLock(pad, "/quorvane.ini");
    ASSERT_EQ(told.size(), 1u) << request;
    EXPECT_NE(told[0].find("the pad on elsewhere"), std::string::npos) << told[0];
    EXPECT_EQ(outcome.taken, !request);
    if (request) {
      EXPECT_EQ(outcome.error, EINTR);
      EXPECT_EQ(fs.callsOf(FsCall::kPause), 400) << "no wait after the request";
      EXPECT_EQ(memory.readFile("/.quorvane.ini.held"), words);
    } else {
      EXPECT_EQ(memory.readFile("/.quorvane.ini.held"), tagText(fs.self()) + "\n");
    }
    pad.unlock();
  }
}

// A record lock another machine's pad holds (on NFS, one a dead client keeps until the
// server lets it go) keeps a start waiting, never failing: it says what it waits for
// once, and goes on when the lock is let go, however long after the wait of a save.
TEST(DiskLockHeld, AStartWaitsOutAnotherMachinesRecordLock) {
  class LetGoLater : public FaultyFileSystem {
   public:
    using FaultyFileSystem::FaultyFileSystem;
    MemoryFileSystem* memory = nullptr;
    int other = -1;
    long long letGoAfter = 0;
    SysResult pause(long long millis) override {
      const SysResult paused = FaultyFileSystem::pause(millis);
      if (other >= 0 && memory->monotonicMillis() >= letGoAfter) {
        memory->close(other);
        other = -1;
      }
      return paused;
    }
  };
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kNotes);
  memory.writeFile("/.quorvane.ini.lock", "");
  const SysResult held = memory.openAt(kWorkingDirectory, "/.quorvane.ini.lock", O_RDWR, 0);
  ASSERT_FALSE(held.failed());
  ASSERT_FALSE(memory.lockRecord(static_cast<int>(held.value), F_WRLCK).failed());
  LetGoLater fs(memory);
  fs.memory = &memory;
  fs.other = static_cast<int>(held.value);
  // Well past the wait a save gives another pad.
  fs.letGoAfter = memory.monotonicMillis() + 20 * DataLock::kWait.count();
  Channels pad(fs);
  std::vector<std::string> told;
  pad.onLockWait([&told](const std::string& line) { told.push_back(line); });
  pad.setLockPatience(true);
  const Outcome outcome = tryLock(pad, "/quorvane.ini");
  EXPECT_TRUE(outcome.taken) << "error " << outcome.number;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("waiting for another pad that holds the file"), std::string::npos)
      << told[0];
  EXPECT_EQ(fs.other, -1) << "taken before the other let go";
  pad.unlock();
}

// A save of any length keeps the held file live: its words are written again once 20 s
// have passed, and not before.
TEST(DiskLockHeld, ALongSaveRenewsItsHeldFile) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kNotes);
  FaultyFileSystem fs(memory);
  Channels pad(fs);
  pad.openTextFile(Text("/quorvane.ini"), 1, FileMode::kOutput, 128);
  struct stat made {};
  ASSERT_FALSE(memory.statAt(kWorkingDirectory, "/.quorvane.ini.held", made).failed());
  const long writes = fs.callsOf(FsCall::kPwrite);
  memory.advanceClock(19);
  pad.writeNumber(1, 1);
  EXPECT_EQ(fs.callsOf(FsCall::kPwrite), writes) << "no renewal before 20 s";
  memory.advanceClock(2);
  pad.endRecord(1);
  struct stat renewed {};
  ASSERT_FALSE(memory.statAt(kWorkingDirectory, "/.quorvane.ini.held", renewed).failed());
  EXPECT_EQ(renewed.st_mtim.tv_sec, made.st_mtim.tv_sec + 21);
  EXPECT_EQ(memory.readFile("/.quorvane.ini.held"), tagText(fs.self()) + "\n");
  pad.writeText(1, Text("kept live"));
  pad.endRecord(1);
  pad.closeAll();
  pad.unlock();
  EXPECT_EQ(memory.readFile("/quorvane.ini"), "1\r\n\"kept live\"\r\n");
}

// Where clients may map owners (NFS 4 without numeric ids, sshfs, SMB), a held file shown
// as another user's may be another machine's pad, or the user's own: it keeps a save out
// as a live one does until it has stayed as it was for a minute, and the start says whose
// it seems to be. On a local file system it was planted, and is passed over at once.
TEST(DiskLockMapped, AHeldFileShownAsAnotherUsersIsWaitedForOnlyWhereOwnersMayBeMapped) {
  struct Case {
    const char* what;
    long long type;
    mode_t mode;       // the held file's
    const char* told;  // what the start waits for; null where it is passed over
  };
  const char* const tagged = "waiting for the pad on elsewhere (held file: uid 65534)";
  const Case cases[] = {
      {"NFS", NFS_SUPER_MAGIC, 0644, tagged},
      {"FUSE", FUSE_SUPER_MAGIC, 0644, tagged},
      {"SMB", SMB2_SUPER_MAGIC, 0644, tagged},
      {"NFS, its words closed to this user", NFS_SUPER_MAGIC, 0600,
       "waiting for a pad whose held file shows as uid 65534's"},
      {"ext4", EXT4_SUPER_MAGIC, 0644, nullptr},
      {"tmpfs", TMPFS_MAGIC, 0644, nullptr},
  };
  const std::string words = tagText(otherMachine()) + "\n";
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    sharedDirectory(fs);
    fs.mountAs("/d", c.type);
    fs.writeFile("/d/.quorvane.ini.held", words);
    fs.setOwner("/d/.quorvane.ini.held", 65534, 65534);
    fs.setMode("/d/.quorvane.ini.held", c.mode);
    fs.enforcePermissions();
    Channels save(fs);
    const Outcome first = tryLock(save, "/d/quorvane.ini");
    EXPECT_EQ(first.taken, c.told == nullptr) << c.what;
    EXPECT_EQ(fs.readFile("/d/.quorvane.ini.held"), words) << c.what << ": left as it is";
    save.unlock();
    if (c.told == nullptr) continue;
    EXPECT_EQ(first.number, kErrWriteProtected) << c.what;
    Channels start(fs);
    std::vector<std::string> told;
    start.onLockWait([&told](const std::string& line) { told.push_back(line); });
    start.setLockPatience(true);
    const Outcome waited = tryLock(start, "/d/quorvane.ini");
    EXPECT_TRUE(waited.taken) << c.what;
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_TRUE(told[0].starts_with(c.told)) << c.what << ": " << told[0];
    EXPECT_LE(told[0].size(), 80u) << told[0];
    EXPECT_EQ(fs.readFile("/d/.quorvane.ini.held"), tagText(fs.self()) + "\n")
        << c.what << ": stale after a minute, and this pad's own in its place";
    start.unlock();
  }
}

// A stale one the server will not let go was another user's after all: the pad goes on
// under its record lock, says once that no held file can be made, and waits for it no
// more while it stays as it is.
TEST(DiskLockMapped, AStaleHeldFileThatCannotBeRemovedIsPassedOver) {
  MemoryFileSystem memory;
  sharedDirectory(memory);
  memory.mountAs("/d", NFS_SUPER_MAGIC);
  const std::string words = tagText(otherMachine()) + "\n";
  memory.writeFile("/d/.quorvane.ini.held", words);
  memory.setOwner("/d/.quorvane.ini.held", 65534, 65534);
  FaultyFileSystem fs(memory);
  fs.failCallOf(FsCall::kUnlink, 1, EPERM);
  Channels pad(fs);
  EXPECT_FALSE(tryLock(pad, "/d/quorvane.ini").taken);
  memory.advanceClock(61);
  EXPECT_TRUE(tryLock(pad, "/d/quorvane.ini").taken);
  pad.unlock();
  EXPECT_EQ(fs.callsOf(FsCall::kUnlink), 1);
  const long pauses = fs.callsOf(FsCall::kPause);
  EXPECT_TRUE(tryLock(pad, "/d/quorvane.ini").taken);
  EXPECT_EQ(fs.callsOf(FsCall::kPause), pauses) << "no wait for it again";
  pad.unlock();
  EXPECT_EQ(memory.readFile("/d/.quorvane.ini.held"), words);
  ASSERT_EQ(pad.notices().size(), 1u);
  EXPECT_TRUE(pad.notices()[0].starts_with("no held file can be made beside /d/quorvane.ini (" +
                                           std::string(std::strerror(EPERM)) + ")"))
      << pad.notices()[0];
}

// A lock file shown as another user's is planted on a local file system and passed over
// for the data file; where owners may be mapped it is the one every client locks, used
// where it lets no more users write than the data file does.
TEST(DiskLockMapped, ALockFileShownAsAnotherUsersIsUsedWhereOwnersMayBeMappedAndItIsNoWider) {
  struct Case {
    long long type;
    mode_t lock;
    bool used;
  };
  const Case cases[] = {
      {NFS_SUPER_MAGIC, 0600, true},   {NFS_SUPER_MAGIC, 0620, true},
      {NFS_SUPER_MAGIC, 0622, false},  {FUSE_SUPER_MAGIC, 0600, true},
      {FUSE_SUPER_MAGIC, 0666, false}, {EXT4_SUPER_MAGIC, 0600, false},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    sharedDirectory(fs);
    fs.mountAs("/d", c.type);
    fs.setMode("/d/quorvane.ini", 0664);
    fs.writeFile("/d/.quorvane.ini.lock", "");
    fs.setOwner("/d/.quorvane.ini.lock", 65534, 65534);
    fs.setMode("/d/.quorvane.ini.lock", c.lock);
    Channels pad(fs);
    ASSERT_TRUE(tryLock(pad, "/d/quorvane.ini").taken);
    EXPECT_EQ(fs.openOn("/d/.quorvane.ini.lock"), c.used ? 1 : 0)
        << std::hex << c.type << " " << std::oct << c.lock;
    EXPECT_EQ(fs.openOn("/d/quorvane.ini"), c.used ? 0 : 1)
        << std::hex << c.type << " " << std::oct << c.lock;
    pad.unlock();
  }
}

// On the disk, a reader's read lock, taken by another process or through another open
// file description, on the lock file or on a data file with a second name: the save
// goes through under the held file.
TEST_F(DiskLock, AReadersLockOnTheDiskDoesNotStopASave) {
  struct Case {
    const char* what;
    const char* readLocked;
    bool secondName;
    bool otherProcess;
  };
  const Case cases[] = {
      {"lock file, another description", ".quorvane.ini.lock", false, false},
      {"lock file, another process", ".quorvane.ini.lock", false, true},
      {"data file with a second name, another process", "quorvane.ini", true, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("again.ini");
    write("quorvane.ini", kNotes);
    if (c.secondName) {
      ASSERT_EQ(::link("quorvane.ini", "again.ini"), 0);
    }
    PosixFileSystem fs;
    Channels pad(fs);
    pad.lockFile("quorvane.ini");
    pad.unlock();
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    int reader = -1;
    pid_t child = -1;
    if (c.otherProcess) {
      ASSERT_EQ(::pipe(toChild), 0);
      ASSERT_EQ(::pipe(fromChild), 0);
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // A process lock, as a one-line script takes one.
        const int fd = ::open(c.readLocked, O_RDONLY);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        const char ready = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        if (::write(fromChild[1], &ready, 1) != 1) ::_exit(1);
        char done = 0;
        if (::read(toChild[0], &done, 1) < 0) ::_exit(1);
        ::_exit(0);
      }
      char ready = 0;
      ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);
      ASSERT_EQ(ready, 'y') << c.what;
    } else {
      reader = ::open(c.readLocked, O_RDONLY);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0) << c.what;
    }
    pad.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
    EXPECT_TRUE(std::filesystem::exists(".quorvane.ini.held")) << c.what;
    pad.writeNumber(1, 1);
    pad.endRecord(1);
    pad.writeText(1, Text("saved past a reader"));
    pad.endRecord(1);
    pad.closeAll();
    pad.unlock();
    EXPECT_EQ(read("quorvane.ini"), "1\r\n\"saved past a reader\"\r\n") << c.what;
    EXPECT_FALSE(std::filesystem::exists(".quorvane.ini.held")) << c.what;
    if (child > 0) {
      const char done = 'x';
      EXPECT_EQ(::write(toChild[1], &done, 1), 1);
      int status = 0;
      ::waitpid(child, &status, 0);
      for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
    }
    if (reader >= 0) ::close(reader);
  }
}

}  // namespace
}  // namespace qv
