// Whose a journal of notes is, and whether its pad is gone, decide whether the next start
// brings its notes back: a pad of an earlier boot of this machine is gone (a power cut, a
// reboot), a live pad on another machine never is, whatever its lock says, and another
// pid namespace of this boot is gone only by its lock.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/fingerprint.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;

const std::string kThree = "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n";
const std::string kStored = "3\r\n\"stored\"\r\n\"two\"\r\n\"three\"\r\n";

// Every entry of the root, the pad's own files included.
std::vector<std::string> everything(MemoryFileSystem& fs) {
  return fs.allNames("/");
}

// The versions kept for `why`, beside the file.
std::vector<std::string> keptFor(MemoryFileSystem& fs, const std::string& why) {
  std::vector<std::string> kept;
  for (const std::string& name : everything(fs)) {
    if (PadRig::isKeptName(name, why)) kept.push_back(name);
  }
  return kept;
}

std::vector<std::string> journals(MemoryFileSystem& fs) {
  std::vector<std::string> found;
  for (const std::string& name : everything(fs)) {
    if (name.starts_with("quorvane.ini.notes.")) found.push_back(name);
  }
  return found;
}

// A file system where no record lock can be had: NFS without its lock daemon, some FUSE
// file systems.
class NoLocks : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult lockRecord(int, short) override { return SysResult::fail(ENOLCK); }
};

ProcessTag otherMachine() {
  ProcessTag tag = MemoryFileSystem::defaultSelf();
  tag.machine = "aaaabbbbccccddddeeeeffff00001111";
  tag.hostName = "laptop";
  tag.boot = "their-boot";
  tag.pid = 99;
  return tag;
}

struct Case {
  const char* what;
  // Who the pad that stores and ends is, and what happens before the next start.
  ProcessTag maker;
  bool reboot;
  bool makerHoldsOn;  // its run goes on: the journal's lock stays held
  bool noLocks;
  bool applied;
};

TEST(StoreJournalOwner, ANextStartAppliesOnlyTheJournalsOfPadsThatAreGone) {
  const ProcessTag self = MemoryFileSystem::defaultSelf();
  ProcessTag gone = self;
  gone.pid = 99;
  ProcessTag clone = self;  // a cloned image that kept the machine's identity
  clone.boot = "clone-boot";
  clone.bootBegan = self.bootBegan + 3600;
  ProcessTag container = self;
  container.pidSpace = self.pidSpace + 7;
  const Case cases[] = {
      {"this boot, its process gone", gone, false, false, false, true},
      {"an earlier boot, after a power cut", self, true, false, false, true},
      {"an earlier boot, on a file system without locks", self, true, false, true, true},
      {"another machine", otherMachine(), false, false, false, false},
      {"another machine, on a file system without locks", otherMachine(), false, false, true,
       false},
      {"a cloned machine identity with a later boot", clone, false, false, false, false},
      {"another pid namespace, its lock held", container, false, true, false, false},
      {"another pid namespace, its lock free", container, false, false, false, true},
      {"another pid namespace, no locks to ask", container, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    NoLocks lockless(memory);
    FileSystem& files = c.noLocks ? static_cast<FileSystem&>(lockless) : memory;
    memory.writeFile("/quorvane.ini", kThree);
    memory.setSelf(c.maker);
    auto first = std::make_unique<PadRig>(Storage::kMemory);
    first->fileSystem = &files;
    first->keys("stored\r");
    first->run();
    ASSERT_FALSE(first->ended);
    ASSERT_EQ(journals(memory).size(), 1u);
    if (!c.makerHoldsOn) first.reset();  // killed: its descriptors and locks go
    if (c.reboot) memory.reboot();
    if (!c.reboot) memory.setSelf(self);

    PadRig next(Storage::kMemory);
    next.fileSystem = &files;
    next.run();
    ASSERT_FALSE(next.ended);
    EXPECT_EQ(next.note(1), c.applied ? "stored" : "one");
    next.keys("\x1b");
    next.run();
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(memory.readFile("/quorvane.ini"), c.applied ? kStored : kThree);
    EXPECT_EQ(journals(memory).size(), c.applied ? 0u : 1u)
        << "a journal not applied is left for its own pad";
  }
}

TEST(StoreJournalOwner, AnotherMachinesJournalIsNamedWithItsMachine) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kThree);
  memory.setSelf(otherMachine());
  {
    PadRig first(Storage::kMemory);
    first.fileSystem = &memory;
    first.keys("stored\r");
    first.run();
  }
  memory.setSelf(MemoryFileSystem::defaultSelf());
  const std::string journal = journals(memory).at(0);
  PadRig next(Storage::kMemory);
  next.fileSystem = &memory;
  next.run();
  EXPECT_EQ(next.trimmedRow(25),
            ("a pad on laptop has notes not yet saved in " + journal).substr(0, 80));
}

