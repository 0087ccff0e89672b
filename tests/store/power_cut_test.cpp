// A power cut at any point of a start, an Enter or a save, and the next start after it:
// every state the disk may be left in (support/crash_states.h says which) is started on,
// read, and saved. The data file is always the old one or the new one, whole; every note
// whose Enter was done before the cut is on its page, or in a version the pad names; and
// the next start always reaches its pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "console/key.h"
#include "disk/note_history.h"
#include "program/pad_rig.h"
#include "support/crash_states.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/path_calls.h"

namespace qv {
namespace {
using testing::CrashRecorder;
using testing::CrashState;
using testing::MemoryFileSystem;
using testing::PadRig;
using testing::Restart;

// Far more statements than a start and a save need; a run that gets there loops.
constexpr long kStatementLimit = 2'000'000;
// The failures shown in full; the rest are counted.
constexpr int kFailuresShown = 3;

std::string fileOf(const std::vector<std::string>& notes) {
  std::string out = std::to_string(notes.size()) + "\r\n";
  for (const std::string& note : notes) out += "\"" + note + "\"\r\n";
  return out;
}

// The notes of a file in the form the pad writes, or none where it is not in that form.
std::optional<std::vector<std::string>> notesOf(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < file->size();) {
    const std::size_t end = file->find("\r\n", at);
    if (end == std::string::npos) return std::nullopt;
    lines.push_back(file->substr(at, end - at));
    at = end + 2;
  }
  if (lines.empty() || lines[0].empty() ||
      lines[0].find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(lines[0]) != lines.size() - 1) {
    return std::nullopt;
  }
  std::vector<std::string> notes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    notes.push_back(line.substr(1, line.size() - 2));
  }
  return notes;
}

const std::string kThree = fileOf({"one", "two", "three"});
const std::string kState = "/state/quorvane";
const std::string kHistory = kState + "/%quorvane.ini.history";

// Thirty-four notes of some 250 bytes: a file of three pages, every one of which a
// longer first note moves.
std::vector<std::string> largeNotes() {
  std::vector<std::string> notes;
  for (int i = 1; i <= 34; ++i)
    notes.push_back("n" + std::to_string(i) + " " + std::string(240, 'x'));
  return notes;
}

// What a cut may leave of a few calls, one file `/d/f` looked at: the model's rules.

// A file's bytes as the table writes them: small ones as they are, larger ones as the
// first byte of each page; "-" for no file.
std::string outcome(const std::optional<std::string>& file) {
  if (!file) return "-";
  if (file->size() <= 16) return *file;
  std::string pages;
  for (std::size_t at = 0; at < file->size(); at += testing::kPageSize)
    pages.push_back((*file)[at]);
  return pages + "/" + std::to_string(file->size());
}

int opened(FileSystem& fs, const std::string& path, int flags) {
  const SysResult result = openPath(fs, path, flags, 0644);
  if (result.failed()) throw std::runtime_error("cannot open " + path);
  return static_cast<int>(result.value);
}
void writeAll(FileSystem& fs, int fd, const std::string& bytes) {
  fs.write(fd, bytes.data(), bytes.size());
}
void syncPath(FileSystem& fs, const std::string& path) {
  const int fd = opened(fs, path, O_RDONLY);
  fs.fsync(fd);
  fs.close(fd);
}

