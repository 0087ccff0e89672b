// Who a process is, as the files of a pad name it: the start time must be the process's
// own, fixed for its life, or a live pad's files would be taken for a dead one's.
#include "disk/process_tag.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "support/memory_file_system.h"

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

// A child that ended and that nobody reaped yet is a zombie: gone, as far as its files go.
TEST(DiskProcessTag, AZombieIsGone) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixFileSystem own;
    const unsigned long long start = own.self().start;
    [[maybe_unused]] const ssize_t wrote = ::write(pipeEnds[1], &start, sizeof start);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  unsigned long long start = 0;
  ASSERT_EQ(::read(pipeEnds[0], &start, sizeof start), static_cast<ssize_t>(sizeof start));
  ::close(pipeEnds[0]);
  PosixFileSystem fs;
  // Until it has ended it may still run; once a zombie it must be seen gone.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs.runs(child, start);
    if (!gone) ::usleep(2000);
  }
  EXPECT_TRUE(gone);
  ::waitpid(child, nullptr, 0);
}

// The text forms are read back as written, and the older ones are still understood.
TEST(DiskProcessTag, TextFormsReadBackAndTheOlderFormsAreUnderstood) {
  const ProcessTag self = testing::MemoryFileSystem::defaultSelf();
  ProcessTag read;
  ASSERT_TRUE(readTagText(tagText(self) + "\n", read));
  EXPECT_EQ(read, self);
  ASSERT_TRUE(readTagText("5eed 99 1\n", read)) << "the older held file's words";
  EXPECT_TRUE(read.machine.empty());
  EXPECT_EQ(read.legacyHost, 0x5eedu);
  EXPECT_EQ(read.pid, 99);
  for (const char* bad : {"", "tag2 a b", "5eed x 1", "tag2 m h b 1 2 3 4 zz"}) {
    EXPECT_FALSE(readTagText(bad, read)) << bad;
  }

  const NameTag name = nameTagOf(self);
  NameTag back;
  const std::string text = nameTagText(name);
  ASSERT_TRUE(readNameTag(text, back)) << text;
  EXPECT_EQ(back.machine, name.machine);
  EXPECT_EQ(back.bootSpace, name.bootSpace);
  EXPECT_EQ(back.pid, self.pid);
  EXPECT_FALSE(back.legacy);
  ASSERT_TRUE(readNameTag("5eed-63-1", back));
  EXPECT_TRUE(back.legacy);
  for (const char* bad : {"5eed-63", "5EED-63-1", "1-2-3-4-5", "123456789-1-2"}) {
    EXPECT_FALSE(readNameTag(bad, back)) << bad;
  }
}

// One comparison says what a tag's maker is to this process.
TEST(DiskProcessTag, JudgeTellsEachMakerApart) {
  testing::MemoryFileSystem fs;
  const ProcessTag self = fs.self();
  fs.setRunning(98, 5);
  struct Case {
    const char* what;
    ProcessTag tag;
    Maker maker;
  };
  std::vector<Case> cases;
  cases.push_back({"this process", self, Maker::kThisProcess});
  ProcessTag tag = self;
  tag.pid = 98;
  tag.start = 5;
  cases.push_back({"a live one of this namespace", tag, Maker::kRuns});
  tag.start = 6;
  cases.push_back({"a later process of that pid", tag, Maker::kGone});
  tag = self;
  tag.boot = "earlier";
  tag.bootBegan = self.bootBegan - 100;
  cases.push_back({"an earlier boot", tag, Maker::kGone});
  tag.bootBegan = self.bootBegan + 100;
  cases.push_back({"a boot that began later: a clone", tag, Maker::kOtherMachine});
  tag = self;
  tag.pidSpace += 1;
  cases.push_back({"another pid namespace", tag, Maker::kOtherSpace});
  tag = self;
  tag.machine = "another";
  cases.push_back({"another machine", tag, Maker::kOtherMachine});
  ProcessTag older;
  older.legacyHost = self.legacyHost;
  older.pid = 99;
  cases.push_back({"an older tag of this boot, its process gone", older, Maker::kGone});
  older.legacyHost ^= 1;
  cases.push_back({"an older tag of another boot", older, Maker::kOtherSpace});
  for (const Case& c : cases) {
    EXPECT_EQ(judge(fs, c.tag), c.maker) << c.what;
    if (c.tag.machine.empty()) continue;
    // A name says as much only where boot and namespace are this one's.
    const Maker named = judge(fs, nameTagOf(c.tag));
    const bool sameSpace =
        c.tag.machine == self.machine && c.tag.boot == self.boot && c.tag.pidSpace == self.pidSpace;
    EXPECT_EQ(named, sameSpace ? c.maker : Maker::kOtherMachine) << c.what;
  }
}

}  // namespace
}  // namespace qv
