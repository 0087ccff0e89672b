#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include "console/key.h"
#include "program/listing.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/path_calls.h"
#include "support/size_limit.h"
#include "values/text.h"

namespace qv {
namespace {
using testing::kDefaultFile;
using testing::PadRig;
using testing::TempDir;

std::string emptyNotes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\"\"\r\n";
  return out;
}

std::vector<std::string> notesOf(PadRig& rig) {
  std::vector<std::string> notes;
  for (int i = 1; i <= rig.session->pad().notes.upperBound(); ++i) notes.push_back(rig.note(i));
  return notes;
}

// A file the pad did not write is kept in a version of its own before its bytes are
// replaced, where the save would drop text it holds; its form alone is no reason. An Esc
// with nothing changed leaves every such file as it is; the save that writes is made by
// a note typed over the last page.
TEST(StoreLoad, HandEditedFilesReadByTheItemRules) {
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> notes;
    std::string saved;  // after "new" was typed over the last page, and Esc
    bool keptAside;     // a "dropped" version holds the file as it was
  } cases[] = {
      {"quoted commas",
       "2\r\n\"a,b\"\r\n\"c\"\r\n",
       {"a,b", "c"},
       "2\r\n\"a,b\"\r\n\"new\"\r\n",
       false},
      {"unquoted notes split at commas",
       "2\r\na,b\r\nc\r\n",
       {"a", "b"},
       "2\r\n\"a\"\r\n\"new\"\r\n",
       true},
      {"blanks around the count",
       " 3 \r\n\"x\"\r\n\"y\"\r\n\"z\"\r\n",
       {"x", "y", "z"},
       "3\r\n\"x\"\r\n\"y\"\r\n\"new\"\r\n",
       false},
      {"notes beyond the count are dropped",
       "2\r\n\"keep\"\r\n\"last\"\r\n\"drop\"\r\n",
       {"keep", "last"},
       "2\r\n\"keep\"\r\n\"new\"\r\n",
       true},
      {"a quoted note spanning lines",
       "2\r\n\"two\r\nlines\"\r\n\"last\"\r\n",
       {"two\r\nlines", "last"},
       "2\r\n\"two\r\nlines\"\r\n\"new\"\r\n",
       false},
      {"leading spaces dropped, trailing kept",
       "2\r\n  pad  \r\nlast\r\n",
       {"pad  ", "last"},
       "2\r\n\"pad  \"\r\n\"new\"\r\n",
       false},
      {"a hand-typed quote is saved as an apostrophe",
       "2\r\nsay \"hi\"\r\n\"b\"\r\n",
       {"say \"hi\"", "b"},
       "2\r\n\"say 'hi'\"\r\n\"new\"\r\n",
       true},
      {"a quote inside a quoted note shifts the notes after it",
       "3\r\n\"He said \"hi\" to me\"\r\n\"b\"\r\n\"c\"\r\n",
       {"He said ", "hi\" to me\"", "b"},
       "3\r\n\"He said \"\r\n\"hi' to me'\"\r\n\"new\"\r\n",
       true},
      {"LF line ends",
       "3\n\"Buy milk\"\n\"\"\n\"Call at 5\"\n",
       {"Buy milk", "", "Call at 5"},
       "3\r\n\"Buy milk\"\r\n\"\"\r\n\"new\"\r\n",
       false},
      {"LF line ends, unquoted",
       "2\nBuy milk\nCall at 5",
       {"Buy milk", "Call at 5"},
       "2\r\n\"Buy milk\"\r\n\"new\"\r\n",
       false},
      // Side by side: a stray LF in CR LF records is dropped, in LF records it ends one.
      {"a stray LF inside CR LF records",
       "2\r\nab\ncd\r\n\"x\"\r\n",
       {"abcd", "x"},
       "2\r\n\"abcd\"\r\n\"new\"\r\n",
       false},
      {"the same bytes in LF records",
       "2\nab\ncd\n\"x\"\n",
       {"ab", "cd"},
       "2\r\n\"ab\"\r\n\"new\"\r\n",
       true},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "2\r\n\"x\"\r\n\"y\"\r\n",
       {"x", "y"},
       "2\r\n\"x\"\r\n\"new\"\r\n",
       false},
      {"a mark after the last note, nothing after it",
       "2\r\n\"x\"\r\n\"y\"\r\n\x1a",
       {"x", "y"},
       "2\r\n\"x\"\r\n\"new\"\r\n",
       false},
      {"a mark after the last note, a note after it",
       "2\r\n\"x\"\r\n\"y\"\r\n\x1a\"z\"\r\n",
       {"x", "y"},
       "2\r\n\"x\"\r\n\"new\"\r\n",
       true},
      {"LF line ends and notes past the count",
       "2\n\"x\"\n\"y\"\n\"z\"\n",
       {"x", "y"},
       "2\r\n\"x\"\r\n\"new\"\r\n",
       true},
  };
  for (const auto& c : cases) {
    // Nothing changed: the file stays byte for byte, and no version is made of it.
    PadRig unchanged;
    TempDir::write("quorvane.ini", c.file);
    unchanged.run();
    ASSERT_FALSE(unchanged.ended) << c.name;
    EXPECT_EQ(notesOf(unchanged), c.notes) << c.name;
    unchanged.keys("\x1b");
    unchanged.run();
    EXPECT_EQ(unchanged.status, 0) << c.name;
    EXPECT_EQ(unchanged.dataFile(), c.file) << c.name << ": an Esc with nothing changed wrote";
    EXPECT_EQ(unchanged.listing(), "quorvane.ini") << c.name;
    EXPECT_TRUE(unchanged.session->notices().empty()) << c.name;

    PadRig rig;
    TempDir::write("quorvane.ini", c.file);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    EXPECT_EQ(notesOf(rig), c.notes) << c.name;
    EXPECT_EQ(rig.dataFile(), c.file) << c.name << ": changed before any save";
    rig.key(kScanLeft);  // to the last page
    rig.keys("new\r\x1b");
    rig.run();
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_EQ(rig.dataFile(), c.saved) << c.name;
    const std::vector<std::string> kept = rig.kept("dropped");
    if (c.keptAside) {
      ASSERT_EQ(kept.size(), 1u) << c.name << ": " << rig.listing();
      EXPECT_EQ(rig.listing(), "quorvane.ini " + kept[0]) << c.name;
      EXPECT_EQ(rig.read(kept[0]), c.file) << c.name;
      EXPECT_EQ(rig.session->notices(),
                std::vector<std::string>{"quorvane.ini held text that is not among its notes (past "
                                         "the count, after an end-of-file mark, or a double "
                                         "quote); the file as it was is in " +
                                         kept[0]})
          << c.name;
    } else {
      EXPECT_EQ(rig.listing(), "quorvane.ini") << c.name;
      EXPECT_TRUE(rig.session->notices().empty()) << c.name;
    }
    // What the pad wrote itself reads back as saved, a quote as an apostrophe, and
    // needs no version when saved again.
    std::vector<std::string> savedNotes = c.notes;
    savedNotes.back() = "new";
    for (std::string& note : savedNotes) std::replace(note.begin(), note.end(), '"', '\'');
    PadRig again;
    TempDir::write("quorvane.ini", c.saved);
    again.run();
    ASSERT_FALSE(again.ended) << c.name;
    EXPECT_EQ(notesOf(again), savedNotes) << c.name;
    again.key(kScanDelete);
    again.keys("\x1b");
    again.run();
    EXPECT_EQ(again.status, 0) << c.name;
    EXPECT_EQ(again.listing(), "quorvane.ini") << c.name;
    EXPECT_TRUE(again.session->notices().empty()) << c.name;
  }
}