TEST(PowerCutModel, WhatACutMayLeaveOfAFewCalls) {
  const std::string pageOfA(testing::kPageSize, 'a');
  const struct {
    const char* name;
    std::optional<std::string> before;  // /d/f, durable before the calls
    void (*calls)(FileSystem&);
    std::set<std::string> left;  // what a cut after the last call may leave at /d/f
  } cases[] = {
      {"a new file synced, its directory not",
       std::nullopt,
       [](FileSystem& fs) {
         const int fd = opened(fs, "/d/f", O_WRONLY | O_CREAT | O_EXCL);
         writeAll(fs, fd, "new");
         fs.fsync(fd);
       },
       {"-", "new"}},
      {"a new file and its directory synced",
       std::nullopt,
       [](FileSystem& fs) {
         const int fd = opened(fs, "/d/f", O_WRONLY | O_CREAT | O_EXCL);
         writeAll(fs, fd, "new");
         fs.fsync(fd);
         syncPath(fs, "/d");
       },
       {"new"}},
      {"a directory synced before its new file's bytes",
       std::nullopt,
       [](FileSystem& fs) {
         const int fd = opened(fs, "/d/f", O_WRONLY | O_CREAT | O_EXCL);
         writeAll(fs, fd, "new");
         syncPath(fs, "/d");
       },
       {"", "new"}},
      {"an unsynced write over a file",
       "old",
       [](FileSystem& fs) { writeAll(fs, opened(fs, "/d/f", O_WRONLY), "new"); },
       {"old", "new"}},
      {"an unsynced write of two pages, torn at any page",
       pageOfA + pageOfA,
       [](FileSystem& fs) {
         const std::string two(2 * testing::kPageSize, 'b');
         fs.pwrite(opened(fs, "/d/f", O_WRONLY), two.data(), two.size(), 0);
       },
       {"aa/8192", "ab/8192", "ba/8192", "bb/8192"}},
      {"two appends to one page, in the order made",
       "",
       [](FileSystem& fs) {
         const int fd = opened(fs, "/d/f", O_WRONLY | O_APPEND);
         writeAll(fs, fd, "a");
         writeAll(fs, fd, "b");
       },
       {"", "a", "ab"}},
      {"a rename over a file, its directory unsynced",
       "old",
       [](FileSystem& fs) {
         const int fd = opened(fs, "/d/t", O_WRONLY | O_CREAT | O_EXCL);
         writeAll(fs, fd, "new");
         fs.fsync(fd);
         renamePath(fs, "/d/t", "/d/f");
       },
       {"old", "new"}},
      {"an unsynced unlink", "old", [](FileSystem& fs) { unlinkPath(fs, "/d/f"); }, {"-", "old"}},
      {"an unsynced truncate",
       "old",
       [](FileSystem& fs) { fs.ftruncate(opened(fs, "/d/f", O_WRONLY), 0); },
       {"old", ""}},
      {"a truncate synced",
       "old",
       [](FileSystem& fs) {
         const int fd = opened(fs, "/d/f", O_WRONLY | O_TRUNC);
         fs.fsync(fd);
       },
       {""}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem live;
    live.makeDirectory("/d");
    if (c.before) live.writeFile("/d/f", *c.before);
    CrashRecorder recorder(live);
    c.calls(recorder);
    recorder.stop();
    const std::vector<CrashState> states = recorder.states();
    long last = 0;
    for (const CrashState& state : states) last = std::max(last, state.lastCall);
    std::set<std::string> left;
    for (const CrashState& state : states) {
      if (state.lastCall == last)
        left.insert(outcome(recorder.afterCut(state, Restart::kReboot)->readFile("/d/f")));
    }
    EXPECT_EQ(left, c.left) << c.name;
  }
}

// A note whose Enter was done, with the calls made by then.
struct Stored {
  long afterCall = 0;
  int page = 0;
  std::string text;
};

// One run of the pads to cut: their files, what they stored, what the data file may be.
struct CutRun {
  MemoryFileSystem live;
  std::optional<CrashRecorder> recorder;
  // Between the pads and the recorder, where a test puts something there.
  std::unique_ptr<FileSystem> between;
  std::vector<std::unique_ptr<PadRig>> pads;
  std::vector<Stored> stored;
  std::vector<std::string> wholeFiles;  // the data file as a save leaves it, or before one
  // Where the pads keep their history (none where empty), and the texts a Delete took
  // off a page, which the history must hold once the next start saved.
  std::string stateDirectory;
  std::vector<Stored> erased;

  void lay(const std::string& name, const std::string& bytes) { live.writeFile(name, bytes); }
  // Whatever is on the disk now is taken as durable.
  void record() {
    recorder.emplace(live);
    wholeFiles.push_back(*live.readFile("quorvane.ini"));
  }
  long calls() const { return recorder ? recorder->calls() : 0; }
  FileSystem& files() {
    if (between) return *between;
    if (recorder) return *recorder;
    return live;
  }
  PadRig& pad() {
    pads.push_back(std::make_unique<PadRig>(testing::Storage::kMemory));
    PadRig& rig = *pads.back();
    rig.fileSystem = &files();
    rig.statementLimit = kStatementLimit;
    rig.stateDirectory = stateDirectory;
    return rig;
  }
  // Types `text` (no comma: it ends what is typed) on `page` and Enter; the note is stored
  // once the pad waits for a key again.
  void store(PadRig& pad, int page, const std::string& text) {
    for (int i = 1; i < page; ++i) pad.key(kScanRight);
    pad.keys(text + "\r");
    for (int i = 1; i < page; ++i) pad.key(kScanLeft);
    pad.run();
    ASSERT_FALSE(pad.ended) << pad.session->frame().fatalReport();
    ASSERT_EQ(pad.note(static_cast<float>(page)), text);
    stored.push_back({calls(), page, text});
  }
  // Delete on `page`: done once the pad waits for a key again.
  void erase(PadRig& pad, int page) {
    for (int i = 1; i < page; ++i) pad.key(kScanRight);
    pad.run();
    const std::string was = pad.note(static_cast<float>(page));
    pad.key(kScanDelete);
    for (int i = 1; i < page; ++i) pad.key(kScanLeft);
    pad.run();
    ASSERT_FALSE(pad.ended) << pad.session->frame().fatalReport();
    ASSERT_EQ(pad.note(static_cast<float>(page)), "");
    stored.push_back({calls(), page, ""});
    erased.push_back({calls(), page, was});
  }
  void save(PadRig& pad) {
    pad.keys("\x1b");
    pad.run();
    ASSERT_TRUE(pad.ended);
    ASSERT_EQ(pad.status, 0) << pad.session->frame().fatalReport();
    wholeFiles.push_back(*live.readFile("quorvane.ini"));
  }
};

// The workloads.

void enterThenCut(CutRun& run) {
  run.lay("quorvane.ini", kThree);
  run.record();
  PadRig& pad = run.pad();
  run.store(pad, 2, "two stored");
}

void saveByRename(CutRun& run) {
  run.lay("quorvane.ini", kThree);
  run.record();
  PadRig& pad = run.pad();
  run.store(pad, 2, "two stored");
  run.save(pad);
}

// A second name of the data file keeps a rename from being the save.
void saveInPlace(CutRun& run, const std::vector<std::string>& notes, const std::string& text,
                 int page = 1) {
  run.lay("quorvane.ini", fileOf(notes));
  ASSERT_FALSE(linkPath(run.live, "quorvane.ini", "other.ini").failed());
  run.record();
  PadRig& pad = run.pad();
  run.store(pad, page, text);
  run.save(pad);
}

void saveInPlaceSmall(CutRun& run) {
  saveInPlace(run, {"one", "two", "three"}, "one stored");
}

void saveInPlaceLarge(CutRun& run) {
  saveInPlace(run, largeNotes(), "n1 stored " + std::string(240, 'y'));
  ASSERT_GT(run.wholeFiles.back().size(), 2 * testing::kPageSize);
}

// A note past the first page made longer, and one made shorter: the save rewrites only
// from that page on, and the file grows or shrinks.
void saveInPlaceGrown(CutRun& run) {
  saveInPlace(run, largeNotes(), "n20 grown " + std::string(240, 'g'), 20);
  ASSERT_GT(run.wholeFiles.back().size(), fileOf(largeNotes()).size());
}

void saveInPlaceShrunk(CutRun& run) {
  saveInPlace(run, largeNotes(), "n20 shrunk", 20);
  ASSERT_LT(run.wholeFiles.back().size(), fileOf(largeNotes()).size());
}

// The start that finds a killed pad's journal, and the Esc that saves what came back.
void bringBackThenSave(CutRun& run) {
  run.lay("quorvane.ini", kThree);
  {
    PadRig& dead = run.pad();
    run.store(dead, 3, "three stored by a pad that was killed");
    dead.session.reset();  // a kill: nothing more of it runs
  }
  run.record();
  PadRig& pad = run.pad();
  pad.run();
  ASSERT_FALSE(pad.ended);
  ASSERT_EQ(pad.note(3), "three stored by a pad that was killed");
  run.save(pad);
}

// A Delete saved, its text going to the history; with `full`, a history at its bound,
// so the save rewrites it whole under its lock.
void eraseThenSave(CutRun& run, bool full) {
  run.lay("quorvane.ini", kThree);
  run.stateDirectory = kState;
  run.live.makeDirectory("/state", 0700);
  if (full) {
    run.live.makeDirectory(kState, 0700);
    std::string history = NoteHistory::header();
    for (std::size_t i = 1; i <= NoteHistory::kMostEntries; ++i) {
      HistoryEntry old;
      old.page = 3;
      old.text = "old " + std::to_string(i);
      old.when = static_cast<long long>(i);
      history += NoteHistory::encode(old);
    }
    run.live.writeFile(kHistory, history);
    run.live.setMode(kHistory, 0600);
  }
  run.record();
  PadRig& pad = run.pad();
  run.erase(pad, 2);
  run.save(pad);
}

void eraseThenSave(CutRun& run) {
  eraseThenSave(run, false);
}

void eraseThenSaveCompacting(CutRun& run) {
  eraseThenSave(run, true);
}

// Another pad saves between this pad's read and its Esc: the save merges both.
void mergedSave(CutRun& run) {
  run.lay("quorvane.ini", kThree);
  run.record();
  PadRig& ours = run.pad();
  ours.run();
  run.store(ours, 1, "one by this pad");
  PadRig& theirs = run.pad();
  run.store(theirs, 3, "three by another pad");
  run.save(theirs);
  run.save(ours);
  ASSERT_EQ(run.wholeFiles.back(), fileOf({"one by this pad", "two", "three by another pad"}));
}

struct Workload {
  const char* name;
  void (*play)(CutRun&);
};

const Workload kWorkloads[] = {
    {"EnterThenCut", enterThenCut},           {"SaveByRename", saveByRename},
    {"SaveInPlaceSmall", saveInPlaceSmall},   {"SaveInPlaceLarge", saveInPlaceLarge},
    {"SaveInPlaceGrown", saveInPlaceGrown},   {"SaveInPlaceShrunk", saveInPlaceShrunk},
    {"BringBackThenSave", bringBackThenSave}, {"MergedSave", mergedSave},
    {"EraseThenSave", eraseThenSave},         {"EraseThenSaveCompacting", eraseThenSaveCompacting},
};

// Every file of the tree whose name the pad said (on row 25 or at the end).
std::vector<std::string> versionsNamed(const MemoryFileSystem& fs, const std::string& said) {
  std::vector<std::string> found;
  const MemoryFileSystem::Tree tree = fs.tree();
  std::vector<std::pair<std::string, ino_t>> pending{{"", tree.root}};
  while (!pending.empty()) {
    const auto [path, inode] = pending.back();
    pending.pop_back();
    for (const auto& [name, entry] : tree.nodes.at(inode).entries) {
      if (tree.nodes.at(entry).type == S_IFDIR) pending.emplace_back(path + "/" + name, entry);
      if (name != "quorvane.ini" && said.find(name) != std::string::npos) {
        found.push_back(path + "/" + name);
      }
    }
  }
  return found;
}

// Once the next start saved: the history is whole, within its bounds, and holds every
// text a Delete done before the cut erased.
std::string historyFails(MemoryFileSystem& fs, const CrashState& state, const CutRun& run) {
  if (run.stateDirectory.empty()) return "";
  const std::optional<std::string> bytes = fs.readFile(kHistory);
  std::vector<HistoryEntry> entries;
  if (bytes && !NoteHistory::decode(*bytes, entries)) return "the history is not whole";
  if (bytes &&
      (entries.size() > NoteHistory::kMostEntries || bytes->size() > NoteHistory::kMostBytes)) {
    return "the history is past its bounds";
  }
  for (const Stored& erased : run.erased) {
    if (erased.afterCall > state.lastCall) continue;
    const bool kept = std::any_of(entries.begin(), entries.end(), [&](const HistoryEntry& entry) {
      return entry.page == erased.page && entry.text == erased.text && entry.by == TakenBy::kErased;
    });
    if (!kept) {
      return "the text a Delete erased on page " + std::to_string(erased.page) +
             " is in no history";
    }
  }
  return "";
}

// The next start on the state: what is wrong with it, or nothing.
std::string nextStartFails(MemoryFileSystem& fs, const CrashState& state, const CutRun& run) {
  PadRig next(testing::Storage::kMemory);
  next.fileSystem = &fs;
  next.statementLimit = kStatementLimit;
  next.stateDirectory = run.stateDirectory;
  next.run();
  if (next.ended || next.looped) {
    return "the next start did not reach its pages: " + next.session->fatalErrorLine();
  }
  const std::optional<std::string> file = fs.readFile("quorvane.ini");
  std::set<std::string> whole(run.wholeFiles.begin(), run.wholeFiles.end());
  if (!file || !whole.contains(*file)) {
    return "quorvane.ini is neither a file read nor one saved (" +
           std::to_string(file ? file->size() : 0) + " bytes)";
  }
  std::vector<std::string> shown;
  for (int page = 1; page <= next.session->pad().notes.upperBound(); ++page) {
    shown.push_back(next.note(static_cast<float>(page)));
  }
  std::string said = next.trimmedRow(25);
  // Each page shows a note some file had, or one that was stored.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    bool known = false;
    for (const std::string& bytes : run.wholeFiles) {
      const auto notes = notesOf(bytes);
      known = known || (notes && i < notes->size() && (*notes)[i] == shown[i]);
    }
    for (const Stored& s : run.stored) {
      known = known || (s.page == static_cast<int>(i) + 1 && s.text == shown[i]);
    }
    if (!known) {
      return "page " + std::to_string(i + 1) + " shows \"" + shown[i].substr(0, 40) +
             "\", a note nobody wrote";
    }
  }
  next.keys("\x1b");
  next.run();
  if (!next.ended || next.status != 0) {
    return "the Esc after the next start did not save: " + next.trimmedRow(25);
  }
  for (const std::string& notice : next.session->notices()) said += "\n" + notice;
  const auto saved = notesOf(fs.readFile("quorvane.ini"));
  if (saved != shown) return "the save after the next start does not hold the notes it showed";
  // The last note stored on each page before the cut is kept.
  for (std::size_t i = run.stored.size(); i-- > 0;) {
    const Stored& s = run.stored[i];
    if (s.afterCall > state.lastCall) continue;
    bool later = false;
    for (std::size_t j = i + 1; j < run.stored.size(); ++j) {
      later = later || (run.stored[j].page == s.page && run.stored[j].afterCall <= state.lastCall);
    }
    if (later) continue;
    const bool onItsPage = static_cast<std::size_t>(s.page) <= shown.size();
    if (onItsPage && shown[s.page - 1] == s.text) continue;
    bool kept = false;
    for (const std::string& version : versionsNamed(fs, said)) {
      const auto notes = notesOf(fs.readFile(version));
      kept = kept || (notes && static_cast<std::size_t>(s.page) <= notes->size() &&
                      (*notes)[s.page - 1] == s.text);
    }
    if (!kept) {
      return "the note stored on page " + std::to_string(s.page) + " is lost (page shows \"" +
             (onItsPage ? shown[s.page - 1].substr(0, 40) : "") +
             "\"; row 25: " + next.trimmedRow(25) + ")";
    }
  }
  return historyFails(fs, state, run);
}

