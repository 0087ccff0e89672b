// A rewrite in place cut short: the next take of the lock finds the journal and puts the
// file back whole where it is old, new or torn between them a page at a time, and
// leaves a file changed since as it is, its old bytes kept as a version.
#include "disk/in_place.h"

#include <gtest/gtest.h>
#include <linux/fs.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/blocks.h"
#include "disk/fingerprint.h"
#include "files/channels.h"
#include "program/pad_rig.h"
#include "support/channel_calls.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/path_calls.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::saveOneNote;
using testing::statusOf;

constexpr std::size_t kPage = 4096;

std::string padFile(const std::vector<std::string>& notes) {
  std::string out = std::to_string(notes.size()) + "\r\n";
  for (const std::string& note : notes) out += "\"" + note + "\"\r\n";
  return out;
}

// Three pages and a bit, saved as two and a bit: the save shrinks the file. A smaller
// one, which the same save grows.
const std::string kOld =
    padFile({std::string(3000, 'a'), std::string(3000, 'b'), std::string(3000, 'c')});
const std::string kSmallOld = padFile({std::string(2000, 'o')});
const std::string kNote(5000, 'n');
const std::string kNew = padFile({kNote});

// How much of the write the machine dies in goes in.
using Keep = std::size_t (*)(std::size_t size);
std::size_t nothing(std::size_t) {
  return 0;
}
std::size_t half(std::size_t size) {
  return size / 2;
}
std::size_t firstPage(std::size_t size) {
  return std::min(size, kPage);
}
// Half of it in whole pages: a kill, like a power cut, tears no page apart.
std::size_t halfInPages(std::size_t size) {
  return size / 2 / kPage * kPage;
}

// From the n-th call of a kind on, every call fails: what a machine that died there
// leaves, since nothing after it is written, cleaned up or removed.
class DiesAt : public FaultyFileSystem {
 public:
  DiesAt(FileSystem& inner, FsCall kind, long n, Keep keep)
      : FaultyFileSystem(inner), kind_(kind), n_(n), keep_(keep) {}
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (dead_ || (kind_ == FsCall::kPwrite && ++seen_ == n_)) {
      if (!dead_ && keep_(size) > 0) FaultyFileSystem::pwrite(fd, data, keep_(size), offset);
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
    if (dead_ || (kind_ == FsCall::kFtruncate && ++seen_ == n_)) {
      dead_ = true;
      return SysResult::fail(EIO);
    }
    return FaultyFileSystem::ftruncate(fd, length);
  }
  SysResult fsync(int fd) override {
    if (dead_ || (kind_ == FsCall::kFsync && ++seen_ == n_)) {
      dead_ = true;
      return SysResult::fail(EIO);
    }
    return FaultyFileSystem::fsync(fd);
  }
  bool died() const { return dead_; }

 private:
  FsCall kind_;
  long n_;
  Keep keep_;
  long seen_ = 0;
  bool dead_ = false;
};

// The lock's held file is pwrite 1, the journal's own writes 2 to 4 (head, old bytes,
// hash), the new bytes 5 and the done mark 6.
constexpr long kJournalBytes = 3;
constexpr long kNewBytes = 5;
constexpr long kDoneMark = 6;

// `dir`/quorvane.ini holding `old`, with a second name, so a save rewrites it in place.
void layOut(MemoryFileSystem& memory, const std::string& dir, const std::string& old) {
  if (!dir.empty()) memory.makeDirectory(dir);
  memory.writeFile(dir + "/quorvane.ini", old);
  memory.linkAt(kWorkingDirectory, dir + "/quorvane.ini", dir + "/other.ini");
}

// A pad saving kNew that dies at the n-th call of `kind`.
void killMidSave(FileSystem& files, const std::string& file, FsCall kind, long n, Keep keep) {
  DiesAt dying(files, kind, n, keep);
  Channels pad(dying);
  try {
    saveOneNote(pad, file, kNote);
  } catch (const Failure&) {
    // The machine stopped here.
  }
  pad.abandonAll();
}

// The next start's look at the file: opened, closed, the lock let go.
void startOver(Channels& next, const std::string& file = "/d/quorvane.ini") {
  next.openTextFile(Text(file), 1, FileMode::kInput, 128);
  next.closeAll();
  next.unlock();
}

std::vector<std::string> namesWith(MemoryFileSystem& fs, const std::string& part,
                                   const std::string& dir = "/d") {
  std::vector<std::string> found;
  for (const std::string& name : fs.names(dir)) {
    if (name.find(part) != std::string::npos) found.push_back(name);
  }
  return found;
}
std::vector<std::string> journals(MemoryFileSystem& fs, const std::string& dir = "/d") {
  return namesWith(fs, ".journal.", dir);
}
std::vector<std::string> versions(MemoryFileSystem& fs, const std::string& dir = "/d") {
  return namesWith(fs, ".before-rewrite", dir);
}

bool anyHolds(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST(DiskInPlace, TheNextStartPutsAFileCutShortBackWhole) {
  struct Case {
    const char* what;
    FsCall kind;
    long n;
    Keep keep;
    bool reboot;               // a power cut's reboot, which also renumbers the device
    const std::string& whole;  // what the file must be after the next start
  };
  const Case cases[] = {
      {"died writing the journal", FsCall::kPwrite, kJournalBytes, half, false, kOld},
      {"died after a page of the new bytes", FsCall::kPwrite, kNewBytes, firstPage, false, kOld},
      {"the same, and the reboot renumbered the device", FsCall::kPwrite, kNewBytes, firstPage,
       true, kOld},
      {"died before the done mark", FsCall::kPwrite, kDoneMark, nothing, false, kNew},
      {"died before removing the journal", FsCall::kUnlink, 1, nothing, false, kNew},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", kOld);
    killMidSave(memory, "/d/quorvane.ini", c.kind, c.n, c.keep);
    const std::string left = *memory.readFile("/d/quorvane.ini");
    if (c.n == kNewBytes) {
      EXPECT_TRUE(left != kOld && left != kNew) << c.what << ": the fixture must tear the file";
      EXPECT_EQ(journals(memory).size(), 1u) << c.what;
    }
    if (c.reboot) {
      memory.reboot();
      memory.renumberDevice();
    }
    const auto written = statusOf(memory, "/d/quorvane.ini").st_mtim.tv_sec;
    memory.advanceClock(10);
    // A look first reads the file as the start will leave it, and writes nothing.
    const std::size_t journalsLeft = journals(memory).size();
    {
      Channels look(memory);
      look.setLookOnly(true);
      look.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128);
      EXPECT_EQ(look.fileBytes("/d/quorvane.ini"), c.whole) << c.what;
      EXPECT_EQ(look.readTextRecord(1).bytes(), c.whole.substr(0, 1)) << c.what;
      EXPECT_EQ(anyHolds(look.notices(), "was cut short: it is read as the next start"),
                left != c.whole)
          << c.what;
      look.abandonAll();
    }
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), left) << c.what;
    EXPECT_EQ(journals(memory).size(), journalsLeft) << c.what;
    Channels next(memory);
    startOver(next);
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), c.whole) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), c.whole) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
    EXPECT_TRUE(versions(memory).empty()) << c.what;
    // A file that is already whole is not written again.
    if (left == c.whole) {
      EXPECT_EQ(statusOf(memory, "/d/quorvane.ini").st_mtim.tv_sec, written) << c.what;
    }
  }
}