// Every note a page can show is read and saved, and the count is written back as it was.
TEST(StoreLoad, FractionalCountsReadAndSaveEveryNoteAPageShows) {
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> notes;
    std::string typed;  // on the page Left shows from page 1
    std::string saved;
  } cases[] = {
      {"1.5: page 1.5 shows note 2",
       "1.5\r\n\"one\"\r\n\"two\"\r\n",
       {"one", "two"},
       "typed\r",
       "1.5\r\n\"one\"\r\n\"typed\"\r\n"},
      {".75: one note", ".75\r\n\"x\"\r\n", {"x"}, "y\r", ".75\r\n\"y\"\r\n"},
      {"2.25: two notes",
       "2.25\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n",
       {"a", "b"},
       "d\r",
       "2.25\r\n\"a\"\r\n\"d\"\r\n"},
      {"3.5, short: completed to four",
       "3.5\r\n\"a\"\r\n",
       {"a", "", "", ""},
       "d\r",
       "3.5\r\n\"a\"\r\n\"\"\r\n\"\"\r\n\"d\"\r\n"},
  };
  for (const auto& c : cases) {
    PadRig rig;
    TempDir::write("quorvane.ini", c.file);
    rig.key(kScanLeft);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    EXPECT_EQ(notesOf(rig), c.notes) << c.name;
    EXPECT_EQ(rig.trimmedRow(1), c.notes.back()) << c.name;
    rig.keys(c.typed + "\x1b");
    rig.run();
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_EQ(rig.dataFile(), c.saved) << c.name;
  }
}

