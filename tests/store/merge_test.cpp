// Two pads, one file: the save merges note by note with what another pad saved since
// this one read the file, under a lock every pad takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console/key.h"
#include "program/listing.h"
#include "program/pad_rig.h"
#include "support/path_calls.h"
#include "values/text.h"

namespace qv {
namespace {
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

TEST(StoreMerge, EachNoteIsMergedAgainstTheFileAsRead) {
  const std::vector<std::string> base = {"one", "two", "three"};
  const char* const kBoth = "this pad's notes were saved and the other version is in quorvane.bak";
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> ours;  // pages this pad changes
    std::optional<std::string> theirs;              // the file another pad left; none: removed
    bool inPlace;
    std::string saved;
    bool keptAside;  // quorvane.bak holds the other pad's file
    std::string notice;
  } cases[] = {
      {"nobody changed a note, the file was saved again",
       {},
       fileOf(base),
       false,
       fileOf(base),
       false,
       ""},
      {"only theirs changed",
       {},
       fileOf({"one", "TWO", "three"}),
       false,
       fileOf({"one", "TWO", "three"}),
       false,
       ""},
      {"only ours changed",
       {{2, "ours"}},
       fileOf(base),
       false,
       fileOf({"one", "ours", "three"}),
       false,
       ""},
      {"each changed another note",
       {{1, "ours"}},
       fileOf({"one", "two", "THREE"}),
       false,
       fileOf({"ours", "two", "THREE"}),
       false,
       ""},
      {"both changed it alike",
       {{2, "same"}},
       fileOf({"one", "same", "three"}),
       false,
       fileOf({"one", "same", "three"}),
       false,
       ""},
      {"both changed it differently",
       {{2, "ours"}},
       fileOf({"one", "theirs", "three"}),
       false,
       fileOf({"one", "ours", "three"}),
       true,
       std::string("page 2 was changed by another pad too; ") + kBoth},
      {"we deleted it, they changed it",
       {{2, ""}},
       fileOf({"one", "theirs", "three"}),
       false,
       fileOf({"one", "", "three"}),
       true,
       std::string("page 2 was changed by another pad too; ") + kBoth},
      {"two pages in conflict, one merged",
       {{1, "a"}, {3, "c"}},
       fileOf({"A", "TWO", "C"}),
       false,
       fileOf({"a", "TWO", "c"}),
       true,
       std::string("pages 1, 3 were changed by another pad too; ") + kBoth},
      {"rewritten in place, same size",
       {{1, "ours"}},
       fileOf({"one", "owt", "three"}),
       true,
       fileOf({"ours", "owt", "three"}),
       false,
       ""},
      {"they changed the count",
       {{2, "ours"}},
       fileOf({"one", "two", "three", "four"}),
       false,
       fileOf({"one", "ours", "three"}),
       true,
       std::string("the number of notes in quorvane.ini was changed by another pad; ") + kBoth},
      {"they left no usable count",
       {{2, "ours"}},
       std::string("\r\n"),
       false,
       fileOf({"one", "ours", "three"}),
       true,
       std::string("the number of notes in quorvane.ini was changed by another pad; ") + kBoth},
      {"they removed the file",
       {{2, "ours"}},
       std::nullopt,
       false,
       fileOf({"one", "ours", "three"}),
       false,
       ""},
  };
  for (const auto& c : cases) {
    PadRig rig(Storage::kMemory);
    rig.write("quorvane.ini", fileOf(base));
    for (const auto& [page, text] : c.ours) edit(rig.backend, page, text);
    rig.run();
    ASSERT_FALSE(rig.ended) << c.name;
    saveElsewhere(rig, c.theirs, c.inPlace);
    rig.keys("\x1b");
    rig.run();
    EXPECT_EQ(rig.status, 0) << c.name;
    EXPECT_EQ(rig.dataFile(), c.saved) << c.name;
    if (c.keptAside) {
      EXPECT_EQ(rig.read("quorvane.bak"), c.theirs) << c.name;
    } else {
      EXPECT_FALSE(rig.exists("quorvane.bak")) << c.name;
    }
    const std::vector<std::string> notices = rig.session->notices();
    EXPECT_EQ(notices,
              c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice})
        << c.name;
    EXPECT_EQ(rig.listing(), c.keptAside ? "quorvane.bak quorvane.ini" : "quorvane.ini") << c.name;
  }
}

// A merge near the limit of live texts: the notes change only when all the other pad's
// changes fit beside this pad's, and then the notes it empties make room first; where
// they do not fit nothing is merged, and the save still goes through.
TEST(StoreMerge, NotesThatWouldPassTheLimitTogetherAreKeptAside) {
  // Page 1 and the last page empty, every other one filled: this pad fills the last.
  const long count = kMaxLiveTexts + 1;
  std::vector<std::string> base(static_cast<std::size_t>(count), "n");
  base.front() = "";
  base.back() = "";
  std::vector<std::string> ours = base;
  ours.back() = "mine";
  const char* const kTooMany =
      "the notes another pad saved in quorvane.ini and this pad's would be more than 30719 "
      "non-empty notes together; this pad's notes were saved and the other version is in "
      "quorvane.bak";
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
    if (c.merged) {
      EXPECT_FALSE(rig.exists("quorvane.bak")) << c.name;
      EXPECT_EQ(rig.session->notices(), std::vector<std::string>{}) << c.name;
    } else {
      EXPECT_TRUE(rig.read("quorvane.bak") == fileOf(theirs)) << c.name;
      EXPECT_EQ(rig.session->notices(), std::vector<std::string>{kTooMany}) << c.name;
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
  rig.faulty.failCallOf(FsCall::kRename, 2, EIO);  // the first is the backup's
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
  EXPECT_TRUE(rig.read("quorvane.bak") == fileOf(theirs));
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
  // notes are not read again.
  EXPECT_EQ(rig.faulty.callsOf(FsCall::kPread), 2);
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
