// The real program on a pseudo-terminal, killed with SIGKILL at random moments
// around the save of a large file: whatever the moment, the data file is the
// old one or the new one, whole, and the note the Delete erased is in it, or in the
// history, or comes to it at the next start. And killed after notes were stored: the
// next start brings them back from the journal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "disk/note_history.h"
#include "files/channels.h"
#include "support/temp_dir.h"

namespace qv {
namespace {
using testing::TempDir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A sanitized build reads the file several times slower; a smaller file keeps
// the run short and the save still spans many milliseconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kNotes = 5000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kNotes = 5000;
#else
constexpr int kNotes = 30000;
#endif
#else
constexpr int kNotes = 30000;
#endif
constexpr std::size_t kNoteLength = 200;
constexpr int kKills = 60;

// QV_PROGRAM, or the program built beside this test binary.
fs::path programPath() {
  if (const char* given = std::getenv("QV_PROGRAM")) return fs::absolute(given);
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path() / "quorvane";
}

std::string bigFile(bool firstEmpty) {
  std::string out = std::to_string(kNotes) + "\r\n";
  out.reserve(static_cast<std::size_t>(kNotes) * (kNoteLength + 4) + 8);
  for (int i = 1; i <= kNotes; ++i) {
    std::string note = "note " + std::to_string(i) + " ";
    note.resize(kNoteLength, static_cast<char>('a' + i % 26));
    out += '"';
    if (i != 1 || !firstEmpty) out += note;
    out += "\"\r\n";
  }
  return out;
}

// One run of the pad on a pseudo-terminal of 80 by 25.
class Pad {
 public:
  // `state`: the state directory's parent (XDG_STATE_HOME), where the history goes.
  explicit Pad(const fs::path& program, const fs::path& state = {}) {
    winsize size{25, 80, 0, 0};
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      if (!state.empty()) setenv("XDG_STATE_HOME", state.c_str(), 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Pad() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Pad(const Pad&) = delete;
  Pad& operator=(const Pad&) = delete;

  bool started() const { return pid_ > 0 && fd_ >= 0; }

  // Reads what the pad draws until `text` has appeared, past the first `from` bytes drawn,
  // or the deadline passed.
  bool waitFor(const std::string& text, Clock::time_point deadline, std::size_t from = 0) {
    while (output_.find(text, from) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      if (!drainUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)))) break;
    }
    return output_.find(text, from) != std::string::npos;
  }
  // How much the pad has drawn so far: a later wait can start there.
  std::size_t drawn() const { return output_.size(); }
  const std::string& output() const { return output_; }
  // Keeps reading, so the pad never blocks on a full terminal, until `until`.
  // False once the terminal is closed.
  bool drainUntil(Clock::time_point until) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() < 0) return true;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0) return false;
      if (ready == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool type(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the pad had ended by itself before the kill.
  bool kill9() {
    int status = 0;
    const bool endedBefore = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!endedBefore) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    reaped_ = true;
    return endedBefore;
  }
  // Waits for the pad to end by itself; its exit status, or -1.
  int waitForExit(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      drainUntil(Clock::now() + std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

const std::string kCounter = std::to_string(kNotes);  // row 22 once the notes are read
constexpr const char* kDeleteThenEsc = "\x1b[3~\x1b";

// The directory holds the data file and at most private files of killed saves;
// returns how many of those there were, after removing them.
int sweepLeftovers(const TempDir& dir, std::string& unexpected) {
  int leftovers = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "quorvane.ini" || name == ".quorvane.ini.lock" || name == "other.ini") continue;
    if (name == "state") continue;  // the history's, looked at by the sweep
    // The lock a killed pad held: the next one takes it for stale, its process being gone.
    if (name == ".quorvane.ini.held") continue;
    // The journal of the note the killed pad stored: the next start's to apply.
    if (testing::isNoteJournalName(name)) {
      fs::remove(entry.path());
      continue;
    }
    if (name.starts_with("quorvane.ini.") && name.ends_with(".tmp")) {
      ++leftovers;
      fs::remove(entry.path());
    } else {
      unexpected += name + " ";
    }
  }
  return leftovers;
}

// The journals of stored notes in the working directory.
std::vector<std::string> noteJournals() {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (testing::isNoteJournalName(name)) found.push_back(name);
  }
  return found;
}