// A power cut drops what was not synced: each page of the file reverts to its old bytes
// or keeps its new ones, and the length is the old or the new. The journal was synced
// before the first new byte, and the rewrite made durable before the done mark, which
// never came; the machine boots again under another device number.
TEST(DiskInPlace, APowerCutIsPutBackOnlyWhereEveryPageIsOldOrNew) {
  enum Outcome { kPutBack, kLeftNew, kLeftOld, kLeftWithVersion };
  using State = std::string (*)(const std::string& old, const std::string& now);
  struct Case {
    const char* what;
    const std::string& old;
    State state;
    Outcome outcome;
  };
  const Case cases[] = {
      {"every page new: the rewrite finished", kOld,
       [](const std::string&, const std::string& now) { return now; }, kLeftNew},
      {"no page new: nothing reached the disk", kOld,
       [](const std::string& old, const std::string&) { return old; }, kLeftOld},
      {"the first page new, the rest old, not cut yet", kOld,
       [](const std::string& old, const std::string& now) {
         return now.substr(0, kPage) + old.substr(kPage);
       },
       kPutBack},
      {"cut, the second page new and the first old", kOld,
       [](const std::string& old, const std::string& now) {
         return old.substr(0, kPage) + now.substr(kPage);
       },
       kPutBack},
      {"cut, then grown again by a rollback cut short", kOld,
       [](const std::string& old, const std::string& now) {
         return now + std::string(old.size() - now.size(), '\0');
       },
       kPutBack},
      {"grown, and nothing written past the old end: zeros", kSmallOld,
       [](const std::string& old, const std::string& now) {
         return old + std::string(now.size() - old.size(), '\0');
       },
       kPutBack},
      {"grown, the first page new, the second still zeros", kSmallOld,
       [](const std::string&, const std::string& now) {
         return now.substr(0, kPage) + std::string(now.size() - kPage, '\0');
       },
       kPutBack},
      {"a page torn inside: neither old nor new", kOld,
       [](const std::string& old, const std::string& now) {
         return now.substr(0, kPage / 2) + old.substr(kPage / 2);
       },
       kLeftWithVersion},
      {"zeros where the old bytes were never cut", kOld,
       [](const std::string& old, const std::string&) {
         return std::string(kPage, '\0') + old.substr(kPage);
       },
       kLeftWithVersion},
      {"a length that fits neither", kOld,
       [](const std::string&, const std::string& now) { return now + "x"; }, kLeftWithVersion},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", c.old);
    killMidSave(memory, "/d/quorvane.ini", FsCall::kPwrite, kDoneMark, nothing);
    ASSERT_EQ(memory.readFile("/d/quorvane.ini"), kNew) << c.what;
    ASSERT_EQ(journals(memory).size(), 1u) << c.what;
    const std::string state = c.state(c.old, kNew);
    memory.writeFile("/d/quorvane.ini", state);
    memory.reboot();
    memory.renumberDevice();
    Channels next(memory);
    startOver(next);
    const std::string expected = c.outcome == kPutBack || c.outcome == kLeftOld ? c.old
                                 : c.outcome == kLeftNew                        ? kNew
                                                                                : state;
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), expected) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), expected) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
    const std::vector<std::string> kept = versions(memory);
    if (c.outcome != kLeftWithVersion) {
      EXPECT_TRUE(kept.empty()) << c.what;
      EXPECT_TRUE(next.notices().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << c.what;
    EXPECT_EQ(memory.readFile("/d/" + kept[0]), c.old) << c.what;
    EXPECT_TRUE(anyHolds(next.notices(), kept[0])) << c.what;
  }
}

// A kill mid-rewrite, and the file changed before the next start: that start leaves it
// as it is, and the bytes it had before the save that was cut short go to a version,
// named on standard error and row 25. The journal goes once the version is there. A
// journal whose rewrite was done holds nothing the file needs: it only goes.
TEST(DiskInPlace, AFileChangedSinceAKillMidRewriteIsLeftAndItsOldBytesKept) {
  const std::string byHand = padFile({"typed by hand"});
  using Change = void (*)(MemoryFileSystem & memory, const std::string& bytes);
  const Change edit = [](MemoryFileSystem& memory, const std::string& bytes) {
    memory.writeFile("/d/quorvane.ini", bytes);
  };
  const Change rename = [](MemoryFileSystem& memory, const std::string& bytes) {
    memory.writeFile("/d/saved.tmp", bytes);
    renamePath(memory, "/d/saved.tmp", "/d/quorvane.ini");
  };
  struct Case {
    const char* what;
    FsCall kind;
    long n;
    Change change;
    bool versioned;
  };
  const Case cases[] = {
      {"edited by hand", FsCall::kPwrite, kNewBytes, edit, true},
      {"saved by a pad that took no look, by a rename", FsCall::kPwrite, kNewBytes, rename, true},
      {"edited by hand once the done mark was there", FsCall::kUnlink, 1, edit, false},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", kOld);
    killMidSave(memory, "/d/quorvane.ini", c.kind, c.n, firstPage);
    ASSERT_EQ(journals(memory).size(), 1u) << c.what;
    c.change(memory, byHand);
    Channels next(memory);
    startOver(next);
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), byHand) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
    const std::vector<std::string> kept = versions(memory);
    if (!c.versioned) {
      EXPECT_TRUE(kept.empty()) << c.what;
      EXPECT_TRUE(next.notices().empty()) << c.what;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << c.what;
    EXPECT_EQ(memory.readFile("/d/" + kept[0]), kOld) << c.what;
    EXPECT_TRUE(anyHolds(next.notices(), kept[0])) << c.what;
    EXPECT_TRUE(anyHolds(next.takeReports(), kept[0])) << c.what;
    // Said once: the next take finds nothing more.
    startOver(next);
    EXPECT_EQ(versions(memory).size(), 1u) << c.what;
    EXPECT_TRUE(next.takeReports().empty()) << c.what;
  }
}