TEST(StoreRecovery, MissingShortAndDamagedFiles) {
  const struct {
    const char* name;
    std::string file;  // "<none>" for no data file
    std::vector<std::string> notes;
    std::string after;   // the data file before any key
    std::string backup;  // quorvane.bak, "<none>" when none is made
    // The "dropped" version of text after a mark the completion writes over, "<none>"
    // when there is none; it is no "damaged" file, so never quorvane.bak.
    std::string dropped = "<none>";
  } cases[] = {
      {"missing", "<none>", std::vector<std::string>(8), kDefaultFile, "<none>"},
      {"three of eight",
       "8\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n",
       {"a", "b", "c", "", "", "", "", ""},
       "8\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n" + emptyNotes(5),
       "<none>"},
      {"count only", "8\r\n", std::vector<std::string>(8), "8\r\n" + emptyNotes(8), "<none>"},
      {"last note without a line end",
       "4\r\n\"a\"\r\n\"b\"\r\nc",
       {"a", "b", "c", ""},
       "4\r\n\"a\"\r\n\"b\"\r\nc\r\n" + emptyNotes(1),
       "<none>"},
      {"last note ends in a bare CR", "2\r\nc\r", {"c", ""}, "2\r\nc\r" + emptyNotes(1), "<none>"},
      // The quote the end of the file left open is closed, or the next note's would.
      {"last note a quote the end of the file left open",
       "3\r\n\"a\r\nb",
       {"a\r\nb", "", ""},
       "3\r\n\"a\r\nb\"\r\n" + emptyNotes(2),
       "<none>"},
      {"last note a quote left open after a line end",
       "2\r\n\"a\r\n",
       {"a\r\n", ""},
       "2\r\n\"a\r\n\"\r\n" + emptyNotes(1),
       "<none>"},
      {"end-of-file mark in the last bytes, nothing after it",
       "3\r\n\"a\"\r\n\x1a",
       {"a", "", ""},
       "3\r\n\"a\"\r\n" + emptyNotes(2),
       "<none>"},
      {"end-of-file mark, blanks and line ends after it",
       "3\r\n\"a\"\r\n\x1a \r\n\x1a",
       {"a", "", ""},
       "3\r\n\"a\"\r\n" + emptyNotes(2),
       "<none>"},
      {"end-of-file mark inside a quoted note is text",
       "2\r\n\"keep\x1athis text\"\r\n",
       {"keep\x1athis text", ""},
       "2\r\n\"keep\x1athis text\"\r\n" + emptyNotes(1),
       "<none>"},
      {"end-of-file mark far from the end",
       "3\r\n\"a\"\r\n\x1a" + std::string(300, 'x'),
       {"a", "", ""},
       "3\r\n\"a\"\r\n" + emptyNotes(2),
       "<none>",
       "3\r\n\"a\"\r\n\x1a" + std::string(300, 'x')},
      {"end-of-file mark after blanks",
       "2\r\n\"a\"\r\n  \x1a\r\n\"gone\"\r\n",
       {"a", ""},
       "2\r\n\"a\"\r\n  \r\n" + emptyNotes(1),
       "<none>",
       "2\r\n\"a\"\r\n  \x1a\r\n\"gone\"\r\n"},
      {"a quote that never closes",
       "3\r\n\"a\"\r\n\"b",
       {"a", "b", ""},
       "3\r\n\"a\"\r\n\"b\"\r\n" + emptyNotes(1),
       "<none>"},
      {"a quote that never closes, after a line end",
       "3\r\n\"a\"\r\n\"b\r\n",
       {"a", "b\r\n", ""},
       "3\r\n\"a\"\r\n\"b\r\n\"\r\n" + emptyNotes(1),
       "<none>"},
      {"a short file with LF line ends",
       "3\n\"a\"\n",
       {"a", "", ""},
       "3\n\"a\"\n" + emptyNotes(2),
       "<none>"},
      // Its records end in CR: the stray LF after its last note ends none, so the
      // completion ends that note first, or it would run into the first note added.
      {"a short file of CR records ending in a stray LF",
       "3\rM\rN\n",
       {"M", "N", ""},
       "3\rM\rN\n\r\n" + emptyNotes(1),
       "<none>"},
      {"empty", "", std::vector<std::string>(8), kDefaultFile, "<none>"},
      {"blanks only", "   ", std::vector<std::string>(8), kDefaultFile, "   "},
      {"end-of-file mark first",
       "\x1a"
       "8\r\n",
       std::vector<std::string>(8), kDefaultFile,
       "\x1a"
       "8\r\n"},
      {"count of zero", "0\r\n\"lost?\"\r\n", std::vector<std::string>(8), kDefaultFile,
       "0\r\n\"lost?\"\r\n"},
      {"count that is no number", "abc\r\n", std::vector<std::string>(8), kDefaultFile, "abc\r\n"},
      {"negative count", "-3\r\n", std::vector<std::string>(8), kDefaultFile, "-3\r\n"},
      {"count too large for the table", "40000\r\n", std::vector<std::string>(8), kDefaultFile,
       "40000\r\n"},
      {"count beyond 16 bits", "1E+20\r\n", std::vector<std::string>(8), kDefaultFile, "1E+20\r\n"},
  };
  for (const auto& c : cases) {
    PadRig rig;
    if (c.file != "<none>") TempDir::write("quorvane.ini", c.file);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name << ": " << rig.session->frame().fatalReport();
    EXPECT_EQ(notesOf(rig), c.notes) << c.name;
    EXPECT_EQ(rig.dataFile(), c.after) << c.name;
    if (c.backup == "<none>") {
      EXPECT_FALSE(TempDir::exists("quorvane.bak")) << c.name;
    } else {
      EXPECT_EQ(TempDir::read("quorvane.bak"), c.backup) << c.name;
    }
    const std::vector<std::string> dropped = rig.kept("dropped");
    if (c.dropped == "<none>") {
      EXPECT_TRUE(dropped.empty()) << c.name << ": " << rig.listing();
    } else {
      ASSERT_EQ(dropped.size(), 1u) << c.name << ": " << rig.listing();
      EXPECT_EQ(TempDir::read(dropped[0]), c.dropped) << c.name;
      // Said at once on row 25, and on standard error at the end.
      EXPECT_EQ(rig.trimmedRow(25), "the text after the end-of-file mark is in " + dropped[0])
          << c.name;
      EXPECT_EQ(rig.session->notices(),
                std::vector<std::string>{"text after the end-of-file mark in quorvane.ini is not "
                                         "among its notes; the file as it was is in " +
                                         dropped[0]})
          << c.name;
    }
    EXPECT_TRUE(rig.kept("conflict").empty() && rig.kept("backup").empty()) << c.name;
    // The file as repaired reads back as the notes the pages show.
    PadRig again(testing::Storage::kMemory);
    again.fileSystem = &again.posix;
    again.run();
    ASSERT_FALSE(again.ended) << c.name;
    EXPECT_EQ(notesOf(again), c.notes) << c.name;
    EXPECT_EQ(TempDir::read("quorvane.ini"), c.after) << c.name << ": repaired again";
    EXPECT_EQ(rig.row(22, 64, 15), "page  1  of  " + std::to_string(c.notes.size()) + " ")
        << c.name;
  }
}

