// Two pads, one file: the save merges note by note with what another pad saved since
// this one read the file, under a lock every pad takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/key.h"
#include "program/listing.h"
#include "program/pad_rig.h"
#include "store/data_file.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/path_calls.h"
#include "values/text.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Storage;
using testing::TempDir;

std::string fileOf(const std::vector<std::string>& notes, const std::string& count = "") {
  std::string out = (count.empty() ? std::to_string(notes.size()) : count) + "\r\n";
  for (const std::string& note : notes) out += "\"" + note + "\"\r\n";
  return out;
}

// Goes to page `page` from page 1 and types `text` there; "" deletes the note.
void edit(HeadlessBackend& backend, int page, const std::string& text) {
  for (int i = 1; i < page; ++i) backend.addKey(scanKey(kScanRight));
  if (text.empty()) {
    backend.addKey(scanKey(kScanDelete));
  } else {
    backend.addCharacters(text + "\r");
  }
  for (int i = 1; i < page; ++i) backend.addKey(scanKey(kScanLeft));
}

// Another pad's save: a new file renamed into place, or the bytes rewritten in place.
void saveElsewhere(PadRig& rig, const std::optional<std::string>& bytes, bool inPlace) {
  if (!bytes) {
    unlinkPath(rig.memory, "quorvane.ini");
  } else if (inPlace) {
    rig.memory.writeFile("quorvane.ini", *bytes);
  } else {
    rig.memory.writeFile("other.tmp", *bytes);
    renamePath(rig.memory, "other.tmp", "quorvane.ini");
  }
}

// The notes a start would read from the file `name` of `fs`: the count, then its notes.
std::pair<Number, std::vector<std::string>> notesIn(FileSystem& fs,
                                                    const std::string& name = "quorvane.ini") {
  Channels channels(fs);
  channels.openTextFile(Text(name), 1, FileMode::kInput, 128);
  const Number count = toNumber(channels.readNumberRecord(1));
  std::vector<std::string> notes;
  for (Number i = 1; i <= noteTop(count); i = i + 1) notes.push_back(channels.readTextBytes(1));
  channels.closeAll();
  return {count, notes};
}

