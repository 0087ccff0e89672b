// Every file system call of the save and of each kind of start-up, failed in
// turn with each class of error: the data file must come out whole and the pad
// must end up somewhere it can go on from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "program/pad_rig.h"
#include "shell/add_notes.h"
#include "shell/directory.h"
#include "shell/list_notes.h"
#include "shell/shell_run.h"
#include "support/crash_states.h"
#include "support/path_calls.h"

namespace qv {
namespace {
using testing::kDefaultFile;
using testing::PadRig;

// Far more statements than any of these runs needs; a run that gets there loops.
constexpr long kStatementLimit = 2'000'000;
constexpr int kShortWrite = 0;  // in place of an errno: the write stores half

using File = std::optional<std::string>;  // nullopt: no data file

struct ErrorClass {
  int error;
  const char* name;
};
const ErrorClass kErrorClasses[] = {
    {ENOENT, "ENOENT"}, {ENOSPC, "ENOSPC"}, {EROFS, "EROFS"},
    {EACCES, "EACCES"}, {EMFILE, "EMFILE"}, {ENOMEM, "ENOMEM"},
    {EBADF, "EBADF"},   {EIO, "EIO"},       {kShortWrite, "short write"},
};

const char* callName(FsCall call) {
  switch (call) {
    case FsCall::kOpen: return "open";
    case FsCall::kPread: return "pread";
    case FsCall::kWrite: return "write";
    case FsCall::kLseek: return "lseek";
    case FsCall::kFstat: return "fstat";
    case FsCall::kStat: return "stat";
    case FsCall::kFsync: return "fsync";
    case FsCall::kFchmod: return "fchmod";
    case FsCall::kRename: return "rename";
    case FsCall::kUnlink: return "unlink";
    case FsCall::kClose: return "close";
    case FsCall::kReadLink: return "readlink";
    case FsCall::kListDirectory: return "list";
    case FsCall::kPwrite: return "pwrite";
    case FsCall::kFtruncate: return "ftruncate";
    case FsCall::kFchown: return "fchown";
    case FsCall::kLink: return "link";
    case FsCall::kLock: return "lock";
    case FsCall::kTestLock: return "test lock";
    case FsCall::kAcl: return "acl";
    case FsCall::kSetAcl: return "set acl";
    case FsCall::kMkdir: return "mkdir";
    case FsCall::kAttributes: return "attributes";
    case FsCall::kFileSystemType: return "file system type";
    case FsCall::kPathOf: return "path of";
    case FsCall::kChangeDirectory: return "chdir";
    case FsCall::kAnonymousFile: return "anonymous file";
    case FsCall::kRandomBytes: return "random";
    case FsCall::kPause: return "pause";
  }
  return "?";
}

std::string shown(const File& file) {
  if (!file) return "<none>";
  std::string out;
  for (char c : *file) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Arms the fault for call n (of any kind), or for write n when short.
void armFault(FaultyFileSystem& faulty, const ErrorClass& e, long n) {
  if (e.error == kShortWrite) {
    faulty.shortenWrite(n);
  } else {
    faulty.failCall(n, e.error);
  }
}
bool faultReached(const FaultyFileSystem& faulty, const ErrorClass& e, long n) {
  return (e.error == kShortWrite ? faulty.callsOf(FsCall::kWrite) : faulty.calls()) >= n;
}
// The call the fault was put on, for the failure message.
std::string callFaulted(const FaultyFileSystem& faulty, const ErrorClass& e, long n) {
  if (e.error == kShortWrite) return "write #" + std::to_string(n);
  if (n > faulty.calls()) return "none";
  return callName(faulty.history()[static_cast<std::size_t>(n - 1)]);
}

// Another pad's record lock on the lock file, held until this pad has paused twice for
// it, failed or not: the file system the pad runs on, over `faulty`.
class OtherPadLetsGo : public FaultyFileSystem {
 public:
  OtherPadLetsGo(FaultyFileSystem& faulty, testing::MemoryFileSystem& memory)
      : FaultyFileSystem(static_cast<FileSystem&>(faulty)), memory_(memory) {}
  ~OtherPadLetsGo() override { letGo(); }

  void holdLock() {
    const SysResult opened =
        memory_.openAt(kWorkingDirectory, "/.quorvane.ini.lock", O_RDWR | O_CLOEXEC, 0);
    ASSERT_FALSE(opened.failed()) << "the start made no lock file";
    held_ = static_cast<int>(opened.value);
    ASSERT_FALSE(memory_.lockRecord(held_, F_WRLCK).failed());
    pauses_ = 0;
  }
  SysResult pause(long long millis) override {
    if (++pauses_ == 2) letGo();
    return FaultyFileSystem::pause(millis);
  }

 private:
  void letGo() {
    if (held_ >= 0) memory_.close(held_);
    held_ = -1;
  }

  testing::MemoryFileSystem& memory_;
  int held_ = -1;
  long pauses_ = 0;
};

// PadRig in memory with a statement limit, so a pad that loops fails the case
// instead of hanging the suite.
struct SweepRig : PadRig {
  SweepRig() : PadRig(testing::Storage::kMemory) {
    statementLimit = kStatementLimit;
    fileSystem = &otherPad;
  }
  // The session lets go of its files through `otherPad`, so it goes first.
  ~SweepRig() { session.reset(); }

  OtherPadLetsGo otherPad{faulty, memory};

  File dataFileOrNone() const { return read("quorvane.ini"); }

  void arm(const ErrorClass& e, long n) { armFault(faulty, e, n); }
  bool reached(const ErrorClass& e, long n) const { return faultReached(faulty, e, n); }
  std::string faultedCall(const ErrorClass& e, long n) const { return callFaulted(faulty, e, n); }

  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (int i = 1; i <= session->pad().notes.upperBound(); ++i) out.push_back(note(i));
    return out;
  }
};

// A backup whose own name could not be had goes under a name of its own.
bool isKeptBackup(const std::string& name) {
  return name.starts_with("quorvane.ini.") && name.ends_with(".backup");
}

// The data file, its backup, and versions kept for `why` (none where it is empty).
bool onlyDataFiles(const PadRig& rig, const std::string& why = "") {
  for (const std::string& name : rig.names()) {
    if (name == "quorvane.ini" || name == "quorvane.bak" || isKeptBackup(name)) continue;
    if (why.empty() || !PadRig::isKeptName(name, why)) return false;
  }
  return true;
}

// The same of a directory's names, where the data file may be a link to real.ini.
bool onlyDataFiles(const std::vector<std::string>& names, bool linked) {
  for (const std::string& name : names) {
    if (name == "quorvane.ini" || name == "quorvane.bak" || isKeptBackup(name)) continue;
    if (!linked || name != "real.ini") return false;
  }
  return true;
}

// quorvane.bak, or the backup kept under a name of its own where that could not be had.
File backupOf(PadRig& rig) {
  if (rig.exists("quorvane.bak")) return rig.read("quorvane.bak");
  for (const std::string& name : rig.memory.names()) {
    if (isKeptBackup(name)) return rig.read(name);
  }
  return std::nullopt;
}

// Starts with "Error n at pgm-ctr: p", n and p numbers; `rest` gets what follows.
bool startsWithReport(const std::string& line, std::string& rest) {
  std::istringstream in(line);
  std::string error, at, counter;
  int number = 0, position = 0;
  in >> error >> number >> at >> counter >> position;
  if (!in || error != "Error" || at != "at" || counter != "pgm-ctr:" || number <= 0 ||
      position <= 0) {
    return false;
  }
  std::getline(in, rest, '\0');
  return true;
}

// The report, nothing else.
bool isReport(const std::string& line) {
  std::string rest;
  return startsWithReport(line, rest) && rest.empty();
}

// The report, a reason, the keys: within the row.
bool isSaveFailedLine(const std::string& line) {
  std::string rest;
  return line.size() <= 80 && startsWithReport(line, rest) && rest.size() > 1 &&
         rest.ends_with(" \xFA Esc: retry \xFA Ctrl+\\: leave unsaved");
}

// A fault-free start over the files a run left: the notes it shows, or nothing
// when it does not reach the key loop.
std::optional<std::vector<std::string>> startAgain(FileSystem& files) {
  HeadlessBackend backend;
  Session session(backend, files);
  session.frame().setStatementLimit(kStatementLimit);
  try {
    session.run();
    return std::nullopt;
  } catch (const ScriptExhausted&) {
    std::vector<std::string> notes;
    for (int i = 1; i <= session.pad().notes.upperBound(); ++i) {
      notes.emplace_back(session.pad().notes.element(static_cast<Number>(i)).bytes());
    }
    return notes;
  } catch (const StatementLimitReached&) {
    return std::nullopt;
  }
}

struct Tally {
  long faults = 0;     // runs in which the armed call was reached
  long waiting = 0;    // the pad went on in its key loop
  long fatal = 0;      // the pad ended with the report
  long tolerated = 0;  // the fault changed nothing the user can see
};

// Notes long enough that reading the file takes several blocks.
const std::vector<std::string> kNotes = {
    "one: the first of eight notes",   "two: the second of eight notes",
    "three: the third of eight notes", "four: the fourth of eight notes",
    "five: the fifth of eight notes",  "six: the sixth of eight notes",
    "seven: the seventh of eight",     "eight: the last of the notes",
};

std::string fileOf(const std::vector<std::string>& notes) {
  std::string out = std::to_string(notes.size()) + "\r\n";
  for (const std::string& note : notes) {
    out += '"';
    out += note;
    out += "\"\r\n";
  }
  return out;
}

const std::string kEightNotes = fileOf(kNotes);

Tally gSave;
Tally gStart;
Tally gListing;

// The one figure for the whole sweep, however the tests were filtered.
class SweepTotal : public ::testing::Environment {
 public:
  void TearDown() override {
    const long faults = gSave.faults + gStart.faults + gListing.faults;
    if (faults == 0) return;
    std::cout << "[ sweep    ] " << faults << " faults tried in all\n";
  }
};
[[maybe_unused]] ::testing::Environment* const kSweepTotal =
    ::testing::AddGlobalTestEnvironment(new SweepTotal);

// Each sweep's run comes in two parts: what leads up to it, and the calls it fails in
// turn. Every call of the second part is failed once, and the calls before the one
// failed are those of the run without a fault, so the calls a sweep fails are the
// calls its run makes when nothing fails.

// The pad started on the eight notes, note 1 emptied with Delete; the calls counted
// from here.
void editedForEsc(SweepRig& rig) {
  rig.write("quorvane.ini", kEightNotes);
  rig.key(kScanDelete);
  rig.run();
  rig.faulty.reset();
}

// Their notes: another pad changed notes 1 and 8 and saved.
const std::vector<std::string> kTheirNotes = [] {
  std::vector<std::string> notes = kNotes;
  notes[0] = "one, as the other pad left it";
  notes[7] = "eight, as the other pad left it";
  return notes;
}();

// Another pad's save puts their file in place of the one this pad read.
void theirsInPlace(SweepRig& rig, const std::string& theirs) {
  rig.memory.writeFile("other.tmp", theirs);
  renamePath(rig.memory, "other.tmp", "quorvane.ini");
  rig.faulty.reset();
}

void pressEsc(SweepRig& rig) {
  rig.keys("\x1b");
  rig.run();
}

// Where the save runs: alone, or with its state directory still to make (the save
// writes its record of what it read there) and another pad holding the lock at the Esc,
// which lets go of it while this one waits, or on a network file system that shows the
// held file a dead pad of this machine left as another user's.
struct SaveCase {
  const char* name;
  std::string stateDirectory;  // empty: none
  bool lockHeld;
  const char* listing;  // of the working directory, at the end
  bool mappedHeldFile = false;
};
const SaveCase kSaveCases[] = {
    {"alone", "", false, "quorvane.ini"},
    {"its state directory to make, the lock held a moment", "/home/u/.local/state/quorvane", true,
     "home quorvane.ini"},
    {"a dead pad's held file shown as nobody's", "", false, "quorvane.ini", true},
};

// Up to the Esc; the calls counted from here.
void readyToSave(SweepRig& rig, const SaveCase& c) {
  if (!c.stateDirectory.empty()) {
    rig.memory.makeDirectory("/home");
    rig.memory.makeDirectory("/home/u");
    rig.stateDirectory = c.stateDirectory;
  }
  editedForEsc(rig);
  if (c.lockHeld) rig.otherPad.holdLock();
  if (c.mappedHeldFile) {
    rig.memory.mountAs("/", NFS_SUPER_MAGIC);
    ProcessTag gone = testing::MemoryFileSystem::defaultSelf();
    gone.pid = 99;
    gone.start = 1;
    rig.memory.writeFile(".quorvane.ini.held", tagText(gone) + "\n");
    rig.memory.setOwner(".quorvane.ini.held", 65534, 65534);
  }
}

// What the save keeps in the state directory: its record of what it read and the notes'
// history, each whole or not there; never a file left half made.
const std::vector<std::string> kStateFiles = {"%quorvane.ini.history", "%quorvane.ini.reads"};

std::string stateListing(const SweepRig& rig, const SaveCase& c) {
  std::string out;
  for (const std::string& name : rig.memory.allNames(c.stateDirectory)) out += name + " ";
  return out;
}
bool onlyStateFiles(const SweepRig& rig, const SaveCase& c) {
  if (c.stateDirectory.empty()) return true;
  for (const std::string& name : rig.memory.allNames(c.stateDirectory)) {
    if (std::find(kStateFiles.begin(), kStateFiles.end(), name) == kStateFiles.end()) return false;
  }
  return true;
}

bool notified(SweepRig& rig, const std::string& part) {
  for (const std::string& notice : rig.session->notices()) {
    if (notice.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(FaultSweep, EveryCallOfTheSave) {
  // Delete empties note 1, so the new file is known.
  const std::string before = kEightNotes;
  std::vector<std::string> edited = kNotes;
  edited[0].clear();
  const std::string after = fileOf(edited);
  for (const SaveCase& c : kSaveCases) {
    for (const ErrorClass& e : kErrorClasses) {
      for (long n = 1;; ++n) {
        SweepRig rig;
        readyToSave(rig, c);
        ASSERT_FALSE(rig.ended);
        rig.arm(e, n);
        pressEsc(rig);
        const std::string where = std::string(c.name) + ", " + e.name + " at call " +
                                  std::to_string(n) + " (" + rig.faultedCall(e, n) + ")";
        ASSERT_FALSE(rig.looped) << where;
        const bool reached = rig.reached(e, n);
        const File file = rig.dataFileOrNone();

        EXPECT_EQ(rig.listing(), c.listing) << where;
        EXPECT_TRUE(onlyStateFiles(rig, c)) << where << ": " << stateListing(rig, c);
        EXPECT_TRUE(file == before || file == after) << where << ": " << shown(file);
        if (!reached) {
          // Past the last call: the save that the sweep stops on goes through.
          EXPECT_TRUE(rig.ended) << where;
          EXPECT_EQ(rig.status, 0) << where;
          EXPECT_EQ(file, after) << where;
          if (!c.stateDirectory.empty()) {
            EXPECT_EQ(rig.memory.allNames(c.stateDirectory), kStateFiles) << where;
          }
          break;
        }
        ++gSave.faults;
        if (rig.ended) {
          // Only a fault the save can do without may let it end normally.
          EXPECT_EQ(rig.status, 0) << where << ": " << rig.session->frame().fatalReport();
          EXPECT_EQ(file, after) << where;
          // A record the save could not keep is said to be missing, and where the state
          // directory could not be made, why.
          if (!c.stateDirectory.empty() &&
              !rig.memory.exists(c.stateDirectory + "/" + kStateFiles[1])) {
            const std::string why = rig.faultedCall(e, n) == "mkdir"
                                        ? std::string(" (") + std::strerror(e.error) + ")"
                                        : "";
            EXPECT_TRUE(
                notified(rig, "the record of what this save had read could not be kept" + why))
                << where;
          }
          ++gSave.tolerated;
          continue;
        }
        ++gSave.waiting;
        EXPECT_TRUE(isSaveFailedLine(rig.trimmedRow(25))) << where << ": " << rig.trimmedRow(25);
        EXPECT_EQ(rig.note(1), "") << where;
        EXPECT_EQ(rig.note(2), kNotes[1]) << where;
        // The pad is back in its key loop and a second Esc saves.
        rig.keys("\x1b");
        rig.run();
        EXPECT_TRUE(rig.ended) << where;
        EXPECT_EQ(rig.status, 0) << where;
        EXPECT_EQ(rig.dataFileOrNone(), after) << where;
        EXPECT_EQ(rig.listing(), c.listing) << where;
      }
    }
  }
  RecordProperty("faults", static_cast<int>(gSave.faults));
  std::cout << "[ sweep    ] save: " << gSave.faults << " faults, " << gSave.waiting
            << " reported and back in the key loop, " << gSave.tolerated << " tolerated\n";
}

// A save in place (the file has a second name) of a note typed over one past the first
// page, longer or shorter than the one it replaces, so the save rewrites from that page
// on and the file grows or shrinks: a fault at each of its calls leaves both names on the
// old file or the new one, and a second Esc saves.
TEST(FaultSweep, EveryCallOfAGrownOrShrunkSaveInPlace) {
  std::vector<std::string> notes;
  for (int i = 1; i <= 30; ++i) notes.push_back("n" + std::to_string(i) + std::string(240, '.'));
  const std::string before = fileOf(notes);
  struct Case {
    const char* what;
    std::string typed;
  };
  const Case cases[] = {
      {"grown", "grown " + std::string(250, 'g')},
      {"shrunk", "shrunk"},
  };
  long faults = 0;
  for (const Case& c : cases) {
    std::vector<std::string> edited = notes;
    edited[19] = c.typed;
    const std::string after = fileOf(edited);
    for (const ErrorClass& e : kErrorClasses) {
      for (long n = 1;; ++n) {
        SweepRig rig;
        rig.write("quorvane.ini", before);
        ASSERT_FALSE(linkPath(rig.memory, "quorvane.ini", "other.ini").failed());
        for (int i = 1; i < 20; ++i) rig.key(kScanRight);
        rig.keys(c.typed + "\r");
        rig.run();
        ASSERT_FALSE(rig.ended);
        rig.faulty.reset();
        rig.arm(e, n);
        rig.keys("\x1b");
        rig.run();
        const std::string where = std::string(c.what) + ", " + e.name + " at call " +
                                  std::to_string(n) + " (" + rig.faultedCall(e, n) + ")";
        ASSERT_FALSE(rig.looped) << where;
        const File file = rig.dataFileOrNone();
        EXPECT_TRUE(file == before || file == after) << where << ": " << shown(file);
        // An open of the file that says it is gone makes the save write a new one, which
        // parts from the other name.
        const bool gone = e.error == ENOENT && rig.faultedCall(e, n) == "open";
        if (!gone) {
          EXPECT_EQ(rig.read("other.ini"), file) << where << ": both names are one file";
        }
        if (!rig.reached(e, n)) {
          EXPECT_TRUE(rig.ended) << where;
          EXPECT_EQ(file, after) << where;
          break;
        }
        ++faults;
        if (!rig.ended) {
          EXPECT_EQ(rig.note(20), c.typed) << where;
          rig.keys("\x1b");
          rig.run();
        }
        EXPECT_TRUE(rig.ended) << where;
        EXPECT_EQ(rig.status, 0) << where;
        EXPECT_EQ(rig.dataFileOrNone(), after) << where;
        if (!gone) {
          EXPECT_EQ(rig.read("other.ini"), after) << where;
        }
        // A journal whose removal failed was marked done first: the next start only
        // removes it.
        if (rig.faultedCall(e, n) == "unlink") startAgain(rig.memory);
        EXPECT_EQ(rig.listing(), "other.ini quorvane.ini") << where;
        EXPECT_EQ(rig.dataFileOrNone(), after) << where;
      }
    }
  }
  std::cout << "[ sweep    ] save in place: " << faults << " faults\n";
}

// The file an add finds: the eight notes, the third empty.
const std::string kThirdEmptied = [] {
  std::vector<std::string> notes = kNotes;
  notes[2].clear();
  return fileOf(notes);
}();

// Where an add from the shell finds the data file, and the page it asks for.
struct AddCase {
  const char* name;
  std::string directory;  // entered first, as -C does; empty: the working one
  bool linked;            // quorvane.ini a link to real.ini beside it, which has an ACL
  // 0: the first empty page, the third of the file with it emptied; 3: the third page,
  // over the note the eight notes have there.
  int page;
};
const AddCase kAddCases[] = {
    {"here", "", false, 0},
    {"in another directory, through a link to a file with an ACL", "/notes", true, 3},
};

// The owner reads and writes, the group nothing, others read: "u::rw,g::-,o::r".
const std::string kDenyGroupAcl(
    "\x02\0\0\0"
    "\x01\0\x06\0\xff\xff\xff\xff"
    "\x04\0\x00\0\xff\xff\xff\xff"
    "\x20\0\x04\0\xff\xff\xff\xff",
    28);

std::string dataDirectory(const AddCase& c) {
  return c.directory.empty() ? "/" : c.directory + "/";
}

const std::string& fileBefore(const AddCase& c) {
  return c.page == 0 ? kThirdEmptied : kEightNotes;
}

void layOut(SweepRig& rig, const AddCase& c) {
  const std::string& file = fileBefore(c);
  const std::string at = dataDirectory(c);
  if (!c.directory.empty()) rig.memory.makeDirectory(c.directory);
  if (!c.linked) {
    rig.memory.writeFile(at + "quorvane.ini", file);
    return;
  }
  rig.memory.writeFile(at + "real.ini", file);
  rig.memory.setAcl(at + "real.ini", kDenyGroupAcl);
  rig.memory.makeLink("real.ini", at + "quorvane.ini");
}

// The add of "added" to the case's page, as the shell runs it; its exit status.
int addFromTheShell(SweepRig& rig, const AddCase& c, ShellRun& run) {
  if (!c.directory.empty()) {
    if (const std::string error = enterDirectory(rig.faulty, c.directory); !error.empty()) {
      run.errors.push_back(error);
      return 1;
    }
  }
  return addNotes(run, {"added"}, c.page);
}

// An add from the shell, a fault at each of its calls (its start and its save): the
// file is as it was or holds the note too, status 0 only for the latter, and the notes
// a fault made a start replace are in the backup.
TEST(FaultSweep, EveryCallOfAnAddFromTheShell) {
  std::vector<std::string> added = kNotes;
  added[2] = "added";
  const std::string after = fileOf(added);
  long faults = 0;
  for (const AddCase& c : kAddCases) {
    const std::string& before = fileBefore(c);
    const std::string at = dataDirectory(c);
    // A start that took a fault for a missing file made the default file, and the add
    // went to its first page, or to the page asked for.
    std::vector<std::string> onDefault(8);
    onDefault[c.page == 0 ? 0 : c.page - 1] = "added";
    for (const ErrorClass& e : kErrorClasses) {
      for (long n = 1;; ++n) {
        SweepRig rig;
        layOut(rig, c);
        rig.arm(e, n);
        ShellRun run{rig.faulty, "", {}, {}};
        const int status = addFromTheShell(rig, c, run);
        const std::string where = std::string(c.name) + ", " + e.name + " at call " +
                                  std::to_string(n) + " (" + rig.faultedCall(e, n) + ")";
        const File file = rig.memory.readFile(at + "quorvane.ini");
        EXPECT_TRUE(onlyDataFiles(rig.memory.names(at), c.linked))
            << where << ": " << rig.listing();
        if (!rig.reached(e, n)) {
          EXPECT_EQ(status, 0) << where;
          EXPECT_EQ(file, after) << where;
          if (c.linked) {
            EXPECT_EQ(rig.memory.aclOf(at + "real.ini"), kDenyGroupAcl) << where;
          }
          break;
        }
        ++faults;
        if (status == 0 && file == after) {
          EXPECT_EQ(run.out, "3\n") << where;
          continue;
        }
        if (status == 0) {
          EXPECT_EQ(file, fileOf(onDefault)) << where << ": " << shown(file);
          EXPECT_EQ(run.out, c.page == 0 ? "1\n" : "3\n") << where;
          EXPECT_EQ(rig.memory.readFile(at + "quorvane.bak"), before) << where;
          continue;
        }
        EXPECT_FALSE(run.errors.empty()) << where;
        EXPECT_EQ(run.out, "") << where;
        if (file != before && file != after) {
          EXPECT_EQ(rig.memory.readFile(at + "quorvane.bak"), before)
              << where << ": " << shown(file);
        }
      }
    }
  }
  std::cout << "[ sweep    ] add from the shell: " << faults << " faults\n";
}

// The save that finds another pad's file in place: ours deletes note 1, theirs changed
// notes 1 and 8. The merge keeps our note 1, takes their note 8, and keeps their file
// in a version of its own, once; whatever fails, the file is theirs or the merge, whole.
TEST(FaultSweep, EveryCallOfAMergedSave) {
  const std::string theirs = fileOf(kTheirNotes);
  std::vector<std::string> merged = kTheirNotes;
  merged[0].clear();
  const std::string after = fileOf(merged);
  std::vector<std::string> oursAlone = kNotes;
  oursAlone[0].clear();
  Tally tally;
  for (const ErrorClass& e : kErrorClasses) {
    for (long n = 1;; ++n) {
      SweepRig rig;
      editedForEsc(rig);
      ASSERT_FALSE(rig.ended);
      theirsInPlace(rig, theirs);
      rig.arm(e, n);
      pressEsc(rig);
      const std::string where = std::string(e.name) + " at call " + std::to_string(n) + " (" +
                                rig.faultedCall(e, n) + ")";
      ASSERT_FALSE(rig.looped) << where;
      const bool reached = rig.reached(e, n);
      const File file = rig.dataFileOrNone();
      // An open that says the file is not there cannot be told from a file another pad
      // removed: this pad's notes are saved alone then.
      const bool saidMissing = e.error == ENOENT && rig.faultedCall(e, n) == "open";
      EXPECT_TRUE(file == theirs || file == after || (saidMissing && file == fileOf(oursAlone)))
          << where << ": " << shown(file);
      // The version, where there is one yet, is their file; never a backup.
      const auto version = [&rig]() -> File {
        const std::vector<std::string> kept = rig.kept("conflict");
        if (kept.size() != 1) return std::nullopt;
        return rig.read(kept[0]);
      };
      EXPECT_LE(rig.kept("conflict").size(), 1u) << where << ": " << rig.listing();
      EXPECT_TRUE(rig.kept("conflict").empty() || version() == theirs) << where;
      EXPECT_FALSE(rig.exists("quorvane.bak")) << where;
      EXPECT_TRUE(onlyDataFiles(rig, "conflict")) << where << ": " << rig.listing();
      if (!reached) {
        EXPECT_TRUE(rig.ended) << where;
        EXPECT_EQ(file, after) << where;
        EXPECT_EQ(version(), theirs) << where;
        EXPECT_EQ(rig.session->notices().size(), 1u) << where;
        break;
      }
      ++tally.faults;
      if (rig.ended) {
        EXPECT_EQ(rig.status, 0) << where << ": " << rig.session->frame().fatalReport();
        if (!saidMissing) {
          EXPECT_EQ(file, after) << where;
          EXPECT_EQ(version(), theirs) << where;
        }
        ++tally.tolerated;
        continue;
      }
      ++tally.waiting;
      EXPECT_TRUE(isSaveFailedLine(rig.trimmedRow(25))) << where << ": " << rig.trimmedRow(25);
      EXPECT_EQ(rig.note(1), "") << where;
      // Esc again, with the disk well: the merge is made, or made again, and saved.
      rig.keys("\x1b");
      rig.run();
      EXPECT_TRUE(rig.ended) << where;
      EXPECT_EQ(rig.status, 0) << where;
      EXPECT_EQ(rig.dataFileOrNone(), after) << where;
      EXPECT_EQ(version(), theirs) << where << ": " << rig.listing();
      EXPECT_EQ(rig.session->notices().size(), 1u) << where;
    }
  }
  gSave.faults += tally.faults;
  std::cout << "[ sweep    ] merged save: " << tally.faults << " faults, " << tally.waiting
            << " reported and back in the key loop, " << tally.tolerated << " tolerated\n";
}

// A machine that dies part way through the pad's rewrite of the data file in place (it
// has a second name, so a rename would split them): the new bytes go in up to the end
// of their first page, as the page cache writes them, and nothing after that changes
// the disk.
class DiesInPlace : public FaultyFileSystem {
 public:
  DiesInPlace(FileSystem& inner, std::string newBytes)
      : FaultyFileSystem(inner), new_(std::move(newBytes)) {}

  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    // The rewrite starts where the old bytes first differ.
    const auto at = static_cast<std::size_t>(offset);
    if (!dead_ && size >= 8 && at + size <= new_.size() &&
        new_.compare(at, size, static_cast<const char*>(data), size) == 0) {
      const std::size_t toPageEnd = testing::kPageSize - at % testing::kPageSize;
      FaultyFileSystem::pwrite(fd, data, std::min(size, toPageEnd), offset);
      dead_ = true;
    }
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::openAt(dir, name, flags, mode);
  }
  SysResult write(int fd, const void* data, std::size_t size) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::write(fd, data, size);
  }
  SysResult ftruncate(int fd, off_t length) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::ftruncate(fd, length);
  }
  SysResult renameAt(int dir, const std::string& from, const std::string& to) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::renameAt(dir, from, to);
  }
  SysResult unlinkAt(int dir, const std::string& name) override {
    return dead_ ? SysResult::fail(EIO) : FaultyFileSystem::unlinkAt(dir, name);
  }
  bool died() const { return dead_; }