// A file put in the default file's place is told of on the first page until a key, and
// on standard error with where its bytes went; one that was missing, or completed, is not.
TEST(StoreRecovery, AReplacedFileIsToldOfOnTheFirstPageAndOnStandardError) {
  const std::string unread =
      "quorvane.ini could not be read as notes; now 8 empty notes, old in quorvane.bak";
  const std::string unreadNotice =
      "quorvane.ini could not be read as notes (it has no usable note count); it now holds "
      "eight empty notes, and its bytes are kept in quorvane.bak";
  const struct {
    const char* name;
    std::string file;  // "<none>" for no data file
    bool told;         // with a backup; an empty file has none
  } cases[] = {
      {"missing", "<none>", false},
      {"notes without a count", "\"Buy milk\"\r\n\"Call mum\"\r\n", true},
      {"unquoted notes without a count", "Buy milk\r\nCall mum\r\n", true},
      {"blanks only", "  \r\n ", true},
      {"count of zero", "0\r\n\"lost?\"\r\n", true},
      {"count that rounds to zero", "0.4\r\n\"a\"\r\n", true},
      {"negative count", "-3\r\n", true},
      {"count past the largest table", "32767\r\n", true},
      {"end-of-file mark first", "\x1a", true},
      {"a byte-order mark alone", "\xEF\xBB\xBF", true},
      {"short, so completed", "3\r\n\"a\"\r\n", false},
      {"largest count", "32766\r\n", false},
  };
  for (const auto& c : cases) {
    PadRig rig;
    if (c.file != "<none>") TempDir::write("quorvane.ini", c.file);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name << ": " << rig.session->frame().fatalReport();
    // Only a start that found no file at all is a first start, which says the keys.
    const std::string firstStart =
        c.file == "<none>"
            ? "Esc: save and leave \xFA Ctrl+\\: leave unsaved \xFA F1 or Ctrl+G: keys"
            : "";
    EXPECT_EQ(rig.trimmedRow(25), c.told ? unread : firstStart) << c.name;
    EXPECT_EQ(rig.session->notices(),
              c.told ? std::vector{unreadNotice} : std::vector<std::string>{})
        << c.name;
    if (c.told) {
      EXPECT_EQ(TempDir::read("quorvane.bak"), c.file) << c.name;
    }
    rig.key(kScanUp);
    rig.run();
    EXPECT_EQ(rig.trimmedRow(25), "") << c.name << ": gone at the next key";
  }

  // An empty file has no bytes to keep: no backup is made, an older one stays, and
  // nothing names it.
  PadRig empty;
  TempDir::write("quorvane.ini", "");
  TempDir::write("quorvane.bak", "older");
  empty.run();
  EXPECT_EQ(empty.trimmedRow(25), "quorvane.ini was empty: it is now 8 empty notes");
  EXPECT_EQ(empty.session->notices(),
            std::vector<std::string>{"quorvane.ini was empty; it now holds eight empty notes"});
  EXPECT_EQ(TempDir::read("quorvane.bak"), "older");
  EXPECT_EQ(empty.dataFile(), kDefaultFile);
}