// A directory that takes no renames sends the journal to the state directory, where its
// name holds its file's directory: the journal names the file itself too, so one that
// came under another file's name (a long path shortened to a hash) is left alone.
TEST(DiskInPlace, AJournalInTheStateDirectoryIsAppliedToTheFileItNames) {
  for (const bool renamed : {false, true}) {
    const std::string what = renamed ? "under another file's name" : "under its own";
    MemoryFileSystem memory;
    memory.makeDirectory("/state", 0700);
    memory.makeDirectory("/d");
    memory.writeFile("/d/quorvane.ini", kOld);
    memory.setAttributes("/d", FS_APPEND_FL);
    DiesAt dying(memory, FsCall::kPwrite, kNewBytes - 1, firstPage);
    {
      Channels pad(dying);
      pad.setStateDirectory("/state");
      EXPECT_THROW(saveOneNote(pad, "/d/quorvane.ini", kNote), Failure) << what;
      pad.abandonAll();
    }
    const std::string torn = *memory.readFile("/d/quorvane.ini");
    ASSERT_NE(torn, kOld) << what << ": the fixture must tear the file";
    std::vector<std::string> left = journals(memory, "/state");
    ASSERT_EQ(left.size(), 1u) << what;
    ASSERT_TRUE(left[0].starts_with("%d%quorvane.ini.journal.")) << left[0];
    std::string file = "/d/quorvane.ini";
    if (renamed) {
      memory.makeDirectory("/e");
      memory.writeFile("/e/quorvane.ini", torn);
      const std::string other = "%e%" + left[0].substr(3);
      renamePath(memory, "/state/" + left[0], "/state/" + other);
      left = {other};
      file = "/e/quorvane.ini";
    }
    Channels next(memory);
    next.setStateDirectory("/state");
    startOver(next, file);
    EXPECT_EQ(memory.readFile(file), renamed ? torn : kOld) << what;
    EXPECT_EQ(journals(memory, "/state"), renamed ? left : std::vector<std::string>()) << what;
  }
}

// A file system without record locks, in a directory where no held file can be made: no
// lock at all is held, so a journal's tag decides whose it is.
class NoLocks : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult lockRecord(int, short) override { return SysResult::fail(ENOLCK); }
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && name.ends_with(".held")) return SysResult::fail(EACCES);
    return FaultyFileSystem::openAt(dir, name, flags, mode);
  }
};

TEST(DiskInPlace, WithoutAnyLockOnlyAJournalWhosePadIsGoneIsApplied) {
  struct Case {
    const char* what;
    bool otherMachine;
    bool running;
    time_t age;
    bool applied;
  };
  const Case cases[] = {
      {"a live pad of this machine's", false, true, 60, false},
      {"a pad of this machine's that is gone", false, false, 60, true},
      {"another machine's, a minute old", true, false, 60, false},
      {"another machine's, past an hour old", true, false, 2 * 60 * 60, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", kOld);
    ProcessTag maker = MemoryFileSystem::defaultSelf();
    maker.pid = 5000;
    maker.start = 99;
    if (c.otherMachine) {
      maker.machine = "ffffffffffffffffffffffffffffffff";
      maker.boot = "their-boot";
    }
    if (c.running) memory.setRunning(maker.pid, maker.start);
    memory.setSelf(maker);
    NoLocks files(memory);
    killMidSave(files, "/d/quorvane.ini", FsCall::kPwrite, kNewBytes - 1, firstPage);
    memory.setSelf(MemoryFileSystem::defaultSelf());
    const std::string torn = *memory.readFile("/d/quorvane.ini");
    ASSERT_NE(torn, kOld) << c.what << ": the fixture must tear the file";
    ASSERT_EQ(journals(memory).size(), 1u) << c.what;
    memory.advanceClock(c.age);
    Channels next(files);
    startOver(next);
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), c.applied ? kOld : torn) << c.what;
    EXPECT_EQ(journals(memory).size(), c.applied ? 0u : 1u) << c.what;
  }
}

// Where no version can be made, the journal is the only copy of the old bytes: it stays,
// the file is left, and the user hears where the bytes are.
class NoVersions : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult linkAt(int, const std::string&, const std::string&) override {
    return SysResult::fail(ENOSPC);
  }
};

TEST(DiskInPlace, AJournalWhoseVersionCannotBeMadeStays) {
  MemoryFileSystem memory;
  layOut(memory, "/d", kOld);
  killMidSave(memory, "/d/quorvane.ini", FsCall::kPwrite, kNewBytes, firstPage);
  const std::vector<std::string> left = journals(memory);
  ASSERT_EQ(left.size(), 1u);
  memory.writeFile("/d/quorvane.ini", kSmallOld);
  NoVersions files(memory);
  Channels next(files);
  startOver(next);
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), kSmallOld);
  EXPECT_EQ(journals(memory), left);
  EXPECT_TRUE(versions(memory).empty());
  EXPECT_TRUE(anyHolds(next.notices(), left[0]));
  // With room again, the version is made and the journal goes.
  Channels later(memory);
  startOver(later);
  EXPECT_TRUE(journals(memory).empty());
  ASSERT_EQ(versions(memory).size(), 1u);
  EXPECT_EQ(memory.readFile("/d/" + versions(memory)[0]), kOld);
}

// The whole pad: the start after a kill mid-rewrite and a hand edit shows the edit, says
// on row 25 where the old bytes are, and standard error says it again at the end.
TEST(DiskInPlace, TheStartAfterAHandEditNamesTheVersionOnRow25AndStandardError) {
  PadRig rig(testing::Storage::kMemory);
  layOut(rig.memory, "", kOld);
  killMidSave(rig.memory, "quorvane.ini", FsCall::kPwrite, kNewBytes, firstPage);
  rig.write("quorvane.ini", padFile({"typed by hand"}));
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.note(1), "typed by hand");
  const std::vector<std::string> kept = versions(rig.memory, "/");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(rig.read(kept[0]), kOld);
  EXPECT_NE(rig.trimmedRow(25).find(kept[0]), std::string::npos) << rig.trimmedRow(25);
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_TRUE(anyHolds(rig.session->notices(), kept[0]));
}

