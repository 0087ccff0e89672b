// Who a process is, as the files of a pad name it: the start time must be the process's
// own, fixed for its life, or a live pad's files would be taken for a dead one's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/file_system.h"

namespace qv {
namespace {

// Field 22 of the stat line, read here on its own: the fields after the command's name.
unsigned long long startTimeFromStat() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::vector<std::string> after;
  for (std::string field; fields >> field;) after.push_back(field);
  return std::stoull(after.at(22 - 3));
}

TEST(DiskProcessTag, IsThisProcessAndStaysSoWhileItRuns) {
  PosixFileSystem fs;
  const ProcessTag self = fs.self();
  EXPECT_EQ(self.pid, static_cast<long>(::getpid()));
  EXPECT_EQ(self.start, startTimeFromStat());
  // Memory taken since does not make it another process.
  std::vector<char> grown(64 << 20, 1);
  EXPECT_EQ(fs.self().start, self.start) << grown[grown.size() / 2];
  EXPECT_TRUE(fs.runs(self.pid, self.start));
  EXPECT_FALSE(fs.runs(self.pid, self.start + 1)) << "a later process of the same pid is another";
  EXPECT_FALSE(self.machine.empty());
  EXPECT_FALSE(self.boot.empty());
  EXPECT_GT(self.bootBegan, 0);
  EXPECT_NE(self.pidSpace, 0u);
}

}  // namespace
}  // namespace qv
