// A rewrite in place cut short: the next start finds the journal and puts the file back
// whole, old or new, and never rolls back a file that already holds the new bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/channels.h"
#include "support/channel_calls.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::saveOneNote;
using testing::statusOf;

const std::string kOld = "3\r\n\"old one\"\r\n\"old two\"\r\n\"old three\"\r\n";
const std::string kNew = "1\r\n\"new\"\r\n";

// From the n-th call of a kind on, every call fails: what a machine that died there
// leaves, since nothing after it is written, cleaned up or removed.
class DiesAt : public FaultyFileSystem {
 public:
  DiesAt(FileSystem& inner, FsCall kind, long n, bool halfFirst)
      : FaultyFileSystem(inner), kind_(kind), n_(n), halfFirst_(halfFirst) {}
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (dead_ || (kind_ == FsCall::kPwrite && ++seen_ == n_)) {
      // The data goes half in before the machine stops.
      if (!dead_ && halfFirst_) FaultyFileSystem::pwrite(fd, data, size / 2, offset);
      dead_ = true;
      return SysResult::fail(EIO);
    }
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  SysResult unlinkAt(int dir, const std::string& name) override {
    if (dead_ || (kind_ == FsCall::kUnlink && ++seen_ == n_)) {
      dead_ = true;
      return SysResult::fail(EIO);
    }
    return FaultyFileSystem::unlinkAt(dir, name);
  }
  SysResult ftruncate(int fd, off_t length) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::ftruncate(fd, length);
  }
  SysResult fsync(int fd) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::fsync(fd);
  }

 private:
  FsCall kind_;
  long n_;
  bool halfFirst_;
  long seen_ = 0;
  bool dead_ = false;
};

std::vector<std::string> journals(MemoryFileSystem& fs) {
  std::vector<std::string> found;
  for (const std::string& name : fs.names("/d")) {
    if (name.find(".journal.") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST(DiskInPlace, TheNextStartPutsAFileCutShortBackWhole) {
  struct Case {
    const char* what;
    FsCall kind;
    long n;
    bool halfFirst;
    const std::string& whole;  // what the file must be after the next start
  };
  const Case cases[] = {
      // The lock's held file is pwrite 1, the journal's own writes 2 to 4; the fifth is the
      // file's.
      {"died writing the journal", FsCall::kPwrite, 3, true, kOld},
      {"died half way through the new bytes", FsCall::kPwrite, 5, true, kOld},
      {"died before removing the journal", FsCall::kUnlink, 1, false, kNew},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.makeDirectory("/d");
    memory.writeFile("/d/quorvane.ini", kOld);
    memory.linkAt(kWorkingDirectory, "/d/quorvane.ini", "/d/other.ini");
    {
      DiesAt dying(memory, c.kind, c.n, c.halfFirst);
      Channels pad(dying);
      try {
        saveOneNote(pad, "/d/quorvane.ini");
      } catch (const Failure&) {
        // The machine stopped here.
      }
      pad.abandonAll();
    }
    const bool torn =
        memory.readFile("/d/quorvane.ini") != kOld && memory.readFile("/d/quorvane.ini") != kNew;
    if (c.halfFirst && c.n == 5) {
      EXPECT_TRUE(torn) << c.what << ": the fixture must leave a torn file to mend";
      EXPECT_EQ(journals(memory).size(), 1u) << c.what;
    }
    Channels next(memory);
    next.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128);
    next.closeAll();
    next.unlock();
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), c.whole) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), c.whole) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
  }
}

// A write of the new bytes fails, and so does every cut after it, so the old bytes cannot
// be put back at once: the journal, their only copy, stays for the next open. Reading a
// journal back can fail too (journalRead): then the start says so and the journal stays.
class FailingRewrite : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  bool journalRead = true;
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    const SysResult opened = FaultyFileSystem::openAt(dir, name, flags, mode);
    if (!opened.failed() && name.find(".journal.") != std::string::npos) {
      journalFd_ = static_cast<int>(opened.value);
    }
    return opened;
  }
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    // The lock's held file is pwrite 1, the journal's own writes 2 to 4; the fifth is the
    // file's, and half of it goes in.
    if (++writes_ == 5) {
      FaultyFileSystem::pwrite(fd, data, size / 2, offset);
      failed_ = true;
      return SysResult::fail(EIO);
    }
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  SysResult ftruncate(int fd, off_t length) override {
    return failed_ ? SysResult::fail(EIO) : FaultyFileSystem::ftruncate(fd, length);
  }
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    if (!journalRead && fd == journalFd_) return SysResult::fail(EIO);
    return FaultyFileSystem::pread(fd, buffer, size, offset);
  }
  void mended() { failed_ = false; }

 private:
  long writes_ = 0;
  bool failed_ = false;
  int journalFd_ = -1;
};

TEST(DiskInPlace, AJournalThatCouldNotPutTheOldBytesBackStaysForTheNextOpen) {
  MemoryFileSystem memory;
  memory.makeDirectory("/d");
  memory.writeFile("/d/quorvane.ini", kOld);
  memory.linkAt(kWorkingDirectory, "/d/quorvane.ini", "/d/other.ini");
  FailingRewrite files(memory);
  Channels pad(files);
  EXPECT_THROW(saveOneNote(pad, "/d/quorvane.ini"), Failure);
  pad.unlock();
  ASSERT_NE(memory.readFile("/d/quorvane.ini"), kOld) << "the fixture must leave a torn file";
  ASSERT_NE(memory.readFile("/d/quorvane.ini"), kNew) << "the fixture must leave a torn file";
  EXPECT_EQ(journals(memory).size(), 1u) << "the only copy of the old bytes was removed";

  // A journal that cannot be read is no journal to drop: the open fails and it stays.
  files.mended();
  files.journalRead = false;
  EXPECT_THROW(pad.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128), Failure);
  pad.unlock();
  EXPECT_EQ(journals(memory).size(), 1u) << "a journal that could not be read was removed";

  // The same pad's next open, as a save tried again makes, puts the file back first.
  files.journalRead = true;
  pad.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128);
  pad.closeAll();
  pad.unlock();
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kOld);
  EXPECT_EQ(memory.readFile("/d/other.ini"), kOld);
  EXPECT_TRUE(journals(memory).empty());
}

// Only the user's own journal may put bytes into the user's file.
TEST(DiskInPlace, AnotherUsersJournalIsNeverApplied) {
  MemoryFileSystem memory;
  memory.makeDirectory("/d");
  memory.writeFile("/d/quorvane.ini", kOld);
  memory.linkAt(kWorkingDirectory, "/d/quorvane.ini", "/d/other.ini");
  {
    DiesAt dying(memory, FsCall::kPwrite, 5, true);
    Channels pad(dying);
    try {
      saveOneNote(pad, "/d/quorvane.ini");
    } catch (const Failure&) {
      // The machine stopped here.
    }
    pad.abandonAll();
  }
  const auto torn = memory.readFile("/d/quorvane.ini");
  const std::vector<std::string> left = journals(memory);
  ASSERT_EQ(left.size(), 1u);
  memory.setOwner("/d/" + left[0], 2000, 2000);
  Channels next(memory);
  next.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128);
  next.closeAll();
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), torn);
  EXPECT_EQ(journals(memory), left);
}

}  // namespace
}  // namespace qv