// quorvane.bak keeps a damaged file, as ever; an older one that held other bytes goes to
// a version name of its own first, and one of the same bytes is simply replaced.
TEST(StoreRecovery, ADamagedFileNeverTakesTheOlderBackupsPlaceUnkept) {
  for (const std::string& older :
       {std::string("2\r\n\"kept from before\"\r\n\"\"\r\n"), std::string("abc\r\n")}) {
    PadRig rig;
    TempDir::write("quorvane.ini", "abc\r\n");
    TempDir::write("quorvane.bak", older);
    rig.run();
    ASSERT_FALSE(rig.ended) << older;
    EXPECT_EQ(rig.dataFile(), kDefaultFile) << older;
    EXPECT_EQ(TempDir::read("quorvane.bak"), "abc\r\n") << older;
    const std::vector<std::string> kept = rig.kept("backup");
    if (older == "abc\r\n") {
      EXPECT_TRUE(kept.empty()) << rig.listing();
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << rig.listing();
    EXPECT_EQ(TempDir::read(kept[0]), older);
    EXPECT_EQ(rig.listing(), "quorvane.bak quorvane.ini " + kept[0]);
  }
}

TEST(StoreRecovery, AMissingFileIsTheDefaultFileBeforeAnyKey) {
  PadRig rig;
  rig.run();
  EXPECT_EQ(rig.dataFile().size(), 35u);
  EXPECT_EQ(rig.dataFile(), kDefaultFile);
}

// A file system whose every call of one kind fails, for failures that persist.
class AlwaysFailing : public FaultyFileSystem {
 public:
  AlwaysFailing(FileSystem& inner, FsCall kind, int error)
      : FaultyFileSystem(inner), kind_(kind), error_(error) {}
  SysResult openAt(int dir, const std::string& path, int flags, mode_t mode) override {
    if (kind_ == FsCall::kOpen) return SysResult::fail(error_);
    return FaultyFileSystem::openAt(dir, path, flags, mode);
  }

 private:
  FsCall kind_;
  int error_;
};

TEST(StoreRecovery, AFailureThatPersistsEndsWithTheReport) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  AlwaysFailing failing(rig.posix, FsCall::kOpen, EIO);
  rig.fileSystem = &failing;
  rig.run();
  EXPECT_EQ(rig.status, 1);
  const std::string report =
      "Error 72 at pgm-ctr: " + std::to_string(static_cast<int>(kOpenForCount));
  EXPECT_EQ(rig.session->frame().fatalReport(), report);
  EXPECT_EQ(rig.session->fatalErrorLine(),
            "cannot open quorvane.ini: Input/output error (" + report + ")");
  EXPECT_EQ(rig.dataFile(), kDefaultFile);
  EXPECT_EQ(rig.backend.restores(), 1);
}

TEST(StoreRecovery, AReadFaultPartWayIsReadAgainFromTheSamePlace) {
  std::string file = "3\r\n";
  for (const char* note : {"first", "second", "third"})
    file += "\"" + std::string(100, *note) + "\"\r\n";
  // A passing fault at the second block: the read is tried again and goes through.
  {
    PadRig rig;
    TempDir::write("quorvane.ini", file);
    rig.faulty.failCallOf(FsCall::kPread, 2, EIO);
    rig.key(kScanRight);
    rig.run();
    ASSERT_FALSE(rig.ended) << rig.session->frame().fatalReport();
    EXPECT_EQ(notesOf(rig), (std::vector<std::string>{std::string(100, 'f'), std::string(100, 's'),
                                                      std::string(100, 't')}));
    EXPECT_EQ(rig.dataFile(), file);
  }
  // A fault that stays: the report names it, not a closed channel.
  {
    PadRig rig;
    TempDir::write("quorvane.ini", file);
    class FailingReads : public FaultyFileSystem {
     public:
      using FaultyFileSystem::FaultyFileSystem;
      SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
        if (offset >= 128) return SysResult::fail(EIO);
        return FaultyFileSystem::pread(fd, buffer, size, offset);
      }
    } failing(rig.posix);
    rig.fileSystem = &failing;
    rig.run();
    EXPECT_EQ(rig.status, 1);
    EXPECT_EQ(rig.session->frame().fatalReport().substr(0, 9), "Error 72 ");
    EXPECT_EQ(rig.dataFile(), file);
  }
}

// Read again after a fault, the notes before it are read past without a live text each:
// with every live text a note, there is no room for one more.
TEST(StoreRecovery, AReadFaultWithTheNotesAtTheirLimitIsReadAgain) {
  std::string file = std::to_string(kMaxLiveTexts) + "\r\n";
  for (long i = 0; i < kMaxLiveTexts; ++i) file += "\"n\"\r\n";
  // Once, at the block that holds the last note.
  class LastBlockFailsOnce : public FaultyFileSystem {
   public:
    LastBlockFailsOnce(FileSystem& inner, off_t last) : FaultyFileSystem(inner), last_(last) {}
    SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
      if (!failed_ && offset + static_cast<off_t>(size) > last_) {
        failed_ = true;
        return SysResult::fail(EIO);
      }
      return FaultyFileSystem::pread(fd, buffer, size, offset);
    }

   private:
    off_t last_;
    bool failed_ = false;
  };
  PadRig rig(testing::Storage::kMemory);
  rig.blocks.read = 4096;
  rig.write("quorvane.ini", file);
  LastBlockFailsOnce failing(rig.memory, static_cast<off_t>(file.size()) - 5);
  rig.fileSystem = &failing;
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0) << rig.session->frame().fatalReport();
  EXPECT_EQ(rig.note(static_cast<Number>(kMaxLiveTexts)), "n");
  EXPECT_TRUE(rig.dataFile() == file);  // compared whole, never printed: it is large
}