// Two journals a reboot left: the first form's, made by an earlier version in that boot,
// and today's; both come back.
TEST(StoreJournalOwner, AJournalOfTheFirstFormIsStillApplied) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kThree);
  auto word = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  auto hashOf = [](const std::string& bytes) {
    ContentHash hash;
    hash.add(bytes);
    return hash.value();
  };
  std::string bytes = "quorvane notes journal 1\n";
  const std::string identity = std::string("/") + '\0' + "quorvane.ini";
  word(bytes, identity.size(), 4);
  bytes += identity;
  word(bytes, hashOf(bytes), 8);
  std::string entry = "NOTE";
  word(entry, 2, 4);
  ContentHash two;
  two.add("two");
  word(entry, two.value(), 8);
  word(entry, 5, 4);
  entry += "older";
  word(entry, hashOf(entry), 8);
  // The older name form: "<host>-<pid>-<start>", of this boot's host word.
  memory.writeFile("/quorvane.ini.notes.0123456789abcdef.5eed-63-1.tmp", bytes + entry);
  memory.setMode("/quorvane.ini.notes.0123456789abcdef.5eed-63-1.tmp", 0600);
  memory.reboot();  // its record lock is free, and no older tag is this boot's any more

  PadRig next(Storage::kMemory);
  next.fileSystem = &memory;
  next.run();
  EXPECT_EQ(next.note(2), "older");
  next.keys("\x1b");
  next.run();
  EXPECT_EQ(memory.readFile("/quorvane.ini"), "3\r\n\"one\"\r\n\"older\"\r\n\"three\"\r\n");
  EXPECT_TRUE(journals(memory).empty());
}

// Pad P stores a note and is killed; pad Q saves another text of that page later. The
// next start keeps Q's, the newer, and names where P's is.
TEST(StoreJournalOwner, ANoteSavedAfterTheJournalsEntryStaysOnThePage) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kThree);
  {
    PadRig p(Storage::kMemory);
    p.fileSystem = &memory;
    p.keys("Dentist moved to Thu\r");
    p.run();
  }
  memory.advanceClock(5);
  memory.writeFile("/quorvane.ini", "3\r\n\"Dentist cancelled\"\r\n\"two\"\r\n\"three\"\r\n");
  PadRig next(Storage::kMemory);
  next.fileSystem = &memory;
  next.run();
  EXPECT_EQ(next.note(1), "Dentist cancelled");
  const std::vector<std::string> kept = keptFor(memory, "journal");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(memory.readFile("/" + kept[0]), "1\r\n\"Dentist moved to Thu\"\r\n");
  EXPECT_EQ(
      next.trimmedRow(25),
      ("page 1: the file's note is newer and stays; the other is in " + kept[0]).substr(0, 80));
  EXPECT_EQ(journals(memory).size(), 0u) << "a losing entry is not copied into this pad's journal";

  // The other way round: Q saves while P still runs, and P stores its note after that.
  MemoryFileSystem later;
  later.writeFile("/quorvane.ini", kThree);
  {
    PadRig p(Storage::kMemory);
    p.fileSystem = &later;
    p.run();
    later.advanceClock(5);
    later.writeFile("/quorvane.ini", "3\r\n\"saved meanwhile\"\r\n\"two\"\r\n\"three\"\r\n");
    later.advanceClock(5);
    p.keys("typed after\r");
    p.run();
  }
  PadRig again(Storage::kMemory);
  again.fileSystem = &later;
  again.run();
  EXPECT_EQ(again.note(1), "typed after");
  const std::vector<std::string> before = keptFor(later, "before-journal");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(later.readFile("/" + before[0]),
            "3\r\n\"saved meanwhile\"\r\n\"two\"\r\n\"three\"\r\n");
  EXPECT_EQ(again.trimmedRow(25),
            ("page 1: a newer note came back; the file's is in " + before[0]).substr(0, 80));
}

// Two pads starting one after the other while the first still runs: the dead pad's
// journal is the first's now, and the second, finding it live, leaves it to that pad.
TEST(StoreJournalOwner, TwoStartsApplyADeadJournalOnce) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kThree);
  ProcessTag dead = MemoryFileSystem::defaultSelf();
  dead.pid = 97;
  memory.setSelf(dead);
  {
    PadRig killed(Storage::kMemory);
    killed.fileSystem = &memory;
    killed.keys("stored\r");
    killed.run();
  }
  memory.setSelf(MemoryFileSystem::defaultSelf());
  PadRig first(Storage::kMemory);
  first.fileSystem = &memory;
  first.run();
  ASSERT_EQ(first.note(1), "stored");
  ProcessTag second = MemoryFileSystem::defaultSelf();
  second.pid = 98;
  memory.setSelf(second);
  memory.setRunning(MemoryFileSystem::defaultSelf().pid, MemoryFileSystem::defaultSelf().start);
  PadRig other(Storage::kMemory);
  other.fileSystem = &memory;
  other.run();
  EXPECT_EQ(other.note(1), "one") << "applied a second time";
  EXPECT_EQ(journals(memory).size(), 1u) << "the first pad's own, with the notes it took over";
}

}  // namespace
}  // namespace qv