std::string replaced(std::string text, const std::string& name) {
  const std::size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

const std::string kBoth = "; this pad's notes were saved and the other version is in {}";
const std::string kChanged = "quorvane.ini changed since this pad read it";
const std::string kDroppedNotice =
    "quorvane.ini held text that is not among its notes (past the count, after an end-of-file "
    "mark, or a double quote); the file as it was is in {}";

// Pages merge one by one, the page number a note's identity, and counts merge like notes:
// the count saved is the file's, or the highest page this pad stored a note on. Where both
// sides cannot be kept, the file found goes to a version of its own; the file's form (line
// ends, a byte-order mark, blanks, quotes) is no change at all; and a pad with nothing the
// file lacks writes nothing.
TEST(StoreMerge, EachNoteIsMergedAgainstTheFileAsRead) {
  const std::vector<std::string> base = {"one", "two", "three"};
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> ours;  // pages this pad changes
    std::optional<std::string> theirs;              // the file found at Esc; none: removed
    bool inPlace;
    std::string saved;
    std::string kept;     // "conflict" or "dropped": a version of that kind holds their file
    std::string notice;   // "{}" stands for the version's name
    bool written = true;  // false: the file found is left as it is
  } cases[] = {
      {"nobody changed a note, the file was saved again",
       {},
       fileOf(base),
       false,
       fileOf(base),
       "",
       "",
       false},
      {"only theirs changed",
       {},
       fileOf({"one", "TWO", "three"}),
       false,
       fileOf({"one", "TWO", "three"}),
       "",
       "",
       false},
      {"only ours changed",
       {{2, "ours"}},
       fileOf(base),
       false,
       fileOf({"one", "ours", "three"}),
       "",
       ""},
      {"each changed another note",
       {{1, "ours"}},
       fileOf({"one", "two", "THREE"}),
       false,
       fileOf({"ours", "two", "THREE"}),
       "",
       ""},
      {"both changed it alike",
       {{2, "same"}},
       fileOf({"one", "same", "three"}),
       false,
       fileOf({"one", "same", "three"}),
       "",
       "",
       false},
      {"both changed it differently",
       {{2, "ours"}},
       fileOf({"one", "theirs", "three"}),
       false,
       fileOf({"one", "ours", "three"}),
       "conflict",
       kChanged + ", on page 2 that this pad changed too" + kBoth},
      {"we deleted it, they changed it",
       {{2, ""}},
       fileOf({"one", "theirs", "three"}),
       false,
       fileOf({"one", "", "three"}),
       "conflict",
       kChanged + ", on page 2 that this pad changed too" + kBoth},
      {"we changed it and changed it back",
       {{2, "x"}, {2, "two"}},
       fileOf({"one", "TWO", "three"}),
       false,
       fileOf({"one", "TWO", "three"}),
       "",
       "",
       false},
      {"two pages in conflict, one merged",
       {{1, "a"}, {3, "c"}},
       fileOf({"A", "TWO", "C"}),
       false,
       fileOf({"a", "TWO", "c"}),
       "conflict",
       kChanged + ", on pages 1, 3 that this pad changed too" + kBoth},
      {"rewritten in place, same size",
       {{1, "ours"}},
       fileOf({"one", "owt", "three"}),
       true,
       fileOf({"ours", "owt", "three"}),
       "",
       ""},
      // Counts.
      {"they added a note, we changed another",
       {{2, "ours"}},
       fileOf({"one", "two", "three", "four"}),
       false,
       fileOf({"one", "ours", "three", "four"}),
       "",
       ""},
      {"they added notes, we changed nothing",
       {},
       fileOf({"one", "two", "three", "4", "5"}),
       false,
       fileOf({"one", "two", "three", "4", "5"}),
       "",
       "",
       false},
      {"they dropped the last note, we changed another",
       {{1, "ours"}},
       fileOf({"one", "two"}),
       false,
       fileOf({"ours", "two"}),
       "",
       ""},
      {"they dropped the last note, which we changed",
       {{3, "ours"}},
       fileOf({"one", "two"}),
       false,
       fileOf({"one", "two", "ours"}),
       "conflict",
       kChanged + ", on page 3 that this pad changed too" + kBoth},
      {"they dropped the last note, which we deleted",
       {{3, ""}},
       fileOf({"one", "two"}),
       false,
       fileOf({"one", "two"}),
       "",
       "",
       false},
      {"they dropped two notes, we stored the last",
       {{3, "ours"}},
       fileOf({"one"}),
       false,
       fileOf({"one", "", "ours"}),
       "conflict",
       kChanged + ", on page 3 that this pad changed too" + kBoth},
      {"a note inserted by hand shifts the pages after it",
       {{3, "ours"}},
       fileOf({"one", "NEW", "two", "three"}),
       false,
       fileOf({"one", "NEW", "ours", "three"}),
       "conflict",
       kChanged + ", on page 3 that this pad changed too" + kBoth},
      {"a note inserted by hand, nothing changed here",
       {},
       "4\none\nNEW\ntwo\nthree\n",
       false,
       "4\none\nNEW\ntwo\nthree\n",
       "",
       "",
       false},
      {"a count that is not whole on disk",
       {{2, "ours"}},
       "2.5\r\n\"one\"\r\n\"two\"\r\n",
       false,
       "2.5\r\n\"one\"\r\n\"ours\"\r\n",
       "",
       ""},
      {"they left no usable count, and no text",
       {{2, "ours"}},
       std::string("\r\n"),
       false,
       fileOf({"one", "ours", "three"}),
       "",
       ""},
      {"they left no usable count, with text",
       {{2, "ours"}},
       std::string("many\r\n\"theirs\"\r\n"),
       false,
       fileOf({"one", "ours", "three"}),
       "conflict",
       kChanged + " and has no usable count" + kBoth},
      {"they left no usable count, we changed nothing",
       {},
       std::string("many\r\n\"theirs\"\r\n"),
       false,
       "many\r\n\"theirs\"\r\n",
       "",
       "",
       false},
      {"they removed the file",
       {{2, "ours"}},
       std::nullopt,
       false,
       fileOf({"one", "ours", "three"}),
       "",
       ""},
      // Form, not content.
      {"LF line ends, we changed nothing",
       {},
       "3\n\"one\"\n\"two\"\n\"three\"\n",
       false,
       "3\n\"one\"\n\"two\"\n\"three\"\n",
       "",
       "",
       false},
      {"LF line ends, we changed a note",
       {{2, "ours"}},
       "3\n\"one\"\n\"two\"\n\"three\"\n",
       false,
       fileOf({"one", "ours", "three"}),
       "",
       ""},
      {"CR LF records with a stray LF, we changed a note",
       {{1, "ours"}},
       "3\r\none\r\ntw\no\r\n\"three\"\r\n",
       false,
       fileOf({"ours", "two", "three"}),
       "",
       ""},
      {"a byte-order mark, blanks and no quotes",
       {{2, "ours"}},
       "\xEF\xBB\xBF 3 \r\none\r\n  two\r\n\"three\"\r\n",
       false,
       fileOf({"one", "ours", "three"}),
       "",
       ""},
      {"a byte-order mark, they changed a note",
       {{1, "ours"}},
       "\xEF\xBB\xBF"
       "3\r\n\"one\"\r\n\"two\"\r\n\"THREE\"\r\n",
       false,
       fileOf({"ours", "two", "THREE"}),
       "",
       ""},
      // Text a save of their notes would drop.
      {"a note past their count, we changed a note",
       {{2, "ours"}},
       "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n\"extra\"\r\n",
       false,
       fileOf({"one", "ours", "three"}),
       "dropped",
       kDroppedNotice},
      {"a note past their count, we changed nothing",
       {},
       "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n\"extra\"\r\n",
       false,
       "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n\"extra\"\r\n",
       "",
       "",
       false},
      {"text after their mark, and a conflict",
       {{2, "ours"}},
       "3\r\n\"one\"\r\n\"TWO\"\r\n\"three\"\r\n\x1a\"after\"",
       false,
       fileOf({"one", "ours", "three"}),
       "conflict",
       kChanged + ", on page 2 that this pad changed too" + kBoth},
  };
  for (const auto& c : cases) {
    PadRig rig(Storage::kMemory);
    rig.write("quorvane.ini", fileOf(base));
    for (const auto& [page, text] : c.ours) edit(rig.backend, page, text);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    saveElsewhere(rig, c.theirs, c.inPlace);
    rig.faulty.reset();
    rig.keys("\x1b");
    rig.run();
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_EQ(rig.dataFile(), c.saved) << c.name;
    // Left as it is: nothing renamed over it, nothing written into it (the one positioned
    // write is the lock's own, saying who holds it).
    EXPECT_EQ(rig.faulty.callsOf(FsCall::kRename) + rig.faulty.callsOf(FsCall::kPwrite) == 1,
              !c.written)
        << c.name;
    // The pages hold what was saved, the page counter its count (a file left without a
    // usable count has neither).
    const auto [count, notes] = notesIn(rig.memory);
    if (usableCount(count)) {
      EXPECT_EQ(rig.session->pad().noteCount, count) << c.name;
      EXPECT_EQ(rig.session->pad().notes.upperBound(), static_cast<int>(notes.size())) << c.name;
      for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(rig.note(static_cast<float>(i + 1)), notes[i]) << c.name << ", page " << i + 1;
      }
    }
    std::string name;
    for (const char* why : {"conflict", "dropped", "backup"}) {
      const std::vector<std::string> kept = rig.kept(why);
      if (why != c.kept) {
        EXPECT_TRUE(kept.empty()) << c.name << ": " << rig.listing();
        continue;
      }
      ASSERT_EQ(kept.size(), 1u) << c.name << ": " << rig.listing();
      name = kept[0];
      EXPECT_EQ(rig.read(name), c.theirs) << c.name;
    }
    EXPECT_FALSE(rig.exists("quorvane.bak")) << c.name;
    EXPECT_EQ(rig.session->notices(), c.notice.empty()
                                          ? std::vector<std::string>{}
                                          : std::vector<std::string>{replaced(c.notice, name)})
        << c.name;
    EXPECT_EQ(rig.listing(), name.empty() ? "quorvane.ini" : "quorvane.ini " + name) << c.name;
  }
}