// A pad that started before another one was killed mid-rewrite: its Esc puts the file
// back first, so it merges with, and saves over, a whole file; no later start undoes it.
TEST(DiskInPlace, ARunningPadsSaveAfterAKillMidRewritePutsTheFileBackFirst) {
  PadRig rig(testing::Storage::kMemory);
  layOut(rig.memory, "", kOld);
  rig.key(kScanDelete);
  rig.run();
  ASSERT_FALSE(rig.ended);
  killMidSave(rig.memory, "quorvane.ini", FsCall::kPwrite, kNewBytes, firstPage);
  ASSERT_NE(rig.read("quorvane.ini"), kOld) << "the fixture must tear the file";
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  const std::string saved = padFile({"", std::string(3000, 'b'), std::string(3000, 'c')});
  EXPECT_EQ(rig.read("quorvane.ini"), saved);
  EXPECT_EQ(rig.read("other.ini"), saved);
  EXPECT_TRUE(journals(rig.memory, "/").empty());
  EXPECT_TRUE(rig.kept("conflict").empty()) << rig.listing();
  EXPECT_TRUE(versions(rig.memory, "/").empty());
  Channels next(rig.memory);
  startOver(next, "quorvane.ini");
  EXPECT_EQ(rig.read("quorvane.ini"), saved);
}

// A write of the new bytes fails, and so does every cut after it, so the old bytes cannot
// be put back at once: the journal, their only copy, stays for the next take. Reading a
// journal back can fail too (journalRead): then the take says so and the journal stays.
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
    if (++writes_ == kNewBytes) {
      FaultyFileSystem::pwrite(fd, data, firstPage(size), offset);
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

TEST(DiskInPlace, AJournalThatCouldNotPutTheOldBytesBackStaysForTheNextTake) {
  MemoryFileSystem memory;
  layOut(memory, "/d", kOld);
  FailingRewrite files(memory);
  Channels pad(files);
  EXPECT_THROW(saveOneNote(pad, "/d/quorvane.ini", kNote), Failure);
  pad.unlock();
  ASSERT_NE(memory.readFile("/d/quorvane.ini"), kOld) << "the fixture must leave a torn file";
  ASSERT_NE(memory.readFile("/d/quorvane.ini"), kNew) << "the fixture must leave a torn file";
  EXPECT_EQ(journals(memory).size(), 1u) << "the only copy of the old bytes was removed";

  // A journal that cannot be read is no journal to drop: the take fails and it stays.
  files.mended();
  files.journalRead = false;
  EXPECT_THROW(pad.lockFile("/d/quorvane.ini"), Failure);
  pad.unlock();
  EXPECT_EQ(journals(memory).size(), 1u) << "a journal that could not be read was removed";

  // The same pad's next take, as a save tried again makes, puts the file back first.
  files.journalRead = true;
  pad.lockFile("/d/quorvane.ini");
  EXPECT_EQ(pad.fileBytes("/d/quorvane.ini"), kOld);
  pad.unlock();
  EXPECT_EQ(memory.readFile("/d/other.ini"), kOld);
  EXPECT_TRUE(journals(memory).empty());
}

// Only the user's own journal, which nobody else could have written, may put bytes into
// the user's file; another's stops every take, and the refusal names it.
TEST(DiskInPlace, AJournalNotTheUsersAloneIsNeverAppliedAndStopsEveryTake) {
  struct Case {
    const char* what;
    bool anotherUsers;
    mode_t mode;
    const char* says;
  };
  const Case cases[] = {
      {"another user's", true, 0600, "another user's journal"},
      {"the user's, but others may write it", false, 0622, "a journal others may write"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", kOld);
    killMidSave(memory, "/d/quorvane.ini", FsCall::kPwrite, kNewBytes, firstPage);
    const auto torn = memory.readFile("/d/quorvane.ini");
    const std::vector<std::string> left = journals(memory);
    ASSERT_EQ(left.size(), 1u) << c.what;
    if (c.anotherUsers) memory.setOwner("/d/" + left[0], 2000, 2000);
    memory.setMode("/d/" + left[0], c.mode);
    Channels next(memory);
    EXPECT_THROW(next.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kInput, 128), Failure)
        << c.what;
    EXPECT_NE(next.refusal().find(left[0] + " is " + c.says), std::string::npos) << next.refusal();
    next.unlock();
    EXPECT_THROW(next.lockFile("/d/quorvane.ini"), Failure) << c.what;
    EXPECT_NE(next.refusal().find(left[0]), std::string::npos) << next.refusal();
    EXPECT_TRUE(anyHolds(next.notices(), left[0])) << c.what;
    next.unlock();
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), torn) << c.what;
    EXPECT_EQ(journals(memory), left) << c.what;
  }
}

void putWord(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t hashOf(std::string_view bytes) {
  ContentHash hash;
  hash.add(bytes);
  return hash.value();
}

// A journal as the pads before this one wrote it: the lengths, the new file's hash and
// the old bytes from the start. Such a journal is applied by its own rule: a file that is
// not exactly the new one is put back.
TEST(DiskInPlace, AJournalOfTheFirstFormIsStillApplied) {
  std::string journal = "quorvane in-place journal 1\n";
  putWord(journal, kOld.size());
  putWord(journal, kNew.size());
  putWord(journal, hashOf(kNew));
  putWord(journal, 0);
  putWord(journal, kOld.size());
  journal += kOld;
  putWord(journal, hashOf(journal));
  struct Case {
    const char* what;
    std::string file;
    const std::string& whole;
  };
  const Case cases[] = {
      {"torn", kNew.substr(0, 100) + kOld.substr(100), kOld},
      {"already new", kNew, kNew},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", c.file);
    memory.writeFile("/d/quorvane.ini.journal.0123456789abcdef.tmp", journal);
    memory.setMode("/d/quorvane.ini.journal.0123456789abcdef.tmp", 0600);
    Channels next(memory);
    startOver(next);
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), c.whole) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), c.whole) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
  }
}