TEST(StoreRecovery, AFailureWhileReadingPastTheNotesAgainIsFatalThere) {
  std::string file = "3\r\n";
  for (const char* note : {"first", "second", "third"})
    file += "\"" + std::string(100, *note) + "\"\r\n";
  // The third note's block fails once; after that only the reads of the open that
  // follows fail, so the routine's own read past note 2 is what fails.
  class SecondOpenFails : public FaultyFileSystem {
   public:
    using FaultyFileSystem::FaultyFileSystem;
    SysResult openAt(int dir, const std::string& path, int flags, mode_t mode) override {
      const SysResult opened = FaultyFileSystem::openAt(dir, path, flags, mode);
      const bool readsData = path == "quorvane.ini" && (flags & O_ACCMODE) == O_RDONLY;
      if (!opened.failed() && readsData && failedOnce_ && reopened_ < 0)
        reopened_ = static_cast<int>(opened.value);
      return opened;
    }
    SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
      if ((offset >= 256 && !failedOnce_) || (fd == reopened_ && offset >= 128)) {
        failedOnce_ = true;
        return SysResult::fail(EIO);
      }
      return FaultyFileSystem::pread(fd, buffer, size, offset);
    }

   private:
    int reopened_ = -1;
    bool failedOnce_ = false;
  };
  PadRig rig;
  rig.blocks.read = 128;
  TempDir::write("quorvane.ini", file);
  SecondOpenFails failing(rig.posix);
  rig.fileSystem = &failing;
  rig.run();
  EXPECT_EQ(rig.status, 1);
  EXPECT_EQ(rig.session->frame().fatalReport(),
            "Error 72 at pgm-ctr: " + std::to_string(static_cast<int>(kReopenSkipNote)));
  EXPECT_EQ(rig.dataFile(), file);
}

TEST(StoreRecovery, NoDefaultFileOnceTheTableIsMade) {
  // "Not found" from the close after reading: the notes are read already, so the
  // default file must not take their place (its count would outgrow the table).
  PadRig rig;
  const std::string file = "4\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n\"d\"\r\n";
  TempDir::write("quorvane.ini", file);
  rig.faulty.failCallOf(FsCall::kClose, 1, ENOENT);
  rig.keys("\x1b");
  rig.run();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), file);
  EXPECT_FALSE(TempDir::exists("quorvane.bak"));
}

TEST(StoreRecovery, TooManyNonEmptyNotesIsReportedAsSuch) {
  PadRig rig;
  std::string file = "30800\r\n";
  for (int i = 0; i < 30800; ++i) file += "\"n\"\r\n";
  TempDir::write("quorvane.ini", file);
  rig.run();
  EXPECT_EQ(rig.status, 1);
  // The number names the cause, wherever the retry ran into it again.
  EXPECT_EQ(rig.session->frame().fatalReport().substr(0, 21), "Error 14 at pgm-ctr: ");
  EXPECT_EQ(rig.session->fatalErrorLine(), "cannot read quorvane.ini: too many notes (" +
                                               rig.session->frame().fatalReport() + ")");
  EXPECT_EQ(rig.dataFile(), file);
}

TEST(StoreSave, AFailedSaveKeepsTheOldFileReportsAndWaits) {
  constexpr std::size_t kSaveBlock = Channels::Blocks{}.write;
  const struct {
    const char* name;
    FsCall call;
    long nth;  // counted from the start of the save
    int error;
    int number;
    const char* reason;   // the pad's own words, which fit the row whole
    Statement statement;  // where the report says it failed
    std::size_t writeBlock;
  } cases[] = {
      {"lock fails", FsCall::kLock, 1, EIO, 72, "disk error", kSaveLock, kSaveBlock},
      // The notes are held and written at the close.
      {"disk full", FsCall::kWrite, 1, ENOSPC, 61, "disk full", kSaveClose, kSaveBlock},
      // A write that filled the block is raised by the statement that filled it.
      {"disk full at the count", FsCall::kWrite, 1, ENOSPC, 61, "disk full", kSaveCount, 1},
      {"disk full in a note", FsCall::kWrite, 6, ENOSPC, 61, "disk full", kSaveNote, 1},
      {"fsync fails", FsCall::kFsync, 1, EIO, 72, "disk error", kSaveClose, kSaveBlock},
      {"rename fails", FsCall::kRename, 1, EROFS, 70, "read-only disk", kSaveClose, kSaveBlock},
  };
  for (const auto& c : cases) {
    PadRig rig;
    rig.blocks.write = c.writeBlock;
    const std::string before = "2\r\n\"one\"\r\n\"two\"\r\n";
    TempDir::write("quorvane.ini", before);
    rig.keys("new\r");
    rig.run();
    ASSERT_FALSE(rig.ended);
    const std::string page = rig.row(1);
    rig.faulty.reset();
    rig.faulty.failCallOf(c.call, c.nth, c.error);
    rig.keys("\x1b");
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    EXPECT_EQ(rig.dataFile(), before) << c.name;
    EXPECT_EQ(rig.listing(), "quorvane.ini") << c.name;
    EXPECT_TRUE(rig.trimmedRow(25).starts_with(
        "Error " + std::to_string(c.number) +
        " at pgm-ctr: " + std::to_string(static_cast<int>(c.statement)) + " "))
        << c.name << ": " << rig.trimmedRow(25);
    EXPECT_TRUE(rig.trimmedRow(25).ends_with(std::string(" ") + c.reason +
                                             " \xFA Esc: retry \xFA Ctrl+\\: leave unsaved"))
        << c.name << ": " << rig.trimmedRow(25);
    EXPECT_EQ(rig.row(1), page) << c.name;
    EXPECT_EQ(rig.note(1), "new") << c.name;

    // Esc again, with the disk well: the save goes through.
    rig.keys("\x1b");
    rig.run();
    EXPECT_TRUE(rig.ended) << c.name;
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_EQ(rig.dataFile(), "2\r\n\"new\"\r\n\"two\"\r\n") << c.name;
  }
}