// A merge near the limit of live texts: where both sides together would be more non-empty
// notes than a pad may hold, a file no pad could read again, this pad's notes are saved and
// the other's file goes to a version whole; where they fit, every note of both is saved.
TEST(StoreMerge, NotesThatWouldPassTheLimitTogetherAreKeptAside) {
  // Page 1 and the last page empty, every other one filled: this pad fills the last.
  const long count = kMaxLiveTexts + 1;
  std::vector<std::string> base(static_cast<std::size_t>(count), "n");
  base.front() = "";
  base.back() = "";
  std::vector<std::string> ours = base;
  ours.back() = "mine";
  const struct {
    const char* name;
    std::vector<std::pair<long, std::string>> theirs;  // pages the other pad changed
    bool merged;
  } cases[] = {
      {"they filled page 1 and changed page 2", {{1, "theirs"}, {2, "N"}}, false},
      {"they filled page 1 and emptied the one before the last",
       {{1, "theirs"}, {count - 1, ""}},
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> theirs = base;
    std::vector<std::string> merged = ours;
    for (const auto& [page, text] : c.theirs) {
      theirs[static_cast<std::size_t>(page - 1)] = text;
      merged[static_cast<std::size_t>(page - 1)] = text;
    }
    PadRig rig(Storage::kMemory);
    rig.write("quorvane.ini", fileOf(base));
    rig.key(kScanLeft);
    rig.keys("mine\r");
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    ASSERT_EQ(rig.note(static_cast<float>(count)), "mine") << c.name;
    saveElsewhere(rig, fileOf(theirs), false);
    rig.keys("\x1b");
    rig.run();
    EXPECT_TRUE(rig.ended) << c.name << ": " << rig.trimmedRow(25);
    if (!rig.ended) continue;
    EXPECT_EQ(rig.status, 0) << c.name;
    // Compared whole, never printed: the files are large.
    EXPECT_TRUE(rig.dataFile() == fileOf(c.merged ? merged : ours)) << c.name;
    EXPECT_FALSE(rig.exists("quorvane.bak")) << c.name;
    const std::vector<std::string> kept = rig.kept("conflict");
    if (c.merged) {
      EXPECT_TRUE(kept.empty()) << c.name;
    } else {
      ASSERT_EQ(kept.size(), 1u) << c.name;
      EXPECT_TRUE(rig.read(kept[0]) == fileOf(theirs)) << c.name;
    }
  }
}

// Kept aside, the other pad's file is what this pad last read, and every note of this
// pad's that differs from it counts as changed: a save tried again after a third save
// takes only what that one changed.
TEST(StoreMerge, AfterNotesWereKeptAsideASaveTriedAgainKeepsThisPadsNotes) {
  const long count = kMaxLiveTexts + 1;
  std::vector<std::string> base(static_cast<std::size_t>(count), "n");
  base.front() = "";
  base.back() = "";
  std::vector<std::string> theirs = base;
  theirs[0] = "theirs";
  theirs[1] = "N";
  std::vector<std::string> third = theirs;
  third[2] = "third";
  std::vector<std::string> saved = base;
  saved.back() = "mine";
  saved[2] = "third";

  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf(base));
  rig.key(kScanLeft);
  rig.keys("mine\r");
  rig.run();
  saveElsewhere(rig, fileOf(theirs), false);
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kRename, 1, EIO);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25).substr(0, 23),
            "Error 72 at pgm-ctr: " + std::to_string(static_cast<int>(kSaveClose)));
  EXPECT_EQ(rig.note(1), "");
  saveElsewhere(rig, fileOf(third), false);
  rig.keys("\x1b");
  rig.run();
  ASSERT_TRUE(rig.ended) << rig.trimmedRow(25);
  EXPECT_EQ(rig.status, 0);
  // Compared whole, never printed: the files are large.
  EXPECT_TRUE(rig.dataFile() == fileOf(saved));
  const std::vector<std::string> kept = rig.kept("conflict");
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(rig.read(kept[0]) == fileOf(theirs));
}