// Whether the history under `state` holds `text` as one a Delete erased.
bool historyHolds(const fs::path& state, const std::string& text) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(state / "quorvane", error)) {
    if (!entry.path().string().ends_with(".history")) continue;
    std::vector<HistoryEntry> entries;
    NoteHistory::decode(TempDir::read(entry.path().string()), entries);
    for (const HistoryEntry& taken : entries) {
      if (taken.by == TakenBy::kErased && taken.text == text) return true;
    }
  }
  return false;
}

// A data file with a second name is rewritten in place: a kill mid-write may leave it
// part new, and the next start puts it back whole from its journal before a note is
// read. `inPlace` runs that start (the channels' first open) after every kill.
void killAroundSaves(bool inPlace) {
  const fs::path program = programPath();
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no program at " << program << " (build quorvane, or set QV_PROGRAM)";
  }
  TempDir dir;
  const std::string before = bigFile(false);
  const std::string after = bigFile(true);
  const std::string erased = before.substr(before.find('"') + 1, kNoteLength);
  const fs::path state = fs::absolute("state");
  const auto startLimit = std::chrono::seconds(120);
  auto layOut = [&] {
    fs::remove_all(state);
    fs::remove("other.ini");
    TempDir::write("quorvane.ini", before);
    if (inPlace) fs::create_hard_link("quorvane.ini", "other.ini");
  };
  auto nextStart = [&] {
    if (!inPlace) return;
    PosixFileSystem files;
    Channels channels(files);
    channels.openTextFile(Text("quorvane.ini"), 1, FileMode::kInput, 128);
    channels.closeAll();
  };

  // One save to the end: how long Esc takes to the exit, to spread the kills over.
  layOut();
  Clock::duration saveTime{};
  {
    Pad pad(program, state);
    ASSERT_TRUE(pad.started());
    ASSERT_TRUE(pad.waitFor(kCounter, Clock::now() + startLimit)) << "the pad drew no page";
    const auto sent = Clock::now();
    ASSERT_TRUE(pad.type(kDeleteThenEsc));
    ASSERT_EQ(pad.waitForExit(Clock::now() + startLimit), 0);
    saveTime = Clock::now() - sent;
  }
  ASSERT_EQ(TempDir::read("quorvane.ini"), after);
  ASSERT_TRUE(historyHolds(state, erased)) << "a save that went through kept no history";
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(saveTime) * 5 / 4;

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, window.count());
  int old = 0, renewed = 0, midSave = 0, endedFirst = 0, broughtBack = 0;
  for (int i = 0; i < kKills; ++i) {
    layOut();
    const std::chrono::microseconds wait(delay(random));
    bool ended = false;
    {
      Pad pad(program, state);
      ASSERT_TRUE(pad.started());
      ASSERT_TRUE(pad.waitFor(kCounter, Clock::now() + startLimit)) << "kill " << i;
      ASSERT_TRUE(pad.type(kDeleteThenEsc));
      pad.drainUntil(Clock::now() + wait);
      ended = pad.kill9();
    }
    nextStart();
    // The erased note is still a key away: in the file, in the history, or in the journal
    // the next start enters into the history, even where the file holds the Delete
    // already (a kill after the save's rename, before its history).
    if (TempDir::read("quorvane.ini") != before && !historyHolds(state, erased)) {
      ASSERT_EQ(noteJournals().size(), 1u) << "kill " << i << ": the erased note is nowhere";
      Pad next(program, state);
      ASSERT_TRUE(next.started());
      ASSERT_TRUE(next.waitFor(kCounter, Clock::now() + startLimit)) << "kill " << i;
      ASSERT_TRUE(next.type("\x1b"));
      ASSERT_EQ(next.waitForExit(Clock::now() + startLimit), 0) << "kill " << i;
      EXPECT_TRUE(historyHolds(state, erased))
          << "kill " << i << ": the next start lost the note the Delete erased";
      ++broughtBack;
    }
    const std::string file = TempDir::read("quorvane.ini");
    std::string unexpected;
    const int leftovers = sweepLeftovers(dir, unexpected);
    EXPECT_EQ(unexpected, "") << "kill " << i;
    EXPECT_LE(leftovers, 1) << "kill " << i;
    const bool isOld = file == before;
    EXPECT_TRUE(isOld || file == after)
        << "kill " << i << " after " << wait.count() << " us: " << file.size() << " bytes";
    if (inPlace) {
      EXPECT_EQ(TempDir::read("other.ini"), file) << "kill " << i << ": both names, one file";
    }
    old += isOld ? 1 : 0;
    renewed += file == after ? 1 : 0;
    midSave += isOld && leftovers > 0 ? 1 : 0;
    endedFirst += ended ? 1 : 0;
  }
  ::testing::Test::RecordProperty("kills", kKills);
  std::cout << "[ crash    ] " << (inPlace ? "in-place " : "") << "save of " << before.size()
            << " bytes took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(saveTime).count()
            << " ms from Esc to exit; kills spread over " << window.count() / 1000 << " ms (seed "
            << seed << ")\n"
            << "[ crash    ] " << kKills << " kills: " << old << " old file (" << old - midSave
            << " before the save, " << midSave << " mid-save with its private file left), "
            << renewed << " new file (" << renewed - endedFirst << " before the exit, "
            << endedFirst << " had ended already; " << broughtBack
            << " with the erased note only in the journal)\n";
}

