// The pad over data files it must not use or change: refused outright at start with
// nothing read or written, a read-only file refused at the save as for any user, and a
// terminate that cut a file call short ending the run before any repair.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad_rig.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;

const std::string kDamaged = "0\r\n\"rescue me\"\r\n";

TEST(HostileStart, FileThatIsNoDataFileIsRefusedWithoutATry) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> layOut;
    const char* reason;
  };
  const Case cases[] = {
      {"directory", [](MemoryFileSystem& fs) { fs.makeDirectory("quorvane.ini"); },
       "quorvane.ini is a directory, not a regular file"},
      {"dangling link", [](MemoryFileSystem& fs) { fs.makeLink("/gone.ini", "quorvane.ini"); },
       "quorvane.ini is a dangling symbolic link"},
      {"another user's link in a shared directory",
       [](MemoryFileSystem& fs) {
         fs.setMode("/", 01777);
         fs.writeFile("/elsewhere.ini", kDamaged);
         fs.makeLink("/elsewhere.ini", "quorvane.ini");
         fs.setOwner("quorvane.ini", 2000, 2000);
         fs.setOwner("/", 3000, 3000);
       },
       "quorvane.ini is a symbolic link owned by another user in a shared directory"},
  };
  for (const Case& c : cases) {
    PadRig rig(Storage::kMemory);
    c.layOut(rig.memory);
    const std::string before = rig.listing();
    rig.run();
    ASSERT_TRUE(rig.ended) << c.what;
    EXPECT_EQ(rig.status, 1) << c.what;
    EXPECT_EQ(rig.session->refusal(), c.reason) << c.what;
    EXPECT_EQ(rig.session->frame().fatalReport(),
              "Error " + std::to_string(rig.session->frame().errorNumber()) +
                  " at pgm-ctr: " + std::to_string(kOpenForCount))
        << c.what;
    // Only the directories on the way were opened: nothing read or written, no repair.
    EXPECT_EQ(rig.faulty.callsOf(FsCall::kPread), 0) << c.what;
    EXPECT_EQ(rig.faulty.callsOf(FsCall::kWrite), 0) << c.what;
    EXPECT_EQ(rig.listing(), before) << c.what;
    EXPECT_EQ(rig.memory.readFile("/elsewhere.ini").value_or(kDamaged), kDamaged) << c.what;
    EXPECT_EQ(rig.backend.restores(), 1) << c.what;
  }
}

TEST(HostileStart, ReadOnlyFileIsRefusedAtTheSaveEvenForRoot) {
  PadRig rig(Storage::kMemory);  // as privileged as root
  rig.write("quorvane.ini", testing::kDefaultFile);
  rig.memory.setMode("quorvane.ini", 0444);
  rig.keys("x\r\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25), "Error 75 at pgm-ctr: " + std::to_string(kSaveOpen) +
                                    " no permission \xFA Esc: retry \xFA Ctrl+\\: leave unsaved");
  EXPECT_EQ(rig.dataFile(), testing::kDefaultFile);
  EXPECT_EQ(rig.listing(), "quorvane.ini");
}

// A signal that interrupted a call the pad was blocked in: the request arrived, the
// call failed with EINTR.
class InterruptedOnce : public FaultyFileSystem {
 public:
  InterruptedOnce(FileSystem& inner, HeadlessBackend& backend)
      : FaultyFileSystem(inner), backend_(backend) {}
  SysResult openAt(int dir, const std::string& path, int flags, mode_t mode) override {
    if (interrupted_) return FaultyFileSystem::openAt(dir, path, flags, mode);
    interrupted_ = true;
    backend_.arrive(terminateInput(SIGTERM));
    return SysResult::fail(EINTR);
  }

 private:
  HeadlessBackend& backend_;
  bool interrupted_ = false;
};

TEST(HostileStart, TerminateThatCutACallShortEndsTheRunBeforeAnyRepair) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", kDamaged);  // would be kept aside and replaced
  InterruptedOnce files(rig.memory, rig.backend);
  rig.fileSystem = &files;
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 128 + SIGTERM);
  EXPECT_EQ(rig.dataFile(), kDamaged);
  EXPECT_EQ(rig.listing(), "quorvane.ini");
}

// A backup another user left (or planted) beside a damaged file is neither copied into a
// version of the user's nor replaced: the damaged file's bytes go under a name of their
// own, and that is the name the page gives.
TEST(HostileStart, AnotherUsersBackupIsLeftAndTheNewOneIsNamed) {
  PadRig rig(Storage::kMemory);
  rig.memory.writeFile("/quorvane.ini", kDamaged);
  rig.memory.writeFile("/quorvane.bak", "theirs");
  rig.memory.setOwner("/quorvane.bak", 2000, 2000);
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.memory.readFile("/quorvane.bak"), "theirs");
  const std::vector<std::string> copies = rig.kept("backup");
  ASSERT_EQ(copies.size(), 1u) << rig.listing();
  EXPECT_EQ(rig.memory.readFile("/" + copies[0]), kDamaged);
  EXPECT_EQ(rig.trimmedRow(1).find("theirs"), std::string::npos);
  const std::string report = rig.trimmedRow(25);
  EXPECT_NE(report.find("old in " + copies[0]), std::string::npos) << report;
}

}  // namespace
}  // namespace qv