// A save that fails after the merge goes back to the keys with the merged notes; the
// next Esc merges only what changed since.
TEST(StoreMerge, ASaveTriedAgainMergesAgainstWhatItLastFound) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf({"one", "two", "three"}));
  edit(rig.backend, 1, "ours");
  rig.run();
  saveElsewhere(rig, fileOf({"one", "TWO", "three"}), false);
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kRename, 1, EIO);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25).substr(0, 8), "Error 72");
  EXPECT_EQ(rig.note(2), "TWO");
  saveElsewhere(rig, fileOf({"one", "TWO", "THREE"}), false);
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"ours", "TWO", "THREE"}));
  EXPECT_FALSE(rig.exists("quorvane.bak"));
}

// A save that fails after a merge that brought a note and a conflict goes back to the
// keys with the pages the merge made; the next page drawn says where the other side went,
// and the save that then goes through keeps it there, once.
TEST(StoreMerge, AFailedSaveAfterAMergeShowsItsPagesAndWhereTheOtherVersionWent) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf({"one", "two", "three"}));
  edit(rig.backend, 1, "ours");
  rig.run();
  const std::string theirs = fileOf({"ONE", "two", "three", "four"});
  saveElsewhere(rig, theirs, false);
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kRename, 1, EIO);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25).substr(0, 8), "Error 72");
  EXPECT_EQ(rig.dataFile(), theirs);
  const std::vector<std::string> kept = rig.kept("conflict");
  ASSERT_EQ(kept.size(), 1u) << rig.listing();
  EXPECT_EQ(rig.read(kept[0]), theirs);
  rig.key(kScanLeft);  // from page 1 to the last
  rig.run();
  EXPECT_EQ(rig.row(22, 64, 15), "page  4  of  4 ");
  EXPECT_EQ(rig.trimmedRow(1), "four");
  // The failed save's report holds row 25 until a save goes through; the version's
  // words wait behind it, and standard error names it.
  EXPECT_EQ(rig.trimmedRow(25).substr(0, 8), "Error 72");
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"ours", "two", "three", "four"}));
  EXPECT_EQ(rig.kept("conflict"), kept);
  EXPECT_EQ(rig.session->notices(),
            std::vector<std::string>{kChanged + ", on page 1 that this pad changed too" +
                                     replaced(kBoth, kept[0])});
}