// The pages of a file of `oldSize` bytes rewritten as `newSize`, split where each ends.
std::vector<std::size_t> pageEnds(std::size_t oldSize, std::size_t newSize) {
  const std::size_t end = std::max(oldSize, newSize);
  std::vector<std::size_t> ends = {oldSize, newSize};
  for (std::size_t page = kPage; page < end; page += kPage) ends.push_back(page);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

// A piece's hash as the file before and after the rewrite holds it; 0 where the piece
// lies past that file's end.
std::uint64_t pieceHash(const std::string& file, std::size_t from, std::size_t to) {
  return to <= file.size() ? hashOf(file.substr(from, to - from)) : 0;
}

// The head the second and third forms share: the magic, the identity, the lengths.
std::string headOf(char form, const std::vector<std::uint64_t>& words) {
  std::string head = std::string("quorvane in-place journal ") + form + "\n";
  const std::string identity = std::string("/d") + '\0' + "quorvane.ini";
  for (int i = 0; i < 4; ++i)
    head.push_back(static_cast<char>((identity.size() >> (8 * i)) & 0xFF));
  head += identity;
  for (const std::uint64_t word : words) putWord(head, word);
  return head;
}

// The second form: every page's hashes, then the old bytes from the start.
std::string secondForm() {
  const std::vector<std::size_t> ends = pageEnds(kOld.size(), kNew.size());
  std::string journal = headOf('2', {kOld.size(), kNew.size(), 0, ends.size()});
  std::size_t from = 0;
  for (const std::size_t end : ends) {
    putWord(journal, pieceHash(kOld, from, end));
    putWord(journal, pieceHash(kNew, from, end));
    from = end;
  }
  journal += kOld;
  putWord(journal, hashOf(journal));
  return journal;
}

// The third form of a rewrite of `old` as `fresh` over [at, end): the old bytes of the
// range, then each piece's end and hashes.
std::string thirdFormOver(const std::string& old, const std::string& fresh, std::size_t at,
                          std::size_t end) {
  std::vector<std::size_t> ends;
  for (const std::size_t cut : pageEnds(old.size(), fresh.size())) {
    if (cut > at && cut <= end) ends.push_back(cut);
  }
  const std::size_t count = std::min(end, old.size()) - at;
  std::string journal = headOf('3', {old.size(), fresh.size(), at, count, ends.size()});
  journal += old.substr(at, count);
  std::size_t from = at;
  for (const std::size_t cut : ends) {
    putWord(journal, cut);
    putWord(journal, pieceHash(old, from, cut));
    putWord(journal, pieceHash(fresh, from, cut));
    from = cut;
  }
  putWord(journal, hashOf(journal));
  return journal;
}

std::string thirdForm() {
  return thirdFormOver(kOld, kNew, 0, std::max(kOld.size(), kNew.size()));
}

// Journals of the later forms as pads wrote them, byte for byte: a file torn by a kill is
// put back, a new one left; one marked done, or cut short, was never needed.
TEST(DiskInPlace, AJournalOfTheSecondOrThirdFormIsStillApplied) {
  const std::string torn = kNew.substr(0, kPage) + kOld.substr(kPage);
  const std::string third = thirdForm();
  struct Case {
    const char* what;
    std::string journal;
    std::string file;
    const std::string& whole;
  };
  const Case cases[] = {
      {"second form, torn", secondForm(), torn, kOld},
      {"second form, already new", secondForm(), kNew, kNew},
      {"third form, torn", third, torn, kOld},
      {"third form, already new", third, kNew, kNew},
      {"third form, marked done", third + "done\n", torn, torn},
      {"third form, a mark cut short", third + "do", torn, kOld},
      {"third form, cut short", third.substr(0, third.size() - 1), torn, torn},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", c.file);
    memory.writeFile("/d/quorvane.ini.journal.0123456789abcdef.tmp", c.journal);
    memory.setMode("/d/quorvane.ini.journal.0123456789abcdef.tmp", 0600);
    Channels next(memory);
    startOver(next);
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), c.whole) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), c.whole) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
    EXPECT_TRUE(versions(memory).empty()) << c.what;
  }
}

// Every byte a pwrite puts anywhere, and the stretch of the file watched it wrote.
class CountsRange : public FaultyFileSystem {
 public:
  CountsRange(FileSystem& inner, MemoryFileSystem& memory)
      : FaultyFileSystem(inner), memory_(memory) {}
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    written += size;
    struct stat info {};
    struct stat data_ {};
    if (!fstat(fd, info).failed() &&
        !memory_.statAt(kWorkingDirectory, "/d/quorvane.ini", data_).failed() &&
        info.st_ino == data_.st_ino) {
      lowest = std::min(lowest, offset);
      highest = std::max(highest, offset + static_cast<off_t>(size));
    }
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  std::size_t written = 0;
  off_t lowest = std::numeric_limits<off_t>::max();
  off_t highest = 0;

 private:
  MemoryFileSystem& memory_;
};

// A save in place journals and writes from the first byte that differs, not the whole
// file: a change on the last page of a large file costs about that page.
TEST(DiskInPlace, ASaveInPlaceWritesFromTheFirstByteThatDiffers) {
  std::vector<std::string> notes(40, std::string(2000, 'x'));
  MemoryFileSystem memory;
  layOut(memory, "/d", padFile(notes));
  notes.back() = std::string(2000, 'y');
  const std::string expected = padFile(notes);
  CountsRange counted(memory, memory);
  Channels pad(counted);
  pad.openTextFile(Text("/d/quorvane.ini"), 1, FileMode::kOutput, 128);
  pad.writeNumber(1, 40);
  pad.endRecord(1);
  for (const std::string& note : notes) {
    pad.writeText(1, Text(note));
    pad.endRecord(1);
  }
  pad.closeAll();
  pad.unlock();
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), expected);
  EXPECT_EQ(statusOf(memory, "/d/other.ini").st_ino, statusOf(memory, "/d/quorvane.ini").st_ino)
      << "rewritten in place";
  const off_t lastNote = static_cast<off_t>(expected.rfind('"', expected.size() - 4));
  EXPECT_GE(counted.lowest, lastNote - 2000) << "the unchanged notes were written again";
  // The old bytes of that range in the journal, the new ones in the file, and the
  // journal's own head and page hashes: far less than the 80 KB file.
  EXPECT_LT(counted.written, 4 * 2000 + 3 * kPage) << counted.written;
}

// A file larger than one block of reads and writes: `count` notes of 240 bytes.
std::vector<std::string> manyNotes(int count = 1500) {
  std::vector<std::string> notes;
  for (int i = 1; i <= count; ++i) {
    notes.push_back("n" + std::to_string(i) + " " +
                    std::string(240, 'a' + static_cast<char>(i % 26)));
  }
  return notes;
}

// A save of `notes` as the pad's store makes it: in place, the bytes are made again at
// the close rather than held. `again` is what the second pass writes.
void saveMadeAgain(Channels& pad, const std::string& file, const std::vector<std::string>& notes,
                   const std::vector<std::string>* again = nullptr,
                   std::optional<DifferingRange> differing = std::nullopt) {
  pad.openTextFile(Text(file), 1, FileMode::kOutput, 128);
  bool first = true;
  const auto write = [&] {
    const std::vector<std::string>& these = first || again == nullptr ? notes : *again;
    first = false;
    pad.writeNumber(1, static_cast<Number>(these.size()));
    pad.endRecord(1);
    for (const std::string& note : these) {
      pad.writeText(1, note);
      pad.endRecord(1);
    }
  };
  pad.writeAgainWith(1, write, differing);
  write();
  pad.closeAll();
}

