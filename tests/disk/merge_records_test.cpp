// The records a merge needs later: what the last saves had read, bounded to the newest,
// and the pages a merge driver settled; used only where they are the user's alone.
#include "disk/merge_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/own_files.h"
#include "disk/place.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;

// The tests open these files by path, so the names must match what OwnFiles makes for
// /quorvane.ini; otherwise the spoiling below would touch a file nobody reads.
const std::string kReads = "/state/quorvane/%quorvane.ini.reads";
const std::string kSettled = "/state/quorvane/%quorvane.ini.settled";

std::unique_ptr<OwnFiles> homeIn(MemoryFileSystem& fs) {
  // Both checks let a test prepare the file system first. /state/quorvane is not made here, so it
  // has to come into being through the code under test.
  if (!fs.exists("/state")) fs.makeDirectory("/state", 0700);
  if (!fs.exists("/quorvane.ini")) fs.writeFile("/quorvane.ini", "1\r\n\"a\"\r\n");
  return std::make_unique<OwnFiles>(fs, resolvePlace(fs, "quorvane.ini"), "/state/quorvane");
}

// The record depends on the save number alone, so a test can call this again for the expected
// value instead of keeping what it stored. Save 12 gives count 6 and the digests {1, 372} and {14,
// 444}.
ReadRecord recordOf(std::uint64_t save) {
  ReadRecord record;
  // Both halves differ for each save, so a lookup by written bytes can match one record at most.
  record.written = BytesSeen{100 + save, 0xABC0 + save};
  record.count = static_cast<int>(save % 7) + 1;
  record.digests = {{1, save * 31}, {static_cast<int>(save) + 2, save * 37}};
  return record;
}

TEST(DiskMergeRecords, OnlyTheLastSavesAreKeptAndFoundByTheBytesTheyWrote) {
  MemoryFileSystem fs;
  const std::unique_ptr<OwnFiles> home = homeIn(fs);
  // Five saves more than the limit: 6 to 25 remain, oldest first, which fixes kMostReadRecords at
  // 20.
  for (std::uint64_t save = 1; save <= 25; ++save) {
    home->newPhase();  // each save takes the lock anew
    ASSERT_EQ(addReadRecord(*home, recordOf(save)), 0) << save;
  }
  home->newPhase();
  const std::vector<ReadRecord> kept = readRecords(*home);
  ASSERT_EQ(kept.size(), kMostReadRecords);
  EXPECT_EQ(kept.front().written, recordOf(6).written) << "the oldest five are gone";
  EXPECT_EQ(kept.back().written, recordOf(25).written);
  // Save 5 is the newest one dropped and save 6 the oldest one kept, so an error of one in the
  // trimming shows here.
  EXPECT_FALSE(findReadRecord(*home, recordOf(5).written));
  const std::optional<ReadRecord> found = findReadRecord(*home, recordOf(12).written);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->count, recordOf(12).count);
  EXPECT_EQ(found->digests, recordOf(12).digests);
  struct stat info {};
  ASSERT_FALSE(fs.statAt(kWorkingDirectory, kReads, info).failed());
  // The mask drops the file type bits. The mode matters because a record readable by others is
  // refused on reading.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fs.names("/state/quorvane"), std::vector<std::string>{"%quorvane.ini.reads"})
      << "no private name left behind";
}

// Saves of a file at the note limit make records of some 390 KB each: the newest that
// fit in the bound stay, so the record file does not grow to twenty of them.
TEST(DiskMergeRecords, LargeRecordsAreKeptOnlyAsFarAsTheBytesBound) {
  MemoryFileSystem fs;
  const std::unique_ptr<OwnFiles> home = homeIn(fs);
  for (std::uint64_t save = 1; save <= 5; ++save) {
    ReadRecord record = recordOf(save);
    record.digests.clear();
    // At some 390 KB a record, two come to about 780 KB and three to about 1170 KB, so a size of 2
    // holds only while kMostReadBytes lies between.
    for (int page = 1; page <= 32767; ++page) record.digests.emplace_back(page, save + page);
    home->newPhase();
    ASSERT_EQ(addReadRecord(*home, record), 0) << save;
  }
  home->newPhase();
  const std::vector<ReadRecord> kept = readRecords(*home);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.front().written, recordOf(4).written);
  EXPECT_EQ(kept.back().written, recordOf(5).written);
  EXPECT_EQ(kept.back().digests.size(), 32767u);
  EXPECT_LE(fs.readFile(kReads)->size(), kMostReadBytes);
}

TEST(DiskMergeRecords, ATornOrForeignRecordIsNoBase) {
  struct Case {
    const char* what;
    void (*spoil)(MemoryFileSystem&, const std::string&);
    // How many of the two saved records must still be read after the spoiling.
    std::size_t left;
  };
  const Case cases[] = {
      {"as written", [](MemoryFileSystem&, const std::string&) {}, 2},
      {"the last one torn",
       [](MemoryFileSystem& fs, const std::string& whole) {
         // Three bytes off the end damage only the second record; the first is still whole and
         // must survive.
         fs.writeFile(kReads, whole.substr(0, whole.size() - 3));
         // Restoring 0600 leaves the tear as the only fault; a wrong mode would give 0 for another
         // reason.
         fs.setMode(kReads, 0600);
       },
       1},
      {"readable by others",
       [](MemoryFileSystem& fs, const std::string&) { fs.setMode(kReads, 0644); }, 0},
      {"another user's",
       [](MemoryFileSystem& fs, const std::string&) { fs.setOwner(kReads, 2000, 2000); }, 0},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    const std::unique_ptr<OwnFiles> home = homeIn(fs);
    ASSERT_EQ(addReadRecord(*home, recordOf(1)), 0);
    home->newPhase();
    ASSERT_EQ(addReadRecord(*home, recordOf(2)), 0);
    c.spoil(fs, *fs.readFile(kReads));
    home->newPhase();
    EXPECT_EQ(readRecords(*home).size(), c.left) << c.what;
  }
}

TEST(DiskMergeRecords, TheSettledPagesAreTheLatestMergesOnly) {
  MemoryFileSystem fs;
  const std::unique_ptr<OwnFiles> home = homeIn(fs);
  EXPECT_FALSE(readSettled(*home));
  ASSERT_EQ(writeSettled(*home, SettledRecord{{35, 7}, {2, 5}}), 0);
  // The second write replaces the first instead of adding to it, unlike the read records.
  ASSERT_EQ(writeSettled(*home, SettledRecord{{40, 9}, {3}}), 0);
  home->newPhase();
  const std::optional<SettledRecord> settled = readSettled(*home);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->result, (BytesSeen{40, 9}));
  EXPECT_EQ(settled->pages, std::vector<int>{3});
  const std::string whole = *fs.readFile(kSettled);
  // One missing byte voids the whole record, since there is no earlier one to fall back on.
  fs.writeFile(kSettled, whole.substr(0, whole.size() - 1));
  fs.setMode(kSettled, 0600);
  home->newPhase();
  EXPECT_FALSE(readSettled(*home)) << "a torn record names nothing";
}

}  // namespace
}  // namespace qv