// Left with Ctrl+Break after a save that failed once it had kept a version: standard
// error still says where that version is.
TEST(StoreMerge, ARunLeftUnsavedStillSaysWhereItsVersionIs) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf({"one", "two"}));
  edit(rig.backend, 2, "ours");
  rig.run();
  const std::string theirs = fileOf({"one", "theirs"});
  saveElsewhere(rig, theirs, false);
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kRename, 1, EIO);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  rig.backend.addBreak();
  rig.keys("x");
  rig.run();
  ASSERT_TRUE(rig.ended);
  EXPECT_EQ(rig.dataFile(), theirs);
  const std::vector<std::string> kept = rig.kept("conflict");
  ASSERT_EQ(kept.size(), 1u) << rig.listing();
  EXPECT_EQ(rig.read(kept[0]), theirs);
  EXPECT_EQ(rig.session->notices(),
            (std::vector<std::string>{
                "1 note stored on page 2 was left unsaved: quorvane.ini keeps the notes it had",
                "the other version of quorvane.ini is in " + kept[0]}));
}

// A save whose version of the file as read could not be kept writes nothing; once the
// file is replaced meanwhile, that version is no longer owed (nothing of this pad's went
// over it), and the merge with the new file is what is saved.
TEST(StoreMerge, AVersionOwedOfAFileNoLongerThereIsNotWaitedFor) {
  PadRig rig(Storage::kMemory);
  const std::string handEdited = "2\r\n\"one\"\r\n\"two\"\r\n\"past the count\"\r\n";
  rig.write("quorvane.ini", handEdited);
  edit(rig.backend, 1, "ours");
  rig.run();
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kLink, 1, EIO);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.dataFile(), handEdited);
  EXPECT_EQ(rig.listing(), "quorvane.ini");
  saveElsewhere(rig, fileOf({"one", "TWO"}), false);
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"ours", "TWO"}));
  EXPECT_EQ(rig.listing(), "quorvane.ini");
  EXPECT_TRUE(rig.session->notices().empty());
}