 private:
  std::string new_;
  bool dead_ = false;
};

const std::vector<std::string> kLongNotes = [] {
  std::vector<std::string> notes;
  for (const std::string& note : kNotes) notes.push_back(note + std::string(900, '.'));
  return notes;
}();

// The eight notes, each long enough that the file spans pages, torn by a rewrite the
// machine died in, and the machine booted again; whether the rewrite was torn.
bool tornRewrite(testing::MemoryFileSystem& memory) {
  memory.writeFile("/quorvane.ini", fileOf(kLongNotes));
  memory.linkAt(kWorkingDirectory, "/quorvane.ini", "/second.ini");
  const std::vector<std::string> changed(kLongNotes.size(), std::string(900, 'n'));
  DiesInPlace dying(memory, fileOf(changed));
  {
    Channels pad(dying);
    try {
      pad.openTextFile(Text("quorvane.ini"), 1, FileMode::kOutput, 128);
      pad.writeNumber(1, static_cast<float>(changed.size()));
      pad.endRecord(1);
      for (const std::string& note : changed) {
        pad.writeText(1, Text(note));
        pad.endRecord(1);
      }
      pad.closeAll();
    } catch (const Failure&) {
      // The machine stopped here.
    }
    pad.abandonAll();
  }
  memory.reboot();
  return dying.died();
}

std::vector<std::string> journalsIn(const testing::MemoryFileSystem& memory) {
  std::vector<std::string> found;
  for (const std::string& name : memory.allNames()) {
    if (name.find(".journal.") != std::string::npos) found.push_back(name);
  }
  return found;
}

// The notes as a listing prints them: each with its page, a tab and its text.
std::string listed(const std::vector<std::string>& notes) {
  std::string out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    out += std::to_string(i + 1) + '\t' + notes[i] + '\n';
  }
  return out;
}