// A failed save's report stays on row 25 whatever the keys draw, says the latest
// failure, and goes once a save goes through; the last frame no longer shows it.
TEST(StoreSave, AFailedSaveStaysInSightUntilASaveGoesThrough) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  rig.keys("first\r");  // a save with nothing to write would write nothing to fail
  rig.run();
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kWrite, 1, ENOSPC);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  const std::string full = rig.trimmedRow(25);
  ASSERT_TRUE(full.starts_with("Error 61 at pgm-ctr: ")) << full;

  const struct {
    const char* name;
    void (*press)(PadRig&);
  } steps[] = {
      {"a page on", [](PadRig& r) { r.key(kScanRight); }},
      {"a page back", [](PadRig& r) { r.key(kScanLeft); }},
      {"Delete", [](PadRig& r) { r.key(kScanDelete); }},
      {"a key the page ignores", [](PadRig& r) { r.key(kScanF1); }},
      {"a note typed", [](PadRig& r) { r.keys("typed\r"); }},
  };
  for (const auto& step : steps) {
    step.press(rig);
    rig.run();
    ASSERT_FALSE(rig.ended) << step.name;
    EXPECT_EQ(rig.trimmedRow(25), full) << step.name;
  }
  EXPECT_EQ(rig.trimmedRow(1), "typed");

  // Failing again, for another reason: the row says the new one.
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kRename, 1, EROFS);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_TRUE(rig.trimmedRow(25).starts_with("Error 70 at pgm-ctr: ")) << rig.trimmedRow(25);
  rig.key(kScanRight);
  rig.run();
  EXPECT_TRUE(rig.trimmedRow(25).starts_with("Error 70 at pgm-ctr: ")) << rig.trimmedRow(25);

  rig.faulty.reset();
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), "8\r\n\"typed\"\r\n" + emptyNotes(7));
  EXPECT_EQ(rig.trimmedRow(25), "") << "the frame shown last";
}

// Under a file size limit (ulimit -f) the save fails as a file too large, not a full
// disk, and the pad goes on; once the limit is gone, Esc saves.
TEST(StoreSave, AFileSizeLimitIsAFileTooLargeAndThePadGoesOn) {
  std::string file = "40\r\n";
  for (int i = 0; i < 40; ++i) file += "\"" + std::string(60, 'a' + i % 26) + "\"\r\n";
  PadRig rig;
  TempDir::write("quorvane.ini", file);
  rig.keys("changed\r\x1b");
  {
    const testing::SizeLimit limit(1024);
    rig.run();
  }
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25),
            "Error 61 at pgm-ctr: " + std::to_string(static_cast<int>(kSaveClose)) +
                " file too large \xFA Esc: retry \xFA Ctrl+\\: leave unsaved");
  EXPECT_EQ(rig.dataFile(), file);
  EXPECT_EQ(rig.listing(), "quorvane.ini") << "the cut-off new file is gone";
  rig.keys("\x1b");
  rig.run();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_TRUE(rig.dataFile().starts_with("40\r\n\"changed\"\r\n")) << rig.dataFile().substr(0, 40);
}

TEST(StoreSave, ShortWriteIsDiskFull) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  rig.keys("changed\r");
  rig.run();
  rig.faulty.reset();
  rig.faulty.shortenWrite(1);
  rig.keys("\x1b");
  rig.run();
  EXPECT_FALSE(rig.ended);
  EXPECT_TRUE(rig.trimmedRow(25).starts_with(
      "Error 61 at pgm-ctr: " + std::to_string(static_cast<int>(kSaveClose)) + " "))
      << rig.trimmedRow(25);
  EXPECT_EQ(rig.dataFile(), kDefaultFile);
}

TEST(StoreSignals, TerminateSavesOnceTheNotesAreRead) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  rig.keys("typed but not ended");
  rig.backend.addTerminate();
  rig.run();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), "8\r\n\"typed but not ended\"\r\n" + emptyNotes(7));
}

