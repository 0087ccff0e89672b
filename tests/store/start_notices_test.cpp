// What a start says once on row 25: another pad with notes not yet saved, a file no Esc
// could save, the versions kept in the last seven days.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "program/pad_rig.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;

// Well formed, with as many notes as its count says, so the file itself gives a start nothing to
// report: the first case expects an empty row 25.
const std::string kTwo = "2\r\n\"one\"\r\n\"two\"\r\n";

// Formats in local time, as 15 characters such as 20240101-090000, the stamp that names a kept
// version.
std::string stampAt(time_t when) {
  struct tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

TEST(StoreStartNotices, EachIsSaidOnRow25) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> layOut;
    std::string row25;
  };
  // The ages below are counted back from a memory file system's clock, so they hold only while
  // each rig's own clock starts close to this one.
  const time_t now = MemoryFileSystem().now();
  const std::string recent = "quorvane.ini." + stampAt(now - 3600) + ".conflict";
  // Ten days is 864000 seconds, past the 604800 of the seven-day window.
  const std::string old = "quorvane.ini." + stampAt(now - 10 * 24 * 3600) + ".dropped";
  const Case cases[] = {
      {"nothing to say", [](MemoryFileSystem&) {}, ""},
      {"a file nobody may write", [](MemoryFileSystem& fs) { fs.setMode("/quorvane.ini", 0444); },
       "Esc cannot save quorvane.ini (the file may not be written); Ctrl+\\ leaves"},
      {"a version from an hour ago",
       [&](MemoryFileSystem& fs) {
         fs.writeFile("/" + recent, kTwo);
         // Both versions are laid out, yet the row counts 1: the old one must be left out.
         fs.writeFile("/" + old, kTwo);
       },
       "1 version from the last 7 days: " + recent},
      {"a version ten days old", [&](MemoryFileSystem& fs) { fs.writeFile("/" + old, kTwo); }, ""},
  };
  for (const Case& c : cases) {
    PadRig rig(Storage::kMemory);
    rig.memory.writeFile("/quorvane.ini", kTwo);
    // Runs after the data file is written, since one case changes that file's mode, and before the
    // start that reads it.
    c.layOut(rig.memory);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.what;
    EXPECT_EQ(rig.trimmedRow(25), c.row25) << c.what;
  }
}

// Two rigs share one file system, and setSelf decides which process each one runs as.
TEST(StoreStartNotices, AnotherPadWithNotesNotYetSavedIsSaid) {
  MemoryFileSystem memory;
  memory.writeFile("/quorvane.ini", kTwo);
  ProcessTag other = MemoryFileSystem::defaultSelf();
  other.pid = 98;
  memory.setSelf(other);
  // Process 98 is marked as running with the same start as its tag, so the second pad finds its
  // owner alive.
  memory.setRunning(98, other.start);
  auto first = std::make_unique<PadRig>(Storage::kMemory);
  first->fileSystem = &memory;
  // Return stores the note, but no Esc follows, so the data file still holds "one".
  first->keys("typed there\r");
  first->run();
  ASSERT_FALSE(first->ended);
  memory.setSelf(MemoryFileSystem::defaultSelf());
  PadRig second(Storage::kMemory);
  second.fileSystem = &memory;
  second.run();
  ASSERT_FALSE(second.ended);
  EXPECT_EQ(second.note(1), "one") << "a live pad's notes are its own until its Esc";
  EXPECT_EQ(second.trimmedRow(25),
            "another pad has notes of this file not yet saved; Esc merges them with these");
}

}  // namespace
}  // namespace qv