// A listing from the shell reads a torn file as the next start puts it back from the
// journal, through a copy of no name, and writes nothing. Whatever fails, it lists the
// notes as they were before the rewrite or says it cannot, the torn file and its journal
// stay for the next start, and that start brings every note back.
TEST(FaultSweep, EveryCallOfAListingOfATornRewrite) {
  testing::MemoryFileSystem torn;
  ASSERT_TRUE(tornRewrite(torn)) << "the rewrite was not torn";
  const File left = torn.readFile("/quorvane.ini");
  ASSERT_NE(left, fileOf(kLongNotes));
  const std::vector<std::string> leftNames = torn.names();
  const std::vector<std::string> leftJournals = journalsIn(torn);
  ASSERT_EQ(leftJournals.size(), 1u);
  // The listing of the torn file as it is, its journal gone.
  const std::string asItIs = [] {
    testing::MemoryFileSystem memory;
    tornRewrite(memory);
    unlinkPath(memory, "/" + journalsIn(memory).at(0));
    ShellRun run{memory, "", {}, {}};
    listNotes(run, ListAsked{});
    return run.out;
  }();
  ASSERT_NE(asItIs, listed(kLongNotes));
  long faults = 0;
  for (const ErrorClass& e : kErrorClasses) {
    for (long n = 1;; ++n) {
      const auto memory = std::make_unique<testing::MemoryFileSystem>();
      tornRewrite(*memory);
      FaultyFileSystem faulty(*memory);
      armFault(faulty, e, n);
      ShellRun run{faulty, "", {}, {}};
      const int status = listNotes(run, ListAsked{});
      const std::string call = callFaulted(faulty, e, n);
      const std::string where =
          std::string(e.name) + " at call " + std::to_string(n) + " (" + call + ")";
      // A call that says the journal or the file is not there cannot be told from a
      // journal another pad has put back and removed: the file is listed as it is then.
      const bool saidMissing = e.error == ENOENT && (call == "open" || call == "stat");
      std::string errors;
      for (const std::string& line : run.errors) errors += line + "\n";
      EXPECT_EQ(memory->readFile("/quorvane.ini"), left) << where << ": the look wrote";
      EXPECT_EQ(memory->names(), leftNames) << where;
      EXPECT_EQ(journalsIn(*memory), leftJournals) << where;
      EXPECT_EQ(memory->openDescriptors(), 0) << where;
      if (status == 0 && saidMissing && run.out == asItIs) {
        EXPECT_EQ(errors.find("was cut short"), std::string::npos) << where << ": " << errors;
      } else if (status == 0) {
        EXPECT_EQ(run.out, listed(kLongNotes)) << where << ": " << errors;
        EXPECT_NE(errors.find("was cut short"), std::string::npos) << where << ": " << errors;
      } else {
        EXPECT_EQ(status, 1) << where;
        EXPECT_EQ(run.out, "") << where;
        EXPECT_NE(errors.find("quorvane.ini"), std::string::npos) << where << ": " << errors;
      }
      if (!faultReached(faulty, e, n)) {
        EXPECT_EQ(status, 0) << where;
        break;
      }
      ++faults;
      const auto again = startAgain(*memory);
      ASSERT_TRUE(again) << where;
      EXPECT_EQ(*again, kLongNotes) << where;
    }
  }
  gListing.faults += faults;
  std::cout << "[ sweep    ] listing of a torn rewrite: " << faults << " faults\n";
}