// One note changed on one page of a large file: the save journals and writes the pages
// from the first that differs, to the last that does where the length stays, to the end
// where it does not; nothing before or after, and each byte of that range about twice.
TEST(DiskInPlace, ARangedSaveWritesOnlyThePagesThatDiffer) {
  struct Case {
    const char* what;
    std::size_t note;  // which note changes
    int grows;         // by how many bytes
  };
  const Case cases[] = {
      {"the first note, the same length", 0, 0},   {"a middle note, the same length", 750, 0},
      {"the last note, the same length", 1499, 0}, {"a middle note grown", 750, 300},
      {"a middle note shrunk", 750, -200},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes = manyNotes();
    MemoryFileSystem memory;
    const std::string old = padFile(notes);
    layOut(memory, "/d", old);
    std::string& note = notes[c.note];
    note[note.size() / 2] = 'N';
    note.resize(static_cast<std::size_t>(static_cast<int>(note.size()) + c.grows), 'g');
    const std::string expected = padFile(notes);
    CountsRange counted(memory, memory);
    Channels pad(counted);
    saveMadeAgain(pad, "/d/quorvane.ini", notes);
    pad.unlock();
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), expected) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), expected) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
    const auto first = static_cast<off_t>(
        std::mismatch(old.begin(), old.end(), expected.begin()).first - old.begin());
    off_t end = static_cast<off_t>(std::max(old.size(), expected.size()));
    if (c.grows == 0) {
      end = static_cast<off_t>(
          old.size() -
          static_cast<std::size_t>(
              std::mismatch(old.rbegin(), old.rend(), expected.rbegin()).first - old.rbegin()));
    }
    const off_t from = first / kPage * kPage;
    const off_t to = std::min<off_t>((end + kPage - 1) / kPage * kPage, expected.size());
    EXPECT_GE(counted.lowest, from) << c.what;
    EXPECT_LE(counted.highest, to) << c.what;
    // The old bytes into the journal, the new into the file; besides, the journal's head
    // and a few words a page, and the lock's own file.
    const auto range = static_cast<std::size_t>(to - from);
    EXPECT_LE(counted.written, 2 * range + 24 * (range / kPage + 2) + 1024)
        << c.what << ": " << counted.written << " for a range of " << range;
  }
}

// The second pass is checked against the first: bytes made otherwise are never left in
// the file, which gets its old bytes back, and the save fails.
TEST(DiskInPlace, ARangedSaveWhoseBytesAreMadeOtherwiseTheSecondTimeIsPutBack) {
  struct Case {
    const char* what;
    std::size_t note;
    std::string text;
  };
  const Case cases[] = {
      {"another byte in a note that changed", 700, std::string(240, 'Q')},
      {"another byte in one that did not", 1200, "other"},
      {"a longer second pass", 1499, std::string(300, 'L')},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes = manyNotes();
    MemoryFileSystem memory;
    const std::string old = padFile(notes);
    layOut(memory, "/d", old);
    notes[700] = std::string(240, 'P');
    std::vector<std::string> again = notes;
    again[c.note] = c.text;
    Channels pad(memory);
    EXPECT_THROW(saveMadeAgain(pad, "/d/quorvane.ini", notes, &again), Failure) << c.what;
    pad.abandonAll();
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), old) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), old) << c.what;
    EXPECT_TRUE(journals(memory).empty()) << c.what;
  }
}

// A kill at any write, cut, sync or removal of a ranged save that grows or shrinks the
// file: the next start leaves it old or new, whole, with nothing of the pad's left over.
TEST(DiskInPlace, AKillAnywhereInAGrownOrShrunkRangedSaveLeavesTheOldOrTheNewFile) {
  struct Case {
    const char* what;
    int grows;
  };
  const Case cases[] = {{"grown", 600}, {"shrunk", -230}};
  for (const Case& c : cases) {
    std::vector<std::string> notes = manyNotes();
    const std::string old = padFile(notes);
    notes[800].resize(static_cast<std::size_t>(240 + c.grows), 'k');
    const std::string fresh = padFile(notes);
    int torn = 0;
    for (const FsCall kind :
         {FsCall::kPwrite, FsCall::kFtruncate, FsCall::kFsync, FsCall::kUnlink}) {
      // The first write is the lock's held file, which the lock's own tests tear.
      for (long n = kind == FsCall::kPwrite ? 2 : 1;; ++n) {
        MemoryFileSystem memory;
        layOut(memory, "/d", old);
        DiesAt dying(memory, kind, n, halfInPages);
        {
          Channels pad(dying);
          try {
            saveMadeAgain(pad, "/d/quorvane.ini", notes);
          } catch (const Failure&) {
            // The machine stopped here.
          }
          pad.abandonAll();
        }
        if (!dying.died()) break;
        const std::string left = *memory.readFile("/d/quorvane.ini");
        if (left != old && left != fresh) ++torn;
        memory.reboot();
        Channels next(memory);
        startOver(next);
        const std::string whole = *memory.readFile("/d/quorvane.ini");
        EXPECT_TRUE(whole == old || whole == fresh) << c.what << ", call " << n << " of its kind";
        EXPECT_EQ(memory.readFile("/d/other.ini"), whole) << c.what << ", call " << n;
        EXPECT_TRUE(journals(memory).empty()) << c.what << ", call " << n;
        EXPECT_TRUE(versions(memory).empty()) << c.what << ", call " << n;
      }
    }
    EXPECT_GT(torn, 0) << c.what << ": no kill left the file torn for the start to put back";
  }
}

// A ranged save's journal keeps only the old bytes of its range: where the file was
// changed since a kill cut that save short, the version holds those bytes, and the
// notice says which they are.
TEST(DiskInPlace, AVersionOfARangedSaveCutShortHoldsItsRangeAndSaysWhichBytes) {
  std::vector<std::string> notes = manyNotes();
  const std::string old = padFile(notes);
  notes[700][5] = 'R';
  MemoryFileSystem memory;
  layOut(memory, "/d", old);
  // Dies at the done mark, once the file is durably new: the lock's file, the journal's
  // head, old bytes and table, the new page, then the mark. The save went through.
  DiesAt dying(memory, FsCall::kPwrite, 6, nothing);
  {
    Channels pad(dying);
    saveMadeAgain(pad, "/d/quorvane.ini", notes);
    pad.abandonAll();
  }
  ASSERT_EQ(memory.readFile("/d/quorvane.ini"), padFile(notes));
  ASSERT_EQ(journals(memory).size(), 1u);
  memory.writeFile("/d/quorvane.ini", padFile({"typed by hand"}));
  Channels next(memory);
  startOver(next);
  EXPECT_EQ(memory.readFile("/d/quorvane.ini"), padFile({"typed by hand"}));
  const std::vector<std::string> kept = versions(memory);
  ASSERT_EQ(kept.size(), 1u);
  const auto at = static_cast<off_t>(old.find(manyNotes()[700])) + 5;
  const off_t from = at / kPage * kPage;
  const off_t to = std::min<off_t>(from + kPage, old.size());
  EXPECT_EQ(memory.readFile("/d/" + kept[0]), old.substr(from, to - from));
  EXPECT_TRUE(anyHolds(next.notices(), "its bytes " + std::to_string(from) + " to " +
                                           std::to_string(to - 1) + " as they were"));
  EXPECT_TRUE(journals(memory).empty());
}

