// An Esc that changes nothing writes nothing: where the look finds the file as this pad
// read it and no note or count of the pad's differs from the file's, the data file is
// not opened for writing, renamed, linked, removed or synced, whatever its form, and its
// bytes and inode stay; the journal of notes and a rescue file go as after a save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/key.h"
#include "program/pad_rig.h"
#include "support/temp_dir.h"
#include "support/write_watch.h"

namespace qv {
namespace {
using testing::PadRig;
using testing::TempDir;
using testing::WriteWatch;

const std::string kThree = "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n";

struct stat statusOf(const std::string& name) {
  struct stat info {};
  EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
  return info;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
  return out;
}

// Whether the working directory holds a journal of notes or a rescue file (which the
// rig's listings leave out, as files there by design while the pad runs).
bool anyJournalOrRescue() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (testing::isNoteJournalName(name) || name.ends_with(".rescue")) return true;
  }
  return false;
}

struct Case {
  const char* name;
  std::string file;
  void (*keys)(PadRig&);   // what the pad is given before Esc
  bool journaled = false;  // a note was stored on the way, so the pad holds a journal
};

void none(PadRig&) {}

const Case kUnchanged[] = {
    {"a file the pad wrote", kThree, none},
    {"the default file", testing::kDefaultFile, none},
    {"LF line ends", "3\n\"one\"\n\"two\"\n\"three\"\n", none},
    {"LF line ends, unquoted, no last line end", "2\none\ntwo", none},
    {"notes past the count", "2\r\n\"one\"\r\n\"two\"\r\n\"past the count\"\r\n", none},
    {"text after an end-of-file mark", "2\r\n\"one\"\r\n\"two\"\r\n\x1a\"after the mark\"\r\n",
     none},
    {"a double quote in a note", "2\r\nsay \"hi\"\r\n\"two\"\r\n", none},
    {"blanks around the count and a byte-order mark", "\xEF\xBB\xBF 2 \r\n\"one\"\r\n\"two\"\r\n",
     none},
    {"a count that is not whole", "1.5\r\n\"one\"\r\n\"two\"\r\n", none},
    {"pages turned, a key the page ignores", kThree,
     [](PadRig& rig) {
       rig.key(kScanRight);
       rig.key(kScanRight);
       rig.key(kScanF1);
       rig.key(kScanLeft);
     }},
    {"a note changed, then changed back", kThree,
     [](PadRig& rig) {
       rig.keys("other\r");
       rig.keys("one\r");
     },
     true},
    {"a note deleted, then typed again", kThree,
     [](PadRig& rig) {
       rig.key(kScanRight);
       rig.key(kScanDelete);
       rig.keys("two\r");
     },
     true},
    {"a note changed back on a file with notes past the count and LF line ends",
     "2\n\"one\"\n\"two\"\n\"past\"\n",
     [](PadRig& rig) {
       rig.keys("other\r");
       rig.keys("one\r");
     },
     true},
    {"an empty note typed over and deleted again", kThree,
     [](PadRig& rig) {
       rig.keys("x\r");
       rig.key(kScanDelete);
       rig.keys("one\r");
     },
     true},
};

TEST(StoreUnchangedEsc, LeavesTheDataFileAsItIsWhateverItsForm) {
  for (const Case& c : kUnchanged) {
    // Made before the pad, so they outlive its session.
    PosixFileSystem disk;
    WriteWatch watch(disk, "quorvane.ini");
    PadRig rig;
    rig.fileSystem = &watch;
    TempDir::write("quorvane.ini", c.file);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    c.keys(rig);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    const struct stat before = statusOf("quorvane.ini");
    EXPECT_EQ(anyJournalOrRescue(), c.journaled) << c.name << ": " << rig.listing();
    watch.forget();
    rig.keys("\x1b");
    rig.run();
    ASSERT_TRUE(rig.ended) << c.name;
    EXPECT_EQ(rig.status, 0) << c.name << ": " << rig.session->frame().fatalReport();
    EXPECT_EQ(joined(watch.writes()), "") << c.name;
    EXPECT_EQ(rig.dataFile(), c.file) << c.name;
    const struct stat after = statusOf("quorvane.ini");
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_dev, before.st_dev) << c.name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;
    // The journal of the notes typed goes as after a save, and nothing is kept aside.
    EXPECT_FALSE(anyJournalOrRescue()) << c.name;
    EXPECT_EQ(rig.listing(), "quorvane.ini") << c.name;
    EXPECT_TRUE(rig.session->notices().empty()) << c.name << ": " << joined(rig.session->notices());
  }
}