// Another pad's file with more non-empty notes than a pad may hold: merged, it would be
// a file no pad could read again. This pad's notes are saved, the other's file is kept
// whole as a version, and the merge never meets the live-text limit on the way.
TEST(StoreMerge, AMergeNeverMeetsTheLiveTextLimit) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf({"one", "two"}));
  edit(rig.backend, 1, "ours");
  rig.run();
  std::vector<std::string> many(static_cast<std::size_t>(kMaxLiveTexts) + 100, "n");
  many[0] = "one";
  many[1] = "two";
  const std::string theirs = fileOf(many);
  saveElsewhere(rig, theirs, false);
  rig.faulty.reset();
  rig.faulty.failCallOf(FsCall::kRename, 1, EIO);
  rig.keys("\x1b");
  rig.run();
  ASSERT_FALSE(rig.ended);
  EXPECT_EQ(rig.trimmedRow(25).substr(0, 8), "Error 72");
  EXPECT_TRUE(rig.dataFile() == theirs);
  EXPECT_EQ(rig.session->pad().noteCount, 2);
  EXPECT_EQ(rig.note(1), "ours");
  // The save tried again keeps this pad's notes; the other file is in its version.
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"ours", "two"}));
  const std::vector<std::string> kept = rig.kept("conflict");
  ASSERT_EQ(kept.size(), 1u) << rig.listing();
  EXPECT_TRUE(rig.read(kept[0]) == theirs);
}

// A whole pad of its own over a file system other pads share.
struct SharedPad {
  explicit SharedPad(FileSystem& files) : session(backend, files) {}
  HeadlessBackend backend;
  Session session;
  bool started = false;
  int status = -1;

  // Runs until the pad waits for a key (true) or ends.
  bool run() {
    try {
      status = started ? session.proceed() : session.run();
      started = true;
      return false;
    } catch (const ScriptExhausted&) {
      started = true;
      return true;
    }
  }
};

// Three pads read one file, each changes page 1 and one page of its own, and they save
// in turn: the second and the third each find a conflict on page 1 and keep the file
// they found in a version of its own, the third's beside the second's, not over it.
// Every note of all three is then in the data file or in a version.
TEST(StoreMerge, ThreePadsInConflictInTurnLoseNoNote) {
  testing::MemoryFileSystem files;
  files.writeFile("quorvane.ini", fileOf({"one", "two", "three"}));
  SharedPad a(files), b(files), c(files);
  edit(a.backend, 1, "from A");
  edit(b.backend, 1, "from B");
  edit(b.backend, 2, "two from B");
  edit(c.backend, 1, "from C");
  edit(c.backend, 3, "three from C");
  for (SharedPad* pad : {&a, &b, &c}) ASSERT_TRUE(pad->run());

  std::vector<std::string> found;  // the file each save found, in turn
  std::vector<std::vector<std::string>> notices;
  for (SharedPad* pad : {&a, &b, &c}) {
    found.push_back(files.readFile("quorvane.ini").value_or(""));
    pad->backend.addCharacters("\x1b");
    ASSERT_FALSE(pad->run());
    EXPECT_EQ(pad->status, 0);
    notices.push_back(pad->session.notices());
  }
  EXPECT_EQ(files.readFile("quorvane.ini"), fileOf({"from C", "two from B", "three from C"}));
  std::vector<std::string> versions;
  for (const std::string& name : files.names()) {
    if (PadRig::isKeptName(name, "conflict")) versions.push_back(name);
  }
  ASSERT_EQ(versions.size(), 2u);
  // B's save kept what A saved; C's kept what B saved, under the next name.
  EXPECT_EQ(files.readFile(versions[0]), fileOf({"from A", "two", "three"}));
  EXPECT_EQ(files.readFile(versions[1]), fileOf({"from B", "two from B", "three"}));
  EXPECT_EQ(versions[1], versions[0] + ".2");
  EXPECT_TRUE(notices[0].empty());
  EXPECT_EQ(notices[1],
            std::vector<std::string>{kChanged + ", on page 1 that this pad changed too" +
                                     replaced(kBoth, versions[0])});
  EXPECT_EQ(notices[2],
            std::vector<std::string>{kChanged + ", on page 1 that this pad changed too" +
                                     replaced(kBoth, versions[1])});
  // Read back as a start reads them: every note any of the three stored is somewhere.
  std::vector<std::string> everywhere;
  for (const std::string& name : {std::string("quorvane.ini"), versions[0], versions[1]}) {
    for (const std::string& note : notesIn(files, name).second) everywhere.push_back(note);
  }
  for (const char* note : {"from A", "from B", "from C", "two from B", "three from C"}) {
    EXPECT_NE(std::find(everywhere.begin(), everywhere.end(), note), everywhere.end()) << note;
  }
  EXPECT_FALSE(files.exists("quorvane.bak"));
}