// A range the caller works out from the notes' lengths is taken only where the lengths
// bear it out: one for a file of another length, or belied by the bytes made, is dropped
// and the bytes compared with the file's, so nothing outside it is left stale.
TEST(DiskInPlace, ARangeTheLengthsBelieIsNotTrusted) {
  std::vector<std::string> notes = manyNotes();
  const std::string old = padFile(notes);
  notes[700] = std::string(100, 'S');
  notes[1400][3] = 'T';
  const std::string fresh = padFile(notes);
  const auto oldSize = static_cast<off_t>(old.size());
  const auto newSize = static_cast<off_t>(fresh.size());
  // Both cover only the first change: trusted, the second would be lost.
  const off_t first = static_cast<off_t>(old.find(manyNotes()[700]));
  struct Case {
    const char* what;
    DifferingRange differing;
  };
  const Case cases[] = {
      {"another old length", {first, first + 300, oldSize + 1, newSize}},
      {"another new length", {first, first + 300, oldSize, newSize + 1}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    layOut(memory, "/d", old);
    Channels pad(memory);
    saveMadeAgain(pad, "/d/quorvane.ini", notes, nullptr, c.differing);
    pad.unlock();
    EXPECT_EQ(memory.readFile("/d/quorvane.ini"), fresh) << c.what;
    EXPECT_EQ(memory.readFile("/d/other.ini"), fresh) << c.what;
  }
}

// A copy of the journal as it stands at the rewrite's first write to the file, when it
// is whole and durable.
class CopiesJournal : public FaultyFileSystem {
 public:
  explicit CopiesJournal(MemoryFileSystem& memory) : FaultyFileSystem(memory), memory_(memory) {}
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    struct stat info {};
    struct stat data_ {};
    if (!journal && !fstat(fd, info).failed() &&
        !memory_.statAt(kWorkingDirectory, "/d/quorvane.ini", data_).failed() &&
        info.st_ino == data_.st_ino) {
      const std::vector<std::string> found = journals(memory_);
      if (found.size() == 1) journal = memory_.readFile("/d/" + found[0]);
    }
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  std::optional<std::string> journal;

 private:
  MemoryFileSystem& memory_;
};

// The journal of a rewrite of `old` as `fresh`, in the third form, built here from the
// two files: the pages from the first that differs, to the last that does where the
// length stays and to the end where it does not.
std::string journalOf(const std::string& old, const std::string& fresh) {
  const auto first = static_cast<std::size_t>(
      std::mismatch(old.begin(), old.end(), fresh.begin(), fresh.end()).first - old.begin());
  const std::size_t at = first / kPage * kPage;
  std::size_t end = std::max(old.size(), fresh.size());
  if (old.size() == fresh.size()) {
    const auto same = static_cast<std::size_t>(
        std::mismatch(old.rbegin(), old.rend(), fresh.rbegin()).first - old.rbegin());
    end = std::min(old.size(), (old.size() - same + kPage - 1) / kPage * kPage);
  }
  return thirdFormOver(old, fresh, at, end);
}

// Notes of about a kilobyte whose file is `length` bytes long.
std::vector<std::string> notesFilling(std::size_t length) {
  std::vector<std::string> notes(length / 1004, std::string(1000, 'f'));
  for (std::size_t i = 0; i < notes.size(); ++i) notes[i][0] = static_cast<char>('a' + i % 26);
  notes.back().resize(notes.back().size() + length - padFile(notes).size(), 'e');
  return notes;
}

// The note and the byte in it that sit at `offset` of the file `notes` make.
std::pair<std::size_t, std::size_t> noteAt(const std::vector<std::string>& notes,
                                           std::size_t offset) {
  std::size_t at = std::to_string(notes.size()).size() + 3;  // the count, its end, a quote
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (offset < at + notes[i].size()) return {i, offset < at ? 0 : offset - at};
    at += notes[i].size() + 4;
  }
  return {notes.size() - 1, notes.back().size() - 1};
}

// The journal a save writes is the third form byte for byte however its pieces fall: a
// table that fills many writes of it, pages that differ with same ones between, and files
// and changes at the edge of the rewrite's buffer. The save is made compared and told
// where the bytes differ.
TEST(DiskInPlace, TheJournalOfASaveIsTheThirdFormByteForByte) {
  constexpr std::size_t kBuffer = InPlaceRewrite::kBufferSize;
  struct Case {
    const char* what;
    std::size_t length;  // of the old file
    std::size_t at;      // the byte that changes
    int grows;           // the note it is in, by how many bytes
    std::size_t every;   // and every so many bytes after it, one more
  };
  const Case cases[] = {
      {"a long table, grown", 1500 * 1000, 5000, 100, 0},
      {"a long table, shrunk", 1500 * 1000, 5000, -100, 0},
      {"pages apart, the same length", 1500 * 1000, 3000, 0, 3 * kPage},
      {"just over a buffer, its last byte", kBuffer + 1, kBuffer, 0, 0},
      {"just over a buffer, the byte before its edge", kBuffer + 1, kBuffer - 1, 0, 0},
      {"a buffer and a page, grown at the edge", kBuffer + kPage + 1, kBuffer - 2, 50, 0},
      {"a buffer and a page, shrunk at the edge", kBuffer + kPage + 1, kBuffer - 2, -50, 0},
      {"just short of a buffer, grown past it", kBuffer - 1, kBuffer - 10, 30, 0},
      {"two buffers, a page either side of the edge", 2 * kBuffer + 7, kBuffer - kPage, 0,
       2 * kPage},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> before = notesFilling(c.length);
    const std::string old = padFile(before);
    ASSERT_EQ(old.size(), c.length) << c.what;
    std::vector<std::string> notes = before;
    for (std::size_t at = c.at; at < c.length; at += c.every) {
      const auto [note, byte] = noteAt(before, at);
      notes[note][byte] = notes[note][byte] == 'X' ? 'Y' : 'X';
      if (c.every == 0) break;
    }
    std::string& grown = notes[noteAt(before, c.at).first];
    grown.resize(static_cast<std::size_t>(static_cast<int>(grown.size()) + c.grows), 'g');
    const std::string fresh = padFile(notes);
    const std::string expected = journalOf(old, fresh);
    for (const bool told : {false, true}) {
      std::optional<DifferingRange> differing;
      if (told) {
        const auto from = static_cast<off_t>(
            std::mismatch(old.begin(), old.end(), fresh.begin(), fresh.end()).first - old.begin());
        off_t to = static_cast<off_t>(std::max(old.size(), fresh.size()));
        if (old.size() == fresh.size()) {
          to -= static_cast<off_t>(std::mismatch(old.rbegin(), old.rend(), fresh.rbegin()).first -
                                   old.rbegin());
        }
        differing = DifferingRange{from, to, static_cast<off_t>(old.size()),
                                   static_cast<off_t>(fresh.size())};
      }
      MemoryFileSystem memory;
      layOut(memory, "/d", old);
      CopiesJournal copies(memory);
      Channels pad(copies);
      saveMadeAgain(pad, "/d/quorvane.ini", notes, nullptr, differing);
      pad.unlock();
      const std::string how = std::string(c.what) + (told ? ", told" : ", compared");
      // Compared as truths: files of megabytes are no message.
      EXPECT_TRUE(memory.readFile("/d/quorvane.ini") == fresh) << how;
      EXPECT_TRUE(memory.readFile("/d/other.ini") == fresh) << how;
      EXPECT_TRUE(journals(memory).empty()) << how;
      ASSERT_TRUE(copies.journal.has_value()) << how;
      EXPECT_EQ(copies.journal->size(), expected.size()) << how;
      EXPECT_TRUE(*copies.journal == expected) << how;
    }
  }
}

