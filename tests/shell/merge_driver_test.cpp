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

}  // namespace
}  // namespace qv
