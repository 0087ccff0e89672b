// Where the pad's state goes, and that a look makes nothing there: every start looks, and
// only a write needs the directory.
#include "disk/state_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "program/pad_rig.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;

TEST(DiskStateDirectory, ThePathFollowsTheEnvironmentOnlyWhereItIsTheUsersOwn) {
  struct Case {
    const char* what;
    const char* stateHome;
    const char* home;
    bool homeIsOwn;
    std::string path;
  };
  const Case cases[] = {
      {"the default", nullptr, "/home/u", true, "/home/u/.local/state/quorvane"},
      {"a state home", "/s", "/home/u", true, "/s/quorvane"},
      {"a relative state home is ignored", "s", "/home/u", true, "/home/u/.local/state/quorvane"},
      {"no home: the password entry's", nullptr, nullptr, true, "/root/.local/state/quorvane"},
      {"another user's home (sudo -E): the password entry's", nullptr, "/home/u", false,
       "/root/.local/state/quorvane"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stateDirectoryPath(c.stateHome, c.home, "/root", c.homeIsOwn), c.path) << c.what;
  }
}

TEST(DiskStateDirectory, ALookMakesNothingAndAWriteMakesOnlyInsideTheUsersOwn) {
  MemoryFileSystem fs;
  fs.makeDirectory("/home");
  fs.makeDirectory("/home/u");
  int why = 0;
  EXPECT_FALSE(
      openStateDirectory(fs, "/home/u/.local/state/quorvane", StateUse::kFind, &why).valid());
  EXPECT_EQ(why, ENOENT);
  EXPECT_FALSE(fs.exists("/home/u/.local")) << "a look made a directory";
  EXPECT_TRUE(openStateDirectory(fs, "/home/u/.local/state/quorvane", StateUse::kMake).valid());
  EXPECT_TRUE(fs.exists("/home/u/.local/state/quorvane"));

  // Root, given the HOME of user 1000: nothing is made in it.
  fs.makeDirectory("/home/v");
  fs.setOwner("/home/v", 1000, 1000);
  EXPECT_FALSE(
      openStateDirectory(fs, "/home/v/.local/state/quorvane", StateUse::kMake, &why).valid());
  EXPECT_EQ(why, EPERM) << "not the user's own";
  EXPECT_FALSE(fs.exists("/home/v/.local"));
}

// A start, a key and an Esc that needs nothing kept write only the save's record of what
// it had read to the state directory, private; a start alone writes nothing there.
TEST(DiskStateDirectory, AFirstStartWritesOnlyTheSavesRecordThere) {
  for (const bool esc : {false, true}) {
    testing::PadRig rig(testing::Storage::kMemory);
    rig.memory.makeDirectory("/home");
    rig.memory.makeDirectory("/home/u");
    rig.stateDirectory = "/home/u/.local/state/quorvane";
    rig.keys(esc ? "a note\r\x1b" : "a note\r");
    rig.run();
    if (!esc) {
      EXPECT_FALSE(rig.memory.exists("/home/u/.local"));
      continue;
    }
    EXPECT_EQ(rig.status, 0);
    EXPECT_EQ(rig.memory.names("/home/u/.local/state/quorvane"),
              std::vector<std::string>{"%quorvane.ini.reads"});
    struct stat info {};
    ASSERT_FALSE(
        rig.memory
            .statAt(kWorkingDirectory, "/home/u/.local/state/quorvane/%quorvane.ini.reads", info)
            .failed());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace qv