struct StartCase {
  const char* name;
  File file;
};

const StartCase kStartCases[] = {
    {"missing", std::nullopt},
    {"three of eight", "8\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n"},
    {"count only", "8\r\n"},
    {"last note unquoted without a line end", "4\r\n\"a\"\r\n\"b\"\r\nc"},
    {"empty", ""},
    {"count of zero", "0\r\n\"lost?\"\r\n"},
    {"negative count", "-3\r\n"},
    {"eight notes", kEightNotes},
    {"short, LF line ends", "4\n\"a\"\nb\n"},
    {"a mark far from the end", "3\r\n\"a\"\r\n\x1a" + std::string(300, 'x')},
};

TEST(FaultSweep, EveryCallOfEachKindOfStart) {
  for (const StartCase& c : kStartCases) {
    // The start without a fault: what the file and the notes become.
    File repaired;
    std::vector<std::string> notes;
    bool keptAside = false;
    bool droppedKept = false;  // text after a mark the completion writes over
    {
      SweepRig rig;
      if (c.file) rig.write("quorvane.ini", *c.file);
      rig.run();
      ASSERT_FALSE(rig.ended || rig.looped) << c.name;
      repaired = rig.dataFileOrNone();
      notes = rig.notes();
      keptAside = rig.exists("quorvane.bak");
      droppedKept = !rig.kept("dropped").empty();
    }
    for (const ErrorClass& e : kErrorClasses) {
      for (long n = 1;; ++n) {
        SweepRig rig;
        if (c.file) rig.write("quorvane.ini", *c.file);
        rig.arm(e, n);
        rig.run();
        const std::string where = std::string(c.name) + ", " + e.name + " at call " +
                                  std::to_string(n) + " (" + rig.faultedCall(e, n) + ")";
        ASSERT_FALSE(rig.looped) << where;
        const File file = rig.dataFileOrNone();
        if (!rig.reached(e, n)) {
          EXPECT_FALSE(rig.ended) << where;
          EXPECT_EQ(file, repaired) << where;
          break;
        }
        ++gStart.faults;

        EXPECT_TRUE(onlyDataFiles(rig, "dropped")) << where << ": " << rig.listing();
        // A version holds the file as it was read, and one is there wherever the
        // completion wrote over text after a mark.
        const std::vector<std::string> dropped = rig.kept("dropped");
        EXPECT_LE(dropped.size(), 1u) << where << ": " << rig.listing();
        for (const std::string& name : dropped) EXPECT_EQ(rig.read(name), c.file) << where;
        if (droppedKept && file == repaired && repaired != c.file) {
          EXPECT_EQ(dropped.size(), 1u) << where << ": the text after the mark is lost";
        }
        // Whole files only: untouched, repaired, or the default file in its place.
        EXPECT_TRUE(file == c.file || file == repaired || file == kDefaultFile)
            << where << ": " << shown(file);
        // A file given up on is kept aside as it was read; nothing else is ever kept.
        // An open that says the file is not there cannot be told from a missing file,
        // and a missing file has nothing to keep.
        const bool saidMissing = e.error == ENOENT && rig.faultedCall(e, n) == "open";
        const bool backedUp = backupOf(rig).has_value();
        if (backedUp) {
          const File backup = backupOf(rig);
          EXPECT_TRUE(backup == c.file || backup == repaired) << where << ": " << shown(backup);
        } else if (file == kDefaultFile && file != c.file && (keptAside || repaired != file) &&
                   !saidMissing) {
          ADD_FAILURE() << where << ": the notes were replaced with no backup";
        }

        if (rig.ended) {
          ++gStart.fatal;
          EXPECT_EQ(rig.status, 1) << where;
          EXPECT_TRUE(isReport(rig.session->frame().fatalReport())) << where;
          EXPECT_EQ(rig.backend.restores(), 1) << where;
        } else {
          // Started: the pages show the notes of the file. A fault that looks like
          // a missing file after the notes were read may put the default file in
          // place while the pages keep the notes; they are in the backup then.
          ++gStart.waiting;
          const std::vector<std::string> shownNotes = rig.notes();
          if (file == kDefaultFile && shownNotes != std::vector<std::string>(8)) {
            EXPECT_TRUE(backedUp) << where;
            EXPECT_EQ(shownNotes, notes) << where;
          } else if (file != kDefaultFile) {
            EXPECT_EQ(shownNotes, notes) << where;
          }
          if (file == repaired && shownNotes == notes) ++gStart.tolerated;
          EXPECT_EQ(rig.row(22, 64, 13), "page  1  of  ") << where;
        }
        // Whatever happened, the next start works and shows every note the file
        // had, unless the default file took its place (the notes are kept aside then).
        const auto again = startAgain(rig.memory);
        ASSERT_TRUE(again) << where << ": " << shown(file);
        for (std::size_t i = 0; i < notes.size() && file != kDefaultFile; ++i) {
          if (notes[i].empty()) continue;
          EXPECT_TRUE(i < again->size() && (*again)[i] == notes[i])
              << where << ": note " << i + 1 << " lost from " << shown(file);
        }
      }
    }
  }
  RecordProperty("faults", static_cast<int>(gStart.faults));
  std::cout << "[ sweep    ] start-up: " << gStart.faults << " faults, " << gStart.waiting
            << " started (" << gStart.tolerated << " as if no fault), " << gStart.fatal
            << " ended with the report\n";
}

