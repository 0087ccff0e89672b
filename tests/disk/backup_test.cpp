// A backup copy of a sparse file keeps its holes: a gigabyte of holes on a small disk
// takes no more room in the backup than its data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/channels.h"
#include "support/temp_dir_fixture.h"

namespace qv {
namespace {
using testing::TempDirTest;

class DiskBackup : public TempDirTest {};

TEST_F(DiskBackup, ACopyOfASparseFileKeepsItsHoles) {
  const off_t size = off_t{256} << 20;
  const std::string head = "2\r\n\"one\"\r\n\"two\"\r\n";
  write("quorvane.ini", head);
  const int fd = ::open("quorvane.ini", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
  ::close(fd);
  struct stat data {};
  ASSERT_EQ(::stat("quorvane.ini", &data), 0);
  if (data.st_blocks * 512 > (off_t{16} << 20)) {
    GTEST_SKIP() << "this file system keeps no holes";
  }
  // A second name: the save will go in place, so the backup is a copy, not a link.
  ASSERT_EQ(::link("quorvane.ini", "other.ini"), 0);
  PosixFileSystem fs;
  Channels channels(fs);
  channels.keepBackup(Text("quorvane.ini"), Text("quorvane.bak"));
  struct stat backup {};
  ASSERT_EQ(::stat("quorvane.bak", &backup), 0);
  EXPECT_EQ(backup.st_size, size);
  EXPECT_LE(backup.st_blocks * 512, data.st_blocks * 512 + (off_t{1} << 20));
  const int copy = ::open("quorvane.bak", O_RDONLY);
  ASSERT_GE(copy, 0);
  std::string start(head.size(), '\0');
  char end[4];
  EXPECT_EQ(::pread(copy, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
  EXPECT_EQ(::pread(copy, end, 4, size - 4), 4);
  ::close(copy);
  EXPECT_EQ(start, head);
  EXPECT_EQ(std::string(end, 4), "tail");
}

}  // namespace
}  // namespace qv