struct Tally {
  long crashPoints = 0;
  long states = 0;
  long failing = 0;
  std::vector<std::string> shown;  // the first failures, in full
};

Tally cutEverywhere(CutRun& run, Restart restart) {
  Tally tally;
  run.recorder->stop();
  const std::vector<CrashState> states = run.recorder->states(&tally.crashPoints);
  tally.states = static_cast<long>(states.size());
  for (const CrashState& state : states) {
    const std::unique_ptr<MemoryFileSystem> fs = run.recorder->afterCut(state, restart);
    const std::string wrong = nextStartFails(*fs, state, run);
    if (wrong.empty()) continue;
    ++tally.failing;
    if (static_cast<int>(tally.shown.size()) < kFailuresShown) {
      tally.shown.push_back(state.what + ": " + wrong);
    }
  }
  return tally;
}

const char* restartName(Restart restart) {
  return restart == Restart::kReboot ? "after a reboot" : "in the same boot";
}

class PowerCut : public ::testing::TestWithParam<std::tuple<std::size_t, Restart>> {};

TEST_P(PowerCut, EveryStateStartsWithEveryStoredNote) {
  const Workload& workload = kWorkloads[std::get<0>(GetParam())];
  const Restart restart = std::get<1>(GetParam());
  CutRun run;
  workload.play(run);
  if (HasFatalFailure()) return;
  const Tally tally = cutEverywhere(run, restart);
  std::cout << "[ power cut ] " << workload.name << " " << restartName(restart) << ": "
            << tally.states << " states from " << tally.crashPoints << " cuts, " << tally.failing
            << " fail\n";
  EXPECT_GT(tally.states, 1);
  EXPECT_EQ(tally.failing, 0);
  for (const std::string& failure : tally.shown) ADD_FAILURE() << failure;
}

