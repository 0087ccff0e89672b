#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/channels.h"
#include "files/file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"

namespace qv {
namespace {

using FilesAtomicAppend = testing::TempDirTest;

TEST_F(FilesAtomicAppend, TakesTheFilesPlaceOnlyWhenClosed) {
  const std::string before = "2\r\n\"a\"\r\n\x1a";
  write("quorvane.ini", before);
  PosixFileSystem posix;
  {
    Channels channels(posix);
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kAppend, 128);
    EXPECT_TRUE(channels.atRecordStart(1));
    channels.writeText(1, Text());
    channels.endRecord(1);
    EXPECT_EQ(read("quorvane.ini"), before);  // nothing in place yet
    channels.abandonAll();
  }
  EXPECT_EQ(read("quorvane.ini"), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});

  Channels channels(posix);
  channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kAppend, 128);
  channels.writeText(1, Text());
  channels.endRecord(1);
  channels.closeAll();
  EXPECT_EQ(read("quorvane.ini"), "2\r\n\"a\"\r\n\"\"\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

TEST_F(FilesAtomicAppend, AFaultPartWayLeavesTheOldBytes) {
  const std::string before = "3\r\n\"a\"\r\n";
  for (long n = 1; n <= 4; ++n) {
    write("quorvane.ini", before);
    PosixFileSystem posix;
    FaultyFileSystem faulty(posix);
    Channels channels(faulty);
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kAppend, 128);
    faulty.reset();
    faulty.failCallOf(FsCall::kWrite, n, ENOSPC);
    try {
      for (int i = 0; i < 2; ++i) {
        channels.writeText(1, Text());
        channels.endRecord(1);
      }
      ADD_FAILURE() << "write " << n << " should fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, kErrDiskFull);
    }
    channels.closeAll();
    EXPECT_EQ(read("quorvane.ini"), before) << n;
    EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"}) << n;
  }
}

TEST_F(FilesAtomicAppend, WritingSpoiledByAFailureElsewhereIsDropped) {
  const std::string before = "1\r\n\"keep\"\r\n";
  write("quorvane.ini", before);
  PosixFileSystem posix;
  Channels channels(posix);
  channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
  channels.writeNumber(1, 1);
  channels.spoilWriting();
  channels.endRecord(1);
  channels.closeAll();
  EXPECT_EQ(read("quorvane.ini"), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

}  // namespace
}  // namespace qv
