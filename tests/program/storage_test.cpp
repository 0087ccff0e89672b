// The pad over the file system in memory does to its files what it does to the disk:
// the same scenarios on both leave the same bytes, modes and names, and show the same.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "program/pad_rig.h"
#include "support/file_tree.h"

namespace qv {
namespace {
using testing::PadRig;
using testing::Storage;

struct Scenario {
  const char* name;
  std::optional<std::string> file;  // none: no data file
  std::vector<std::string> steps;   // key bytes, one run after each step
};

// The rig's state after each run: what the directory holds and what the screen shows.
std::vector<std::string> play(const Scenario& s, Storage where) {
  PadRig rig(where);
  rig.memory.setCreationMask(rig.posix.creationMask());
  if (s.file) rig.write("quorvane.ini", *s.file);
  std::vector<std::string> states;
  auto record = [&] {
    std::string screen;
    for (int r = 1; r <= 25; ++r) screen += rig.trimmedRow(r) + "\n";
    states.push_back(testing::describeTree(rig.files()) + screen +
                     (rig.ended ? "ended " + std::to_string(rig.status) : "waiting"));
  };
  rig.run();
  record();
  for (const std::string& keys : s.steps) {
    rig.keys(keys);
    rig.run();
    record();
  }
  return states;
}

TEST(StorageInMemory, ThePadLeavesWhatItLeavesOnDisk) {
  const Scenario scenarios[] = {
      {"load and Esc with nothing changed", "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n", {"\x1b"}},
      {"load and save", "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n", {"1\r", "\x1b"}},
      {"repair of a short file", "8\r\n\"a\"\r\n\"b\"\r\n", {"x\r", "\x1b"}},
      {"default file in place of a missing one", std::nullopt, {"x\r", "\x1b"}},
      {"an empty file", "", {"x\r", "\x1b"}},
      {"a damaged count", "0\r\n\"lost?\"\r\n", {"x\r", "\x1b"}},
      {"typed into a note and saved", "2\r\n\"a\"\r\n\"b\"\r\n", {"new text\r", "\x1b"}},
  };
  for (const Scenario& s : scenarios) {
    const std::vector<std::string> disk = play(s, Storage::kDisk);
    const std::vector<std::string> memory = play(s, Storage::kMemory);
    ASSERT_EQ(memory.size(), disk.size()) << s.name;
    for (std::size_t i = 0; i < disk.size(); ++i) {
      EXPECT_EQ(memory[i], disk[i]) << s.name << ", after run " << i + 1;
    }
  }
}

}  // namespace
}  // namespace qv