std::string caseName(const ::testing::TestParamInfo<PowerCut::ParamType>& info) {
  return std::string(kWorkloads[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == Restart::kReboot ? "AfterReboot" : "InTheSameBoot");
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerCut,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kWorkloads)),
                                            ::testing::Values(Restart::kSameBoot,
                                                              Restart::kReboot)),
                         caseName);

// A pad whose syncs of files, or of directories, never reach the disk: the check must see
// the stored note go.
class SyncsDropped : public FaultyFileSystem {
 public:
  SyncsDropped(FileSystem& inner, bool directories)
      : FaultyFileSystem(inner), directories_(directories) {}
  SysResult fsync(int fd) override {
    struct stat info {};
    if (FaultyFileSystem::fstat(fd, info).failed()) return SysResult::fail(EBADF);
    if (S_ISDIR(info.st_mode) == directories_) return SysResult::ok(0);
    return FaultyFileSystem::fsync(fd);
  }

 private:
  bool directories_;
};

TEST(PowerCutCheck, SeesANoteLostWhereSyncsAreDropped) {
  for (const bool directories : {false, true}) {
    const std::string which = directories ? "directories" : "files";
    CutRun run;
    run.lay("quorvane.ini", kThree);
    run.record();
    run.between = std::make_unique<SyncsDropped>(*run.recorder, directories);
    PadRig& pad = run.pad();
    run.store(pad, 2, "two stored");
    const Tally tally = cutEverywhere(run, Restart::kSameBoot);
    EXPECT_GT(tally.failing, 0) << which;
    ASSERT_FALSE(tally.shown.empty()) << which;
    EXPECT_NE(tally.shown.front().find("is lost"), std::string::npos) << tally.shown.front();
  }
}

}  // namespace
}  // namespace qv