TEST(Crash, KilledAroundASaveTheFileIsOldOrNewAndWhole) {
  killAroundSaves(false);
}

TEST(Crash, KilledAroundAnInPlaceSaveTheNextStartPutsTheFileBackWhole) {
  killAroundSaves(true);
}

// Whether the one journal there holds `text`, read until the deadline while the pad draws.
bool journalHolds(Pad& pad, const std::string& text, Clock::time_point deadline) {
  for (;;) {
    const std::vector<std::string> journals = noteJournals();
    if (journals.size() == 1 && TempDir::read(journals[0]).find(text) != std::string::npos) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    pad.drainUntil(Clock::now() + std::chrono::milliseconds(5));
  }
}

// Escaped, for a failure's message: what the terminal was sent.
std::string shown(const std::string& output, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < output.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(output[i]);
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
  return out;
}

TEST(Crash, NotesStoredBeforeAKillComeBackAtTheNextStartAndEscSavesThem) {
  const fs::path program = programPath();
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no program at " << program << " (build quorvane, or set QV_PROGRAM)";
  }
  TempDir dir;
  const std::string before = "3\r\n\"one\"\r\n\"two\"\r\n\"three\"\r\n";
  TempDir::write("quorvane.ini", before);
  const auto limit = std::chrono::seconds(10);
  {
    Pad pad(program);
    ASSERT_TRUE(pad.started());
    ASSERT_TRUE(pad.waitFor("of  3", Clock::now() + limit)) << "the pad drew no page";
    // Page 1, then page 2: each note and its Enter, the page drawn again with the note on
    // it, and the note in the journal, which is synced before that draw.
    for (const std::string& note : {std::string("first typed"), std::string("second typed")}) {
      std::size_t from = pad.drawn();
      ASSERT_TRUE(pad.type(note + "\r"));
      ASSERT_TRUE(pad.waitFor(note, Clock::now() + limit, from)) << shown(pad.output(), from);
      ASSERT_TRUE(journalHolds(pad, note, Clock::now() + limit)) << note;
      if (note == "second typed") break;
      from = pad.drawn();
      ASSERT_TRUE(pad.type("\x1b[C"));
      ASSERT_TRUE(pad.waitFor("two", Clock::now() + limit, from)) << shown(pad.output(), from);
    }
    EXPECT_FALSE(pad.kill9()) << "the pad ended before the kill";
  }
  EXPECT_EQ(TempDir::read("quorvane.ini"), before) << "the kill came before any save";
  EXPECT_EQ(noteJournals().size(), 1u);
  {
    Pad pad(program);
    ASSERT_TRUE(pad.started());
    ASSERT_TRUE(pad.waitFor("2 notes stored by a pad that ended unsaved came back; Esc saves them",
                            Clock::now() + limit))
        << shown(pad.output(), 0);
    ASSERT_TRUE(pad.type("\x1b"));
    EXPECT_EQ(pad.waitForExit(Clock::now() + limit), 0);
  }
  EXPECT_EQ(TempDir::read("quorvane.ini"),
            "3\r\n\"first typed\"\r\n\"second typed\"\r\n\"three\"\r\n");
  EXPECT_TRUE(noteJournals().empty());
}

}  // namespace
}  // namespace qv
