/*
 * Checks that adding a record to a data file leaves the old bytes alone until the channel closes,
 * and that an abandoned, failed or spoiled writing does not take the file's place. The tests write
 * a known file, drive Channels through open, write and close, then compare the file's bytes and
 * the directory listing. One test first reads to the end of the data and hands the offset found
 * there to the append, which must write exactly at it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "files/channels.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir_fixture.h"
#include "values/failure.h"

namespace qv {
namespace {

using FilesAtomicAppend = testing::TempDirTest;

TEST_F(FilesAtomicAppend, TakesTheFilesPlaceOnlyWhenClosed) {
  // The old file ends in a mark, byte 0x1A, at offset 8. The new record goes over it, so the
  // closed file holds 12 bytes, the first 8 of them unchanged.
  const std::string before = "2\r\n\"a\"\r\n\x1a";
  write("quorvane.ini", before);
  PosixFileSystem posix;
  {
    Channels channels(posix);
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kAppend, 128);
    EXPECT_TRUE(channels.atRecordStart(1, false));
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

TEST_F(FilesAtomicAppend, WritesWhereTheReaderFoundTheDataEnded) {
  struct Case {
    const char* name;
    std::string old;
    int reads;  // texts read before the read that runs into the end
    std::string after;
  };
  // With 300 bytes behind it the mark lies outside the last 256 bytes, where an append opened
  // without an offset looks for one; the reading has to tell where this data ends.
  const std::string far = "\x1a" + std::string(300, 'x');
  const Case cases[] = {
      {"the end of the file", "1\r\n\"a\"\r\n", 1, "1\r\n\"a\"\r\n\"\"\r\n"},
      {"a mark inside a quoted note is text", "1\r\n\"a\x1a b\"\r\n", 1,
       "1\r\n\"a\x1a b\"\r\n\"\"\r\n"},
      {"a mark far from the end", "1\r\n\"a\"\r\n" + far, 1, "1\r\n\"a\"\r\n\"\"\r\n"},
      {"a mark before the first note", "1\r\n\x1a\"a\"\r\n", 0, "1\r\n\"\"\r\n"},
  };
  PosixFileSystem posix;
  for (const Case& c : cases) {
    write("quorvane.ini", c.old);
    Channels channels(posix);
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kInput, 16);
    channels.readNumberRecord(1);
    for (int i = 0; i < c.reads; ++i) channels.readTextRecord(1);
    // The offset stays -1 until a read has run into the end, so a reading that stopped earlier has
    // none to give.
    EXPECT_EQ(channels.dataEnd(1).at, -1) << c.name;
    try {
      channels.readTextRecord(1);
      ADD_FAILURE() << c.name << ": read past the data";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, kErrPastEnd) << c.name;
    }
    const DataEnd end = channels.dataEnd(1);
    EXPECT_EQ(end.atMark,
              c.old.find('\x1a') != std::string::npos && c.old.find("\x1a b") == std::string::npos)
        << c.name;
    channels.closeAll();
    // Given the offset, the append drops what lay behind it: in the last case the mark is at 3,
    // and the old note after it is gone from the result.
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kAppend, 128, end.at);
    channels.writeText(1, Text());
    channels.endRecord(1);
    channels.closeAll();
    EXPECT_EQ(read("quorvane.ini"), c.after) << c.name;
  }
}

// Every write fails in turn, whether each piece is its own write or all of them go at
// the close.
TEST_F(FilesAtomicAppend, AFaultPartWayLeavesTheOldBytes) {
  const std::string before = "3\r\n\"a\"\r\n";
  const struct {
    Channels::Blocks blocks;
    // With blocks of one byte an empty text takes three writes, two quotes and a record end, so
    // two records make six.
    long writes;
  } cases[] = {{{.write = 1}, 6}, {{}, 1}};
  for (const auto& c : cases) {
    for (long n = 1; n <= c.writes; ++n) {
      write("quorvane.ini", before);
      PosixFileSystem posix;
      FaultyFileSystem faulty(posix);
      Channels channels(faulty);
      channels.setBlocks(c.blocks);
      channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kAppend, 128);
      faulty.reset();
      faulty.failCallOf(FsCall::kWrite, n, ENOSPC);
      try {
        for (int i = 0; i < 2; ++i) {
          channels.writeText(1, Text());
          channels.endRecord(1);
        }
        channels.closeChannel(1);
        ADD_FAILURE() << "write " << n << " should fail";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, kErrDiskFull);
      }
      channels.closeAll();
      EXPECT_EQ(read("quorvane.ini"), before) << n;
      EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"}) << n;
    }
  }
}

TEST_F(FilesAtomicAppend, WritingSpoiledByAFailureElsewhereIsDropped) {
  const std::string before = "1\r\n\"keep\"\r\n";
  write("quorvane.ini", before);
  PosixFileSystem posix;
  Channels channels(posix);
  channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
  channels.writeNumber(1, 1);
  // No file call fails here: the spoiling alone makes the close drop the data, and the endRecord
  // that follows it raises nothing.
  channels.spoilWriting();
  channels.endRecord(1);
  channels.closeAll();
  EXPECT_EQ(read("quorvane.ini"), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.ini"});
}

}  // namespace
}  // namespace qv
