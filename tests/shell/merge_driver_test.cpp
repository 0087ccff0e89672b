// The merge driver's record of the pages it settled: the next start names them while the
// file holds what the driver left, and Ctrl+Z there shows the other side's text.
#include "shell/merge_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/pad_form.h"
#include "program/pad_rig.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;

const std::string kState = "/home/u/.local/state/quorvane";
constexpr std::uint8_t kRight = 77;

std::string padFile(const std::vector<std::string>& notes) {
  return padFormOf(std::to_string(notes.size()),
                   std::vector<std::string_view>(notes.begin(), notes.end()));
}

TEST(ShellMergeDriver, TheNextStartNamesTheSettledPagesWhileTheFileIsAsMerged) {
  struct Case {
    const char* what;
    const char* afterwards;  // the file as the user left it; empty: as the driver did
    bool named;
  };
  const Case cases[] = {
      {"as merged", "", true},
      {"settled otherwise since", "Z", false},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.makeDirectory("/home");
    memory.makeDirectory("/home/u");
    memory.writeFile("/.merge_file_b", padFile({"a", "b", "c"}));
    memory.writeFile("/.merge_file_o", padFile({"a", "ours", "c"}));
    memory.writeFile("/.merge_file_t", padFile({"a", "theirs", "c"}));
    ShellRun run{memory, kState, {}, {}};
    ASSERT_EQ(mergeDriver(run, {".merge_file_b", ".merge_file_o", ".merge_file_t", "quorvane.ini"}),
              1)
        << c.what;
    // git puts the result in the work tree under the file's own name.
    const std::string merged = *memory.readFile("/.merge_file_o");
    EXPECT_EQ(merged, padFile({"a", "ours", "c"})) << c.what;
    memory.writeFile("/quorvane.ini",
                     c.afterwards[0] == 0 ? merged : padFile({"a", c.afterwards, "c"}));
    PadRig rig(Storage::kMemory);
    rig.fileSystem = &memory;
    rig.stateDirectory = kState;
    rig.run();
    ASSERT_FALSE(rig.ended) << c.what;
    EXPECT_EQ(
        rig.trimmedRow(25),
        c.named ? "page 2 kept this side's text at a merge; Ctrl+Z there shows the other's" : "")
        << c.what;
    rig.key(kRight);
    rig.keys("\x1a");
    rig.run();
    EXPECT_EQ(rig.trimmedRow(1), "theirs") << c.what;
  }
}

// What OURS is left as, and the status, where the merge cannot be written or need not be.
TEST(ShellMergeDriver, OursIsLeftAsItWasWhereTheMergeCannotOrNeedNotBeWritten) {
  // 16,000 notes on each side, on pages apart: together past what a pad may hold.
  std::vector<std::string> low(32766), high(32766);
  for (int i = 0; i < 16000; ++i) {
    low[static_cast<std::size_t>(i)] = "l" + std::to_string(i);
    high[static_cast<std::size_t>(16000 + i)] = "h" + std::to_string(i);
  }
  struct Case {
    const char* what;
    std::string base, ours, theirs;
    int status;
    bool rewritten;
    const char* says;  // on standard error; empty: nothing
  };
  const Case cases[] = {
      {"theirs is no pad's file", padFile({"a"}), padFile({"a", "b"}), "just some text", 1, false,
       "is no pad's file"},
      {"ours is no pad's file", padFile({"a"}), "", padFile({"a", "b"}), 1, false,
       "is no pad's file"},
      {"only ours changed: the result is ours", padFile({"a", "b"}), padFile({"a", "B"}),
       padFile({"a", "b"}), 0, false, ""},
      {"only theirs changed", padFile({"a", "b"}), padFile({"a", "b"}), padFile({"a", "B"}), 0,
       true, ""},
      {"together past the note limit", padFile(std::vector<std::string>(32766)), padFile(low),
       padFile(high), 1, false, "more than 30719 non-empty notes"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    memory.writeFile("/b", c.base);
    memory.writeFile("/o", c.ours);
    memory.writeFile("/t", c.theirs);
    struct stat before {};
    ASSERT_FALSE(memory.statAt(kWorkingDirectory, "/o", before).failed());
    ShellRun run{memory, "", {}, {}};
    EXPECT_EQ(mergeDriver(run, {"b", "o", "t"}), c.status) << c.what;
    struct stat after {};
    ASSERT_FALSE(memory.statAt(kWorkingDirectory, "/o", after).failed());
    EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten) << c.what;
    if (!c.rewritten) {
      EXPECT_EQ(*memory.readFile("/o"), c.ours) << c.what;
    }
    const std::string said = run.errors.empty() ? std::string() : run.errors.front();
    if (c.says[0] == 0) {
      EXPECT_TRUE(run.errors.empty()) << c.what << ": " << said;
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
    }
  }
}

}  // namespace
}  // namespace qv