// What a version's name says of when: the local time, as kept_file.h gives it.
std::string stampOf(time_t when) {
  struct tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Names planted in advance at the names a version would take (another user's file, a
// link to a file of theirs) only make the pad take the next; nothing planted is followed
// or changed, and the version is no more open than the data file.
TEST(StoreMerge, APlantedVersionNameOnlyMakesThePadTakeTheNext) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf({"one", "two"}));
  edit(rig.backend, 2, "ours");
  rig.run();
  const std::string name = "quorvane.ini." + stampOf(rig.memory.now()) + ".conflict";
  rig.memory.writeFile(name, "another user's file");
  rig.memory.setOwner(name, 4321, 4321);
  rig.memory.writeFile("victim", "a file of theirs");
  rig.memory.makeLink("victim", name + ".2");
  const std::string theirs = fileOf({"one", "theirs"});
  saveElsewhere(rig, theirs, false);
  rig.memory.setMode("quorvane.ini", 0640);
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"one", "ours"}));
  EXPECT_EQ(rig.read(name), "another user's file");
  EXPECT_EQ(rig.read("victim"), "a file of theirs");
  EXPECT_EQ(rig.kept("conflict"), (std::vector<std::string>{name, name + ".2", name + ".3"}));
  EXPECT_EQ(rig.read(name + ".3"), theirs);
  struct stat info {};
  ASSERT_FALSE(lstatPath(rig.memory, name + ".3", info).failed());
  EXPECT_EQ(info.st_mode & 0777 & ~0640u, 0u);
  EXPECT_EQ(rig.session->notices(),
            std::vector<std::string>{kChanged + ", on page 2 that this pad changed too" +
                                     replaced(kBoth, name + ".3")});
}

// Nothing changed on disk: the file is looked at once and not read again as another
// pad's.
TEST(StoreMerge, AnUnchangedFileIsNotReadAgain) {
  PadRig rig(Storage::kMemory);
  rig.write("quorvane.ini", fileOf({"one", "two"}));
  edit(rig.backend, 1, "ours");
  rig.run();
  rig.faulty.reset();
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"ours", "two"}));
  // The one lock, on the lock file; the private file the new bytes go to needs none.
  EXPECT_EQ(rig.faulty.callsOf(FsCall::kLock), 1);
  // The look reads the file once, in one block and the read that finds its end; the
  // notes are not read again. The third read is the lock's look at who holds it.
  EXPECT_EQ(rig.faulty.callsOf(FsCall::kPread), 3);
}

// Counts the bytes read from one file, whichever name or descriptor they come through.
class CountsReadsOf : public FaultyFileSystem {
 public:
  explicit CountsReadsOf(MemoryFileSystem& memory) : FaultyFileSystem(memory), memory_(memory) {}
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    const SysResult got = FaultyFileSystem::pread(fd, buffer, size, offset);
    struct stat info {};
    if (!got.failed() && !memory_.fstat(fd, info).failed() && info.st_ino == inode) {
      bytes += got.value;
    }
    return got;
  }
  ino_t inode = 0;
  long long bytes = 0;

 private:
  MemoryFileSystem& memory_;
};

