// Files someone else laid out: links planted in a shared directory, names planted
// before a save, leftovers of a killed pad; and the files a rename would change (other
// names, another owner, a directory that takes no new files, a mount), rewritten in
// place with the old bytes kept until the new ones are on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "files/channels.h"
#include "support/channel_calls.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/path_calls.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::statusOf;
using testing::TempDir;

const std::string kOld = "2\r\n\"old one\"\r\n\"old two\"\r\n";
const std::string kNew = "1\r\n\"new\"\r\n";

void saveNew(Channels& channels, const std::string& name = "quorvane.ini") {
  channels.openTextFile(Text(name), 1, FileMode::kOutput, 128);
  channels.writeNumber(1, 1);
  channels.endRecord(1);
  channels.writeText(1, Text("new"));
  channels.endRecord(1);
  channels.closeAll();
}

// The error number the call raised, or 0.
template <typename Call>
std::uint16_t raised(Call call) {
  try {
    call();
  } catch (const Failure& f) {
    return f.number;
  }
  return 0;
}

TEST(FilesLinks, FollowedOnlyWhereTheSharedDirectoryRuleAllows) {
  struct Case {
    const char* what;
    mode_t directoryMode;
    uid_t directoryOwner;
    uid_t linkOwner;
    uid_t user;
    bool followed;
  };
  const Case cases[] = {
      {"own link, shared directory", 01777, 0, 1000, 1000, true},
      {"another's link, shared directory", 01777, 0, 2000, 1000, false},
      {"another's link, shared directory, as root", 01777, 0, 2000, 0, false},
      {"the directory owner's link", 01777, 3000, 3000, 1000, true},
      {"world-writable, not sticky", 0777, 0, 2000, 1000, true},
      {"sticky, not world-writable", 01775, 0, 2000, 1000, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.makeDirectory("/shared");
    fs.setMode("/shared", c.directoryMode);
    fs.setOwner("/shared", c.directoryOwner, c.directoryOwner);
    fs.writeFile("/victim", kOld);
    fs.makeLink("/victim", "/shared/quorvane.ini");
    fs.setOwner("/shared/quorvane.ini", c.linkOwner, c.linkOwner);
    fs.setEffectiveUser(c.user, c.user);
    Channels channels(fs);
    const std::uint16_t reading = raised(
        [&] { channels.openTextFile(Text("/shared/quorvane.ini"), 1, FileMode::kInput, 128); });
    channels.closeAll();
    const std::uint16_t saving = raised([&] { saveNew(channels, "/shared/quorvane.ini"); });
    if (c.followed) {
      EXPECT_EQ(reading, 0) << c.what;
      EXPECT_EQ(saving, 0) << c.what;
      EXPECT_EQ(fs.readFile("/victim"), kNew) << c.what;
    } else {
      EXPECT_EQ(reading, kErrAccessDenied) << c.what;
      EXPECT_EQ(saving, kErrAccessDenied) << c.what;
      EXPECT_EQ(channels.refusal(),
                "/shared/quorvane.ini is a symbolic link owned by another user in a shared "
                "directory")
          << c.what;
      EXPECT_EQ(fs.readFile("/victim"), kOld) << c.what;
      EXPECT_EQ(fs.names("/shared"), std::vector<std::string>{"quorvane.ini"}) << c.what;
    }
  }
}

// The real thing, as CI runs: root in a user's sticky, world-writable directory, where
// `nobody` planted both names as links to a file root may write.
TEST(FilesLinks, PlantedLinksInAStickyDirectoryAreNotFollowedByRoot) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) {
    GTEST_SKIP() << "needs root and a user 'nobody'";
  }
  TempDir home;  // holds the victim, out of the shared directory
  TempDir::write("victim", kOld);
  const std::string victim = home.path() + "/victim";
  char pattern[] = "/tmp/qv-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string shared = pattern;
  const uid_t dirOwner = nobody->pw_uid == 12345 ? 12346 : 12345;  // a user, not root
  ASSERT_EQ(::chown(shared.c_str(), dirOwner, dirOwner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string data = shared + "/quorvane.ini";
  const std::string backup = shared + "/quorvane.bak";
  ASSERT_EQ(::symlink(victim.c_str(), data.c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), backup.c_str()), 0);
  ASSERT_EQ(::lchown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::lchown(backup.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  PosixFileSystem posix;
  Channels channels(posix);
  EXPECT_EQ(raised([&] { channels.openTextFile(Text(data), 1, FileMode::kInput, 128); }),
            kErrAccessDenied);
  EXPECT_EQ(raised([&] { saveNew(channels, data); }), kErrAccessDenied);
  EXPECT_EQ(raised([&] { channels.keepBackup(Text(data), Text(backup)); }), kErrAccessDenied);
  EXPECT_EQ(TempDir::read("victim"), kOld);

  // A real data file beside the planted backup link: the link itself is replaced.
  ASSERT_EQ(::unlink(data.c_str()), 0);
  TempDir::write(data, kOld);
  channels.keepBackup(Text(data), Text(backup));
  EXPECT_FALSE(std::filesystem::is_symlink(backup));
  EXPECT_EQ(TempDir::read(backup), kOld);
  saveNew(channels, data);
  EXPECT_EQ(TempDir::read("victim"), kOld);
  EXPECT_EQ(TempDir::read(backup), kOld);
  EXPECT_EQ(TempDir::read(data), kNew);
  std::filesystem::remove_all(shared);
}

class FilesBackupKeeping : public testing::TempDirTest {
 protected:
  PosixFileSystem posix_;
  Channels channels_{posix_};
};

// Whatever way the backup is made, it is as private as the data file, whatever an older
// backup allowed, and keeps the old bytes through the save that follows.
TEST_F(FilesBackupKeeping, NeverWiderThanTheFileAndOldBytesThroughTheSave) {
  struct Case {
    const char* what;
    bool secondName;  // the save goes in place, so the backup must be a copy
    bool otherOwner;  // root backs up another user's file
  };
  const Case cases[] = {
      {"one name", false, false},
      {"a second name", true, false},
      {"another user's file", false, true},
  };
  for (const Case& c : cases) {
    if (c.otherOwner && ::geteuid() != 0) continue;
    for (const auto& entry : entries()) std::filesystem::remove(entry);
    write("quorvane.ini", kOld);
    ASSERT_EQ(::chmod("quorvane.ini", 0600), 0);
    ASSERT_TRUE(!c.secondName || ::link("quorvane.ini", "other.ini") == 0);
    ASSERT_TRUE(!c.otherOwner || ::chown("quorvane.ini", 4321, 4321) == 0);
    write("quorvane.bak", "older");
    ASSERT_EQ(::chmod("quorvane.bak", 0644), 0);
    struct stat data {};
    ASSERT_EQ(::stat("quorvane.ini", &data), 0);

    channels_.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
    struct stat kept {};
    ASSERT_EQ(::stat("quorvane.bak", &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(kept.st_uid, data.st_uid) << c.what;
    EXPECT_EQ(kept.st_gid, data.st_gid) << c.what;
    // Root gives a new file any owner, so another user's file is renamed next too.
    EXPECT_EQ(kept.st_ino == data.st_ino, !c.secondName)
        << c.what << ": linked only where the file is renamed next";

    saveNew(channels_);
    EXPECT_EQ(read("quorvane.bak"), kOld) << c.what;
    EXPECT_EQ(read("quorvane.ini"), kNew) << c.what;
    if (c.secondName) {
      EXPECT_EQ(read("other.ini"), kNew) << c.what;
    }
  }
}

// A pad that knows the next names the random source gives can plant them; the save
// still goes through, and what was planted stays as it was.
TEST(FilesPrivateNames, PlantedNamesOnlyMakeTheSaveTryAnother) {
  MemoryFileSystem fs;
  MemoryFileSystem twin;  // the same random bytes, in the same order
  fs.writeFile("quorvane.ini", kOld);
  std::vector<std::string> planted;
  for (int i = 0; i < 5; ++i) {
    unsigned char bytes[8];
    twin.randomBytes(bytes, sizeof bytes);
    std::string name = "quorvane.ini.";
    for (unsigned char b : bytes) {
      name.push_back("0123456789abcdef"[b >> 4]);
      name.push_back("0123456789abcdef"[b & 15]);
    }
    // A live pad's tag, of this machine: its files are never taken for leftovers.
    name += ".5eed-99-1.tmp";
    fs.writeFile(name, "planted");
    fs.setOwner(name, 2000, 2000);
    planted.push_back(name);
  }
  fs.setRunning(0x99, 1);
  Channels channels(fs);
  saveNew(channels);
  EXPECT_EQ(fs.readFile("quorvane.ini"), kNew);
  for (const std::string& name : planted) EXPECT_EQ(fs.readFile(name), "planted") << name;
  EXPECT_EQ(fs.names().size(), planted.size() + 1);
}

// Where the data file is missing, a leftover may be the only copy of the notes (a server
// that went away between the two steps of a rename): the save leaves it for the user.
TEST(FilesPrivateNames, WithTheDataFileMissingNoLeftoverIsRemoved) {
  MemoryFileSystem fs;
  const std::string dead = "quorvane.ini.2123456789abcdef.5eed-99-1.tmp";
  fs.writeFile(dead, kOld);
  Channels channels(fs);
  saveNew(channels);
  EXPECT_EQ(fs.readFile("quorvane.ini"), kNew);
  EXPECT_EQ(fs.readFile(dead), kOld);
}

// A leftover is removed only where no pad on any machine can still be writing it: its
// process, of this machine, is gone, or it is older than any save by the file system's
// own clock. That is the rule only where no lock at all is held: under the lock, every
// one found is a dead pad's (below).
TEST(FilesPrivateNames, OnlyLeftoversNoPadCanStillWriteAreRemoved) {
  MemoryFileSystem memory;
  LocklessFileSystem fs(memory);
  memory.writeFile("quorvane.ini", kOld);
  const std::vector<std::string> oldOnes = {
      "quorvane.ini.0123456789abcdef.abc-10-1.tmp",  // another machine's, hours old
      "quorvane.ini.1123456789abcdef.tmp",           // an older pad's form, hours old
  };
  for (const std::string& name : oldOnes) memory.writeFile(name, "old");
  memory.advanceClock(2 * 60 * 60);
  const std::string dead = "quorvane.ini.2123456789abcdef.5eed-99-1.tmp";
  const std::vector<std::string> kept = {
      "quorvane.ini.3123456789abcdef.5eed-98-5.tmp",  // a live pad of this machine
      "quorvane.ini.4123456789abcdef.abc-10-1.tmp",   // another machine's, young
      "quorvane.ini.5123456789abcdef.tmp",            // an older pad's form, young
      "other.ini.0123456789abcdef.5eed-99-1.tmp",     // another file's
      "quorvane.ini.0123456789ABCDEF.5eed-99-1.tmp",  // not a name the pad gives
      "quorvane.ini.12345-1.tmp",
  };
  memory.setRunning(0x98, 5);
  memory.writeFile(dead, "killed part way");
  for (const std::string& name : kept) memory.writeFile(name, "someone's");

  Channels channels(fs);
  saveNew(channels);
  EXPECT_FALSE(memory.exists(dead));
  for (const std::string& name : oldOnes) EXPECT_FALSE(memory.exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(memory.exists(name)) << name;
  EXPECT_EQ(memory.readFile("quorvane.ini"), kNew);
}

// They live only while their pad holds the lock: one found by a pad under the lock is a
// dead pad's whatever its tag, another machine's or this boot's, young or old. Another
// file's, and names the pad never gives, stay.
TEST(FilesPrivateNames, UnderTheLockEveryLeftoverOfTheFileIsADeadPads) {
  MemoryFileSystem fs;
  fs.writeFile("quorvane.ini", kOld);
  const std::vector<std::string> gone = {
      "quorvane.ini.3123456789abcdef.5eed-98-5.tmp",              // its tag says it runs
      "quorvane.ini.4123456789abcdef.abc-10-1.tmp",               // another machine's, young
      "quorvane.ini.6123456789abcdef.01020304-05060708-9-a.tmp",  // an earlier boot's
  };
  const std::vector<std::string> kept = {
      "other.ini.0123456789abcdef.5eed-99-1.tmp",
      "quorvane.ini.0123456789ABCDEF.5eed-99-1.tmp",
  };
  fs.setRunning(0x98, 5);
  for (const std::string& name : gone) fs.writeFile(name, "left");
  for (const std::string& name : kept) fs.writeFile(name, "someone's");
  Channels channels(fs);
  saveNew(channels);
  for (const std::string& name : gone) EXPECT_FALSE(fs.exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs.exists(name)) << name;
  EXPECT_EQ(fs.readFile("quorvane.ini"), kNew);
}

// Where a rename would change what the file is, the pad writes the file itself.
struct IdentityCase {
  const char* what;
  bool inPlace;
  void (*layout)(MemoryFileSystem& fs);
  int renameError;  // 0, or what the rename answers
};

const IdentityCase kIdentityCases[] = {
    {"root saves another user's file", false,
     [](MemoryFileSystem& fs) {
       fs.setOwner("/d/quorvane.ini", 2000, 2001);
       fs.setEffectiveUser(0, 0);
     },
     0},
    {"a user saves a file another user owns", true,
     [](MemoryFileSystem& fs) {
       fs.setOwner("/d/quorvane.ini", 2000, 2001);
       fs.setMode("/d/quorvane.ini", 0666);
       fs.setEffectiveUser(1000, 1000);
     },
     0},
    {"a file with a second name", true,
     [](MemoryFileSystem& fs) { linkPath(fs, "/d/quorvane.ini", "/d/other.ini"); }, 0},
    {"a directory that takes no new files", true,
     [](MemoryFileSystem& fs) {
       fs.setEffectiveUser(1000, 1000);
       fs.setOwner("/d", 1000, 1000);
       fs.setOwner("/d/quorvane.ini", 1000, 1000);
       fs.setMode("/d", 0555);
     },
     0},
    {"a file mounted on its own", true, [](MemoryFileSystem&) {}, EBUSY},
};

void layOut(MemoryFileSystem& fs, const IdentityCase& c) {
  fs.enforcePermissions();
  fs.makeDirectory("/d");
  fs.writeFile("/d/quorvane.ini", kOld);
  fs.setMode("/d/quorvane.ini", 0640);
  c.layout(fs);
}

TEST(FilesInPlace, KeepsNamesOwnerAndModeWhereARenameWouldNot) {
  for (const IdentityCase& c : kIdentityCases) {
    MemoryFileSystem memory;
    layOut(memory, c);
    FaultyFileSystem fs(memory);
    if (c.renameError != 0) fs.failCallOf(FsCall::kRename, 1, c.renameError);
    const struct stat before = statusOf(memory, "/d/quorvane.ini");
    const std::vector<std::string> names = memory.names("/d");
    {
      Channels channels(fs);
      saveNew(channels, "/d/quorvane.ini");
    }
    const struct stat after = statusOf(memory, "/d/quorvane.ini");
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kNew) << c.what;
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_nlink, before.st_nlink) << c.what;
    EXPECT_EQ(memory.names("/d"), names) << c.what;
    EXPECT_EQ(memory.openDescriptors(), 0) << c.what;
  }
}

// Each call of an in-place save failed in turn: the file holds its old bytes or its
// new ones, whole, and keeps every name it had.
TEST(FilesInPlace, FaultAtAnyCallLeavesTheOldBytesOrTheNew) {
  for (const IdentityCase& c : kIdentityCases) {
    if (!c.inPlace) continue;
    std::vector<FsCall> restoredAfter;
    for (long n = 1;; ++n) {
      MemoryFileSystem memory;
      layOut(memory, c);
      FaultyFileSystem fs(memory);
      if (c.renameError != 0) fs.failCallOf(FsCall::kRename, 1, c.renameError);
      fs.failCall(n, EIO);
      const std::vector<std::string> names = memory.names("/d");
      Channels channels(fs);
      const std::uint16_t error = raised([&] { saveNew(channels, "/d/quorvane.ini"); });
      channels.abandonAll();
      const std::string where = std::string(c.what) + ", call " + std::to_string(n);
      const auto bytes = memory.readFile("/d/quorvane.ini");
      if (fs.calls() < n) {
        EXPECT_EQ(error, 0) << where;
        EXPECT_EQ(bytes, kNew) << where;
        break;
      }
      EXPECT_TRUE(bytes == kOld || bytes == kNew) << where << ": " << bytes.value_or("<none>");
      if (error != 0) {
        EXPECT_EQ(bytes, kOld) << where;
      }
      if (error != 0 && fs.callsOf(FsCall::kPwrite) + fs.callsOf(FsCall::kWrite) > 0) {
        restoredAfter.push_back(fs.history()[static_cast<std::size_t>(n - 1)]);
      }
      if (memory.exists("/d/other.ini")) {
        EXPECT_EQ(statusOf(memory, "/d/other.ini").st_ino,
                  statusOf(memory, "/d/quorvane.ini").st_ino)
            << where;
      }
      EXPECT_EQ(memory.openDescriptors(), 0) << where;
      // A private file a fault left behind is nobody's, and the next save removes it.
      Channels next(memory);
      saveNew(next, "/d/quorvane.ini");
      EXPECT_EQ(memory.names("/d"), names) << where;
    }
    // The old bytes went back after the new ones were written over them.
    for (FsCall kind : {FsCall::kFtruncate, FsCall::kFsync}) {
      EXPECT_NE(std::find(restoredAfter.begin(), restoredAfter.end(), kind), restoredAfter.end())
          << c.what << ": no failure at call kind " << static_cast<int>(kind);
    }
  }
}

TEST(FilesInPlace, ReadOnlyFileIsRefusedEvenForRoot) {
  for (const mode_t mode : {0444, 0400, 0000}) {
    MemoryFileSystem fs;  // as privileged as root: only the pad's own check refuses
    fs.writeFile("quorvane.ini", kOld);
    fs.setMode("quorvane.ini", mode);
    Channels channels(fs);
    EXPECT_EQ(raised([&] { saveNew(channels); }), kErrAccessDenied) << std::oct << mode;
    EXPECT_EQ(fs.readFile("quorvane.ini"), kOld);
    EXPECT_EQ(fs.names(), std::vector<std::string>{"quorvane.ini"});
  }
}

void onAlarm(int) {}

// An open of a FIFO with no writer blocks; a signal comes every 50 ms. The call is
// repeated until the check says a request waits, and then fails with EINTR.
TEST_F(FilesBackupKeeping, BlockedCallFailsOnceARequestWaits) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  struct sigaction action {};
  action.sa_handler = onAlarm;  // no SA_RESTART: the open returns with EINTR
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &before), 0);
  const itimerval every{{0, 50'000}, {0, 50'000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  int asked = 0;
  posix_.setRequestCheck([&asked] { return ++asked == 3; });
  const auto started = std::chrono::steady_clock::now();
  const SysResult opened = openPath(posix_, "fifo", O_RDONLY, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  ASSERT_TRUE(opened.failed());
  EXPECT_EQ(opened.error, EINTR);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A file that keeps growing while it is read, as a link to a device that never ends
// would: reads past its size still deliver bytes (up to a megabyte, so that a copy
// without a bound fails the test rather than hanging it).
class EndlessFile : public MemoryFileSystem {
 public:
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    const SysResult got = MemoryFileSystem::pread(fd, buffer, size, offset);
    if (got.failed() || got.value > 0 || size == 0 || offset > kGrowth) return got;
    std::memset(buffer, 'z', size);
    return SysResult::ok(static_cast<long>(size));
  }

 private:
  static constexpr off_t kGrowth = 1 << 20;
};

TEST(FilesBackupBound, ACopyTakesNoMoreThanTheFileHeldWhenItWasOpened) {
  EndlessFile files;
  files.writeFile("quorvane.ini", kOld);
  // A second name makes the save go in place, so the backup has to be a copy.
  ASSERT_FALSE(linkPath(files, "quorvane.ini", "other.ini").failed());
  Channels channels(files);
  channels.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
  EXPECT_EQ(files.readFile("quorvane.bak"), kOld);
}

}  // namespace
}  // namespace qv
