#include "files/end_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Lines come out part by part, whichever room spoke first; within a part, as added.
TEST(FilesEndNotices, LinesComeOutPartByPart) {
  EndNotices told;
  EndNotices::Into files(told, EndNotices::kFiles);
  EndNotices::Into pad(told, EndNotices::kPad);
  files.push_back("directory not durable");
  pad.push_back("merged page 2");
  told.add(EndNotices::kUnsaved, "notes kept in rescue");
  pad.push_back("merged page 3");
  told.add(EndNotices::kFileSystem, "no locks");
  EXPECT_EQ(told.lines(),
            (std::vector<std::string>{"no locks", "merged page 2", "merged page 3",
                                      "directory not durable", "notes kept in rescue"}));
  EXPECT_EQ(pad.lines(), (std::vector<std::string>{"merged page 2", "merged page 3"}));
}

// A line said once stays once in its part, but another part may say the same words; a
// part cleared takes nothing of the others with it.
TEST(FilesEndNotices, OnceIsPerPartAndClearIsPerPart) {
  EndNotices told;
  EndNotices::Into files(told, EndNotices::kFiles);
  files.addOnce("cut short");
  files.addOnce("cut short");
  told.add(EndNotices::kPad, "cut short");
  told.add(EndNotices::kVersions, "version kept");
  EXPECT_EQ(told.lines(), (std::vector<std::string>{"cut short", "cut short", "version kept"}));
  told.clear(EndNotices::kVersions);
  EXPECT_EQ(told.lines(), (std::vector<std::string>{"cut short", "cut short"}));
  files.clear();
  EXPECT_EQ(told.lines(), (std::vector<std::string>{"cut short"}));
  EXPECT_TRUE(files.lines().empty());
}

}  // namespace
}  // namespace qv