// A merged save takes the file it found once: the look, the notes merged with and the
// version kept are the same bytes, read under the same hold of the lock.
TEST(StoreMerge, AChangedFileIsReadOnceByTheSaveThatMergesWithIt) {
  const struct {
    const char* name;
    std::string theirs;
    bool inPlace;  // written over the file read, its identity kept
    std::string saved;
    std::string kept;  // the kind of version kept of their file, if any
  } cases[] = {
      {"another page changed, in place, the size the same", fileOf({"one", "TWO"}), true,
       fileOf({"ours", "TWO"}), ""},
      {"another page changed, the size another", fileOf({"one", "two, longer"}), false,
       fileOf({"ours", "two, longer"}), ""},
      {"the same page changed, in place", fileOf({"ONE", "two"}), true, fileOf({"ours", "two"}),
       "conflict"},
      {"text past the count", fileOf({"one", "TWO", "past"}, "2"), false, fileOf({"ours", "TWO"}),
       "dropped"},
      {"no usable count", "none\r\n\"one\"\r\n", false, fileOf({"ours", "two"}), "conflict"},
  };
  for (const auto& c : cases) {
    PadRig rig(Storage::kMemory);
    CountsReadsOf counting(rig.memory);
    rig.fileSystem = &counting;
    rig.write("quorvane.ini", fileOf({"one", "two"}));
    edit(rig.backend, 1, "ours");
    rig.run();
    saveElsewhere(rig, c.theirs, c.inPlace);
    struct stat info {};
    ASSERT_FALSE(rig.memory.statAt(kWorkingDirectory, "quorvane.ini", info).failed()) << c.name;
    counting.inode = info.st_ino;
    rig.keys("\x1b");
    rig.run();
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_EQ(rig.dataFile(), c.saved) << c.name;
    EXPECT_EQ(counting.bytes, static_cast<long long>(c.theirs.size())) << c.name;
    if (!c.kept.empty()) {
      const std::vector<std::string> kept = rig.kept(c.kept);
      ASSERT_EQ(kept.size(), 1u) << c.name;
      EXPECT_EQ(rig.read(kept[0]), c.theirs) << c.name;
    }
  }
}

TEST(StoreMerge, ASaveWaitsForTheLockAFewSecondsThenFails) {
  PadRig rig;
  const std::string before = fileOf({"one", "two"});
  TempDir::write("quorvane.ini", before);
  edit(rig.backend, 1, "ours");
  rig.run();
  // Another pad's save holds the lock: its own open of the lock file, locked.
  const int held = ::open(".quorvane.ini.lock", O_RDWR);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
  const auto started = std::chrono::steady_clock::now();
  rig.keys("\x1b");
  rig.run();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(rig.ended);
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(rig.trimmedRow(25),
            "Error 70 at pgm-ctr: " + std::to_string(static_cast<int>(kSaveLock)) +
                " held by another pad \xFA Esc: retry \xFA Ctrl+\\: leave unsaved");
  EXPECT_EQ(rig.dataFile(), before);
  ::close(held);
  rig.keys("\x1b");
  rig.run();
  EXPECT_EQ(rig.status, 0);
  EXPECT_EQ(rig.dataFile(), fileOf({"ours", "two"}));
  EXPECT_EQ(rig.listing(), "quorvane.ini");  // the lock leaves nothing behind
}

// Eight processes, each a whole pad over the real file system in one directory, each
// changing its own page, press Esc at the same instant.
TEST(StoreMerge, EightPadsSavingAtOnceKeepEveryNote) {
  constexpr int kPads = 8;
  TempDir dir;
  TempDir::write("quorvane.ini", fileOf(std::vector<std::string>(kPads)));
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int page = 1; page <= kPads; ++page) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int status = 1;
      {
        HeadlessBackend backend;
        PosixFileSystem posix;
        Session session(backend, posix);
        edit(backend, page, "note of pad " + std::to_string(page));
        try {
          session.run();
        } catch (const ScriptExhausted&) {
          char byte = 'r';
          if (::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 0) {
            backend.addCharacters("\x1b");
            if (session.proceed() == 0 && session.notices().empty()) status = 0;
          }
        }
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  ::close(ready[1]);
  ::close(go[0]);
  for (int i = 0; i < kPads; ++i) {
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "a pad did not start";
  }
  ::close(go[1]);  // every pad's read returns at once: Esc
  for (const pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pad " << child;
  }
  ::close(ready[0]);
  std::vector<std::string> notes;
  for (int page = 1; page <= kPads; ++page) notes.push_back("note of pad " + std::to_string(page));
  EXPECT_EQ(TempDir::read("quorvane.ini"), fileOf(notes));
  EXPECT_EQ(dir.listing(), "quorvane.ini");
}

}  // namespace
}  // namespace qv
