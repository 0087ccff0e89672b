// What the file tests do again and again through the channels: a save of one note, and
// a look at an entry's status.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "disk/file_system.h"
#include "files/channels.h"

namespace qv::testing {

// Saves the count 1 and `note` as `name`, as the pad's save writes them.
inline void saveOneNote(Channels& channels, const std::string& name,
                        const std::string& note = "new") {
  channels.openTextFile(Text(name), 1, FileMode::kOutput, 128);
  channels.writeNumber(1, 1);
  channels.endRecord(1);
  channels.writeText(1, Text(note));
  channels.endRecord(1);
  channels.closeAll();
}

// The entry's own status (a link is not followed); a failure is a test failure.
inline struct stat statusOf(FileSystem& fs, const std::string& path) {
  struct stat info {};
  EXPECT_FALSE(fs.statAt(kWorkingDirectory, path, info).failed()) << path;
  return info;
}

}  // namespace qv::testing