TEST(StoreSignals, TerminateBeforeTheNotesAreReadTouchesNothing) {
  testing::TempDir dir;
  PosixFileSystem posix;
  HeadlessBackend backend;
  backend.arrive(terminateInput(SIGTERM));
  Session session(backend, posix);
  EXPECT_EQ(session.run(), 128 + SIGTERM);
  EXPECT_FALSE(TempDir::exists("quorvane.ini"));
  EXPECT_EQ(backend.restores(), 1);
}

TEST(StoreSignals, TerminateWhileASaveKeepsFailingEndsWithTheReport) {
  PadRig rig;
  TempDir::write("quorvane.ini", kDefaultFile);
  rig.run();
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kLock, 1, EIO);
  rig.backend.addTerminate();
  rig.run();
  EXPECT_TRUE(rig.ended);
  EXPECT_EQ(rig.status, 1);
  EXPECT_EQ(rig.session->frame().fatalReport().substr(0, 8), "Error 72");
  EXPECT_EQ(rig.session->fatalErrorLine(), "cannot lock quorvane.ini: Input/output error (" +
                                               rig.session->frame().fatalReport() + ")");
  EXPECT_EQ(rig.dataFile(), kDefaultFile);
}

// Where the data file's pwrites went, how many bytes they held, and how many its preads
// took.
class DataFileCalls : public FaultyFileSystem {
 public:
  explicit DataFileCalls(testing::MemoryFileSystem& memory)
      : FaultyFileSystem(memory), memory_(memory) {}
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (isDataFile(fd)) {
      lowest = std::min(lowest, offset);
      written += size;
    }
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  SysResult pread(int fd, void* data, std::size_t size, off_t offset) override {
    const SysResult got = FaultyFileSystem::pread(fd, data, size, offset);
    if (!got.failed() && isDataFile(fd)) read += static_cast<std::size_t>(got.value);
    return got;
  }
  off_t lowest = std::numeric_limits<off_t>::max();
  std::size_t written = 0;
  std::size_t read = 0;

 private:
  bool isDataFile(int fd) {
    struct stat info {};
    struct stat file {};
    return !fstat(fd, info).failed() &&
           !memory_.statAt(kWorkingDirectory, "quorvane.ini", file).failed() &&
           info.st_ino == file.st_ino;
  }
  testing::MemoryFileSystem& memory_;
};

// The Esc that saves a file in place (it has a second name) after a note far into it was
// typed over writes that note's page and no other. Where the file is in the pad's own
// form and the look finds it as read, the notes' lengths say where that page is: the
// file is read only by the look and for the journal's old bytes; otherwise the save
// compares its bytes with the file's as it makes them, a second read.
TEST(StoreSave, AnEscInPlaceWritesOnlyThePageOfTheNoteTyped) {
  struct Case {
    const char* what;
    std::string after;  // after the last note's record
    bool readTwice;
  };
  const Case cases[] = {
      {"in the pad's own form", "", false},
      {"with a blank line after the notes", "\r\n", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    for (int i = 1; i <= 400; ++i) notes.push_back("n" + std::to_string(i) + std::string(60, '.'));
    const auto fileOf = [](const std::vector<std::string>& these) {
      std::string out = std::to_string(these.size()) + "\r\n";
      for (const std::string& note : these) out += "\"" + note + "\"\r\n";
      return out;
    };
    const std::string old = fileOf(notes) + c.after;
    PadRig rig(testing::Storage::kMemory);
    rig.write("quorvane.ini", old);
    ASSERT_FALSE(linkPath(rig.memory, "quorvane.ini", "other.ini").failed());
    DataFileCalls counted(rig.memory);
    rig.fileSystem = &counted;
    rig.run();
    counted.read = 0;
    for (int i = 1; i < 300; ++i) rig.key(kScanRight);
    notes[299] = "n300" + std::string(60, '!');
    rig.keys(notes[299] + "\r\x1b");
    rig.run();
    ASSERT_TRUE(rig.ended) << c.what;
    const std::string saved = fileOf(notes);
    EXPECT_EQ(rig.read("quorvane.ini"), saved) << c.what;
    EXPECT_EQ(rig.read("other.ini"), saved) << c.what << ": rewritten in place";
    const auto note = static_cast<off_t>(saved.find(notes[299]));
    constexpr std::size_t kPage = 4096;
    EXPECT_EQ(counted.lowest, note / static_cast<off_t>(kPage) * static_cast<off_t>(kPage))
        << c.what;
    // The page of the note, and where the blank line goes, the last page.
    EXPECT_LE(counted.written, (c.readTwice ? 3 : 2) * kPage)
        << c.what << ": pages past the note were written again";
    // The look reads the file whole; the journal, the old bytes of the pages written.
    if (c.readTwice) {
      EXPECT_GT(counted.read, 2 * old.size()) << c.what;
    } else {
      EXPECT_LE(counted.read, old.size() + 2 * kPage) << c.what;
    }
  }
}

}  // namespace
}  // namespace qv
