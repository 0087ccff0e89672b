// A start makes few file calls: on a network file system each is a round trip. Counted
// through the seam up to the first frame, for eight notes and no leftovers.
#include <gtest/gtest.h>

#include <string>

#include "program/pad_rig.h"
#include "support/faulty_file_system.h"

namespace qv {
namespace {
using testing::PadRig;
using testing::Storage;

const std::string kEight =
    "8\r\n\"a note\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n";
constexpr long kMostCallsAtStart = 30;

TEST(StoreStartCalls, AStartMakesAtMostAFewCallsBeforeTheFirstFrame) {
  struct Case {
    const char* what;
    uid_t lockOwner;  // 0: the pad's own user
  };
  const Case cases[] = {
      {"the lock file is the user's", 0},
      {"the lock file is the directory owner's", 2000},
  };
  for (const Case& c : cases) {
    PadRig rig(Storage::kMemory);
    rig.memory.writeFile("/quorvane.ini", kEight);
    rig.memory.writeFile("/.quorvane.ini.lock", "");
    rig.memory.setMode("/.quorvane.ini.lock", 0600);
    if (c.lockOwner != 0) {
      rig.memory.setOwner("/", c.lockOwner, c.lockOwner);
      rig.memory.setOwner("/.quorvane.ini.lock", c.lockOwner, c.lockOwner);
    }
    rig.stateDirectory = "/home/u/.local/state/quorvane";
    rig.run();
    ASSERT_FALSE(rig.ended) << c.what;
    EXPECT_EQ(rig.note(1), "a note") << c.what;
    EXPECT_LE(rig.faulty.calls(), kMostCallsAtStart) << c.what;
    // The lock file is opened as it is: never made again, nor the state directory.
    EXPECT_EQ(rig.faulty.callsOf(FsCall::kMkdir), 0) << c.what;
    EXPECT_EQ(rig.faulty.callsOf(FsCall::kFchmod), 0) << c.what;
  }
}

}  // namespace
}  // namespace qv