// Calls that no run above makes, each with what it would take to reach it.
const std::vector<FsCall> kNotSwept = {};

// Every call that can fail is failed by one of the sweeps above, but those listed as not
// swept: a call added to the file system that no sweep reaches fails here, and so does
// one listed that a sweep has come to reach.
TEST(FaultSweep, EveryCallThatCanFailIsSwept) {
  std::vector<bool> swept(std::size(kCountedCalls), false);
  const auto take = [&swept](const SweepRig& rig) {
    for (FsCall call : rig.faulty.history()) swept[static_cast<std::size_t>(call)] = true;
  };
  for (const SaveCase& c : kSaveCases) {
    SweepRig rig;
    readyToSave(rig, c);
    pressEsc(rig);
    take(rig);
  }
  for (const AddCase& c : kAddCases) {
    SweepRig rig;
    layOut(rig, c);
    ShellRun run{rig.faulty, "", {}, {}};
    addFromTheShell(rig, c, run);
    take(rig);
  }
  {
    SweepRig rig;
    editedForEsc(rig);
    theirsInPlace(rig, fileOf(kTheirNotes));
    pressEsc(rig);
    take(rig);
  }
  for (const StartCase& c : kStartCases) {
    SweepRig rig;
    if (c.file) rig.write("quorvane.ini", *c.file);
    rig.run();
    take(rig);
  }
  {
    testing::MemoryFileSystem memory;
    tornRewrite(memory);
    FaultyFileSystem faulty(memory);
    ShellRun run{faulty, "", {}, {}};
    listNotes(run, ListAsked{});
    for (FsCall call : faulty.history()) swept[static_cast<std::size_t>(call)] = true;
  }
  for (FsCall call : kCountedCalls) {
    const bool listed = std::find(kNotSwept.begin(), kNotSwept.end(), call) != kNotSwept.end();
    EXPECT_EQ(swept[static_cast<std::size_t>(call)], !listed)
        << callName(call)
        << (listed ? " is swept now: take it off the list" : " is failed by no sweep");
  }
}

}  // namespace
}  // namespace qv