// Fails the n-th call of `kind` on a journal, once, then dies at the rewrite's first write
// to the file with half of it in: whatever journal the save made after the failure must
// put the file back.
class JournalFailsOnce : public FaultyFileSystem {
 public:
  JournalFailsOnce(MemoryFileSystem& memory, FsCall kind, long n)
      : FaultyFileSystem(memory), memory_(memory), kind_(kind), n_(n) {}
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    const SysResult opened = FaultyFileSystem::openAt(dir, name, flags, mode);
    if (!opened.failed() && name.find(".journal.") != std::string::npos) {
      journals_.push_back(static_cast<int>(opened.value));
    }
    return opened;
  }
  SysResult close(int fd) override {
    journals_.erase(std::remove(journals_.begin(), journals_.end(), fd), journals_.end());
    return FaultyFileSystem::close(fd);
  }
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    if (failsNow(FsCall::kPread, fd)) return SysResult::fail(EIO);
    return FaultyFileSystem::pread(fd, buffer, size, offset);
  }
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (dead_ || failsNow(FsCall::kPwrite, fd)) return SysResult::fail(EIO);
    struct stat info {};
    struct stat data_ {};
    if (!fstat(fd, info).failed() &&
        !memory_.statAt(kWorkingDirectory, "/d/quorvane.ini", data_).failed() &&
        info.st_ino == data_.st_ino) {
      FaultyFileSystem::pwrite(fd, data, halfInPages(size), offset);
      dead_ = true;
      return SysResult::fail(EIO);
    }
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  SysResult fsync(int fd) override {
    if (dead_ || failsNow(FsCall::kFsync, fd)) return SysResult::fail(EIO);
    return FaultyFileSystem::fsync(fd);
  }
  SysResult ftruncate(int fd, off_t length) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::ftruncate(fd, length);
  }
  SysResult unlinkAt(int dir, const std::string& name) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::unlinkAt(dir, name);
  }
  bool failed() const { return failed_; }
  bool died() const { return dead_; }

 private:
  bool failsNow(FsCall kind, int fd) {
    if (failed_ || kind != kind_ ||
        std::find(journals_.begin(), journals_.end(), fd) == journals_.end() || ++seen_ < n_) {
      return false;
    }
    failed_ = true;
    return true;
  }

  MemoryFileSystem& memory_;
  FsCall kind_;
  long n_;
  std::vector<int> journals_;
  long seen_ = 0;
  bool failed_ = false;
  bool dead_ = false;
};

// A save whose journal's table goes out in many writes, and is read back to be hashed:
// a failure at any write, read or sync of the journal drops it for one made again in the
// state directory, which puts the file back after a kill.
TEST(DiskInPlace, AJournalThatFailsAnywhereIsMadeAgainAndPutsTheFileBack) {
  struct Case {
    const char* what;
    int grows;  // the first note, by how many bytes
  };
  const Case cases[] = {{"grown", 100}, {"shrunk", -100}};
  for (const Case& c : cases) {
    std::vector<std::string> notes = notesFilling(1500 * 1000);
    const std::string old = padFile(notes);
    notes[0].resize(static_cast<std::size_t>(static_cast<int>(notes[0].size()) + c.grows), 'g');
    for (const FsCall kind : {FsCall::kPwrite, FsCall::kPread, FsCall::kFsync}) {
      for (long n = 1;; ++n) {
        const std::string how = std::string(c.what) + ", call " + std::to_string(n) + " of " +
                                (kind == FsCall::kPwrite  ? "the writes"
                                 : kind == FsCall::kPread ? "the reads"
                                                          : "the syncs");
        MemoryFileSystem memory;
        memory.makeDirectory("/state", 0700);
        layOut(memory, "/d", old);
        JournalFailsOnce failing(memory, kind, n);
        {
          Channels pad(failing);
          pad.setStateDirectory("/state");
          try {
            saveMadeAgain(pad, "/d/quorvane.ini", notes);
          } catch (const Failure&) {
            // The machine stopped here.
          }
          pad.abandonAll();
        }
        if (!failing.failed()) break;
        ASSERT_TRUE(failing.died()) << how;
        // Compared as truths: a megabyte and a half is no message.
        ASSERT_TRUE(memory.readFile("/d/quorvane.ini") != old) << how << ": the kill must tear it";
        memory.reboot();
        Channels next(memory);
        next.setStateDirectory("/state");
        startOver(next);
        EXPECT_TRUE(memory.readFile("/d/quorvane.ini") == old) << how;
        EXPECT_TRUE(memory.readFile("/d/other.ini") == old) << how;
        EXPECT_TRUE(journals(memory).empty()) << how;
        EXPECT_TRUE(journals(memory, "/state").empty()) << how;
        EXPECT_TRUE(versions(memory).empty()) << how;
      }
    }
  }
}

}  // namespace
}  // namespace qv