// The control: the watch sees a save that writes, and a note that differs from the file
// still saves, by a rename over the file.
TEST(StoreUnchangedEsc, AChangedNoteStillSaves) {
  PosixFileSystem disk;
  WriteWatch watch(disk, "quorvane.ini");
  PadRig rig;
  rig.fileSystem = &watch;
  TempDir::write("quorvane.ini", kThree);
  rig.keys("other\r");
  rig.run();
  const struct stat before = statusOf("quorvane.ini");
  watch.forget();
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), "3\r\n\"other\"\r\n\"two\"\r\n\"three\"\r\n");
  EXPECT_NE(statusOf("quorvane.ini").st_ino, before.st_ino);
  ASSERT_FALSE(watch.writes().empty());
  EXPECT_TRUE(watch.writes().back().starts_with("rename ")) << joined(watch.writes());
  EXPECT_TRUE(watch.writes().back().ends_with(" to quorvane.ini")) << joined(watch.writes());
  EXPECT_EQ(rig.listing(), "quorvane.ini");
}

// A hang-up with nothing changed: nothing was stored, so no rescue file is made, and the
// file is left as it is.
TEST(StoreUnchangedEsc, AHangUpWithNothingChangedMakesNoRescueAndWritesNothing) {
  PosixFileSystem disk;
  WriteWatch watch(disk, "quorvane.ini");
  PadRig rig;
  rig.fileSystem = &watch;
  const std::string file = "2\n\"one\"\n\"two\"\n\"past\"\n";
  TempDir::write("quorvane.ini", file);
  rig.run();
  ASSERT_FALSE(rig.ended);
  const struct stat before = statusOf("quorvane.ini");
  watch.forget();
  rig.backend.addTerminate();
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(joined(watch.writes()), "");
  EXPECT_EQ(rig.dataFile(), file);
  EXPECT_EQ(statusOf("quorvane.ini").st_ino, before.st_ino);
  EXPECT_FALSE(anyJournalOrRescue()) << rig.listing();
  EXPECT_EQ(rig.listing(), "quorvane.ini");
  // Nothing was stored, so nothing was at risk: no rescue file was even made.
  for (const std::string& call : watch.names()) {
    EXPECT_FALSE(call.ends_with(".rescue")) << joined(watch.names());
  }
}

// A version owed from an earlier save that failed is no "nothing new": the save goes on,
// keeps the version and writes, even with the note changed back meanwhile.
TEST(StoreUnchangedEsc, AVersionOwedFromAFailedSaveIsStillKeptAndTheFileWritten) {
  PadRig rig(testing::Storage::kMemory);
  const std::string handEdited = "2\r\n\"one\"\r\n\"two\"\r\n\"past the count\"\r\n";
  rig.write("quorvane.ini", handEdited);
  rig.keys("other\r");
  rig.run();
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kLink, 1, EIO);  // the version cannot be kept
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.dataFile(), handEdited);
  rig.keys("one\r\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), "2\r\n\"one\"\r\n\"two\"\r\n");
  const std::vector<std::string> kept = rig.kept("dropped");
  ASSERT_EQ(kept.size(), 1u) << rig.listing();
  EXPECT_EQ(rig.read(kept[0]), handEdited);
}

// The merge's "nothing new" is the same rule: another pad saved the same notes in a form
// of its own since, and this pad changed a note and changed it back.
TEST(StoreUnchangedEsc, AFileAnotherPadChangedIsLeftWhereItLacksNothing) {
  PadRig rig(testing::Storage::kMemory);
  rig.write("quorvane.ini", kThree);
  rig.keys("other\r");
  rig.keys("one\r");
  rig.run();
  const std::string theirs = "3\n\"one\"\n\"TWO\"\n\"three\"\n";
  rig.memory.writeFile("quorvane.ini", theirs);
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), theirs);
  EXPECT_EQ(rig.listing(), "quorvane.ini");
}

}  // namespace
}  // namespace qv
