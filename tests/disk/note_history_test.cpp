// The history of texts taken off pages: entered once however often a journal is handed
// over, a torn last entry passed over, bounded by a rewrite under its lock, and used only
// where it is the user's alone.
#include "disk/note_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/own_files.h"
#include "disk/place.h"
#include "support/crash_states.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;

const std::string kHistory = "/state/quorvane/%quorvane.ini.history";

std::shared_ptr<OwnFiles> homeIn(MemoryFileSystem& fs) {
  if (!fs.exists("/state")) fs.makeDirectory("/state", 0700);
  if (!fs.exists("/quorvane.ini")) fs.writeFile("/quorvane.ini", "1\r\n\"a\"\r\n");
  return std::make_shared<OwnFiles>(fs, resolvePlace(fs, "quorvane.ini"), "/state/quorvane");
}

HistoryEntry taken(int page, std::string text, std::uint64_t source, std::uint64_t at) {
  HistoryEntry entry;
  entry.page = page;
  entry.text = std::move(text);
  entry.when = 1000 + static_cast<long long>(at);
  entry.source = source;
  entry.at = at;
  return entry;
}

TEST(DiskNoteHistory, EachTextIsEnteredOnceAndATornTailIsPassedOver) {
  MemoryFileSystem fs;
  NoteHistory history(homeIn(fs));
  ASSERT_EQ(history.append({taken(1, "one", 7, 1), taken(2, "two", 7, 2)}), 0);
  ASSERT_EQ(history.append({taken(1, "one", 7, 1), taken(3, "three", 0, 0)}), 0)
      << "the same journal handed over again";
  std::vector<HistoryEntry> read = history.read();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].text, "one");
  EXPECT_EQ(read[2].text, "three");
  EXPECT_EQ(fs.readFile(kHistory)->size(),
            NoteHistory::header().size() + NoteHistory::encode(read[0]).size() +
                NoteHistory::encode(read[1]).size() + NoteHistory::encode(read[2]).size());
  // A kill mid-append leaves part of an entry: it is not one, and the next append starts
  // the file anew rather than writing after it.
  const std::string whole = *fs.readFile(kHistory);
  fs.writeFile(kHistory, whole + NoteHistory::encode(taken(4, "torn", 0, 0)).substr(0, 9));
  EXPECT_EQ(history.read().size(), 3u);
  ASSERT_EQ(history.append({taken(5, "five", 0, 0)}), 0);
  read = history.read();
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read.back().text, "five");
}

TEST(DiskNoteHistory, PastItsBoundsTheNewestThatFitInThreeQuartersStay) {
  MemoryFileSystem fs;
  NoteHistory history(homeIn(fs));
  std::vector<HistoryEntry> many;
  for (std::uint64_t i = 1; i <= NoteHistory::kMostEntries; ++i) {
    many.push_back(taken(1, "text " + std::to_string(i), 9, i));
  }
  ASSERT_EQ(history.append(many), 0);
  EXPECT_EQ(history.read().size(), NoteHistory::kMostEntries);
  ASSERT_EQ(history.append({taken(1, "one more", 9, 5000)}), 0);
  const std::vector<HistoryEntry> read = history.read();
  ASSERT_EQ(read.size(), NoteHistory::kMostEntries * 3 / 4);
  EXPECT_EQ(read.back().text, "one more");
  EXPECT_EQ(read.front().text, "text " + std::to_string(NoteHistory::kMostEntries -
                                                        NoteHistory::kMostEntries * 3 / 4 + 2));
  // One long text after another: the bytes bound the file as well.
  NoteHistory big(homeIn(fs));
  for (std::uint64_t i = 0; i < 40; ++i) {
    ASSERT_EQ(big.append({taken(2, std::string(60000, 'x'), 11, i)}), 0);
  }
  EXPECT_LE(fs.readFile(kHistory)->size(), NoteHistory::kMostBytes);
}

TEST(DiskNoteHistory, AHistoryOfAnotherFormIsNotWrittenOver) {
  MemoryFileSystem fs;
  NoteHistory history(homeIn(fs));
  fs.makeDirectory("/state/quorvane", 0700);
  const std::string later = "quorvane history 2\nentries this reader does not know";
  fs.writeFile(kHistory, later);
  fs.setMode(kHistory, 0600);
  EXPECT_EQ(history.append({taken(1, "one", 0, 0)}), EPROTO);
  EXPECT_EQ(*fs.readFile(kHistory), later);
}

TEST(DiskNoteHistory, AHistoryNotTheUsersAloneIsNeitherReadNorWritten) {
  for (const bool othersOwn : {true, false}) {
    MemoryFileSystem fs;
    NoteHistory history(homeIn(fs));
    ASSERT_EQ(history.append({taken(1, "one", 0, 0)}), 0);
    const std::string before = *fs.readFile(kHistory);
    if (othersOwn) {
      fs.setOwner(kHistory, 2000, 2000);
    } else {
      fs.setMode(kHistory, 0644);
    }
    EXPECT_EQ(history.append({taken(1, "two", 0, 0)}), EPERM) << othersOwn;
    EXPECT_TRUE(history.read().empty()) << othersOwn;
    EXPECT_EQ(*fs.readFile(kHistory), before) << othersOwn;
  }
}

// The first append makes the state directory and the history: once it returns, no state
// a power cut may leave lacks the text, for the journal that held it goes next.
TEST(DiskNoteHistory, AFirstAppendOutlivesAPowerCut) {
  MemoryFileSystem live;
  live.makeDirectory("/state", 0700);
  live.writeFile("/quorvane.ini", "1\r\n\"a\"\r\n");
  testing::CrashRecorder recorder(live);
  {
    auto home = std::make_shared<OwnFiles>(recorder, resolvePlace(recorder, "quorvane.ini"),
                                           "/state/quorvane");
    ASSERT_EQ(NoteHistory(home).append({taken(1, "kept", 0, 0)}), 0);
  }
  recorder.stop();
  const std::vector<testing::CrashState> states = recorder.states();
  long last = 0;
  for (const testing::CrashState& state : states) last = std::max(last, state.lastCall);
  int checked = 0;
  for (const testing::CrashState& state : states) {
    if (state.lastCall != last) continue;
    ++checked;
    const auto after = recorder.afterCut(state, testing::Restart::kReboot);
    const std::optional<std::string> bytes = after->readFile(kHistory);
    ASSERT_TRUE(bytes.has_value()) << state.what;
    std::vector<HistoryEntry> entries;
    NoteHistory::decode(*bytes, entries);
    ASSERT_EQ(entries.size(), 1u) << state.what;
    EXPECT_EQ(entries[0].text, "kept");
  }
  EXPECT_GT(checked, 0);
}

// A history at its bound, `count` entries of page 3 from source 1, as one file.
std::string fullHistory(std::size_t count) {
  std::string bytes = NoteHistory::header();
  for (std::uint64_t i = 1; i <= count; ++i) bytes += NoteHistory::encode(taken(3, "old", 1, i));
  return bytes;
}

// Pads append at once, in processes of their own, on the real file system, starting at
// the bound so that their appends rewrite the history under each other: every append
// goes through, the file stays whole and bounded, and what is dropped is only ever the
// oldest, so each pad's entries still there are its newest, without a gap.
TEST(DiskNoteHistory, PadsAppendingAtOnceWhileOneRewritesLoseOnlyTheOldest) {
  testing::TempDir dir;
  PosixFileSystem fs;
  testing::TempDir::write("quorvane.ini", "1\r\n\"a\"\r\n");
  const std::string state = dir.path() + "/state/quorvane";
  ASSERT_EQ(::mkdir((dir.path() + "/state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  const std::string path = state + "/" + [&] {
    OwnFiles home(fs, resolvePlace(fs, "quorvane.ini"), state);
    return home.placeFor(FileKind::kHistory, true).name;
  }();
  testing::TempDir::write(path, fullHistory(NoteHistory::kMostEntries - 20));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  constexpr int kPads = 3;
  constexpr std::uint64_t kEach = 300;
  std::vector<pid_t> pads;
  for (int pad = 0; pad < kPads; ++pad) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PosixFileSystem own;
      auto home = std::make_shared<OwnFiles>(own, resolvePlace(own, "quorvane.ini"), state);
      int failed = 0;
      for (std::uint64_t i = 1; i <= kEach && failed == 0; ++i) {
        failed = NoteHistory(home).append({taken(1, "pad " + std::to_string(pad), 100 + pad, i)});
      }
      ::_exit(failed);
    }
    pads.push_back(child);
  }
  for (const pid_t child : pads) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "an append failed: " << std::strerror(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
  }
  const std::string bytes = testing::TempDir::read(path);
  std::vector<HistoryEntry> entries;
  ASSERT_TRUE(NoteHistory::decode(bytes, entries)) << "the history is not whole";
  EXPECT_LE(entries.size(), NoteHistory::kMostEntries);
  EXPECT_LE(bytes.size(), NoteHistory::kMostBytes);
  for (int pad = 0; pad < kPads; ++pad) {
    std::vector<std::uint64_t> kept;
    for (const HistoryEntry& entry : entries) {
      if (entry.source == static_cast<std::uint64_t>(100 + pad)) kept.push_back(entry.at);
    }
    ASSERT_FALSE(kept.empty()) << "pad " << pad << " has none left";
    EXPECT_EQ(kept.back(), kEach) << "pad " << pad << ": its newest is gone";
    for (std::size_t i = 1; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i], kept[i - 1] + 1)
          << "pad " << pad << ": a gap after its entry " << kept[i - 1];
    }
  }
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const HistoryEntry& entry) { return entry.source == 1; }),
            0)
      << "the oldest outlived a rewrite";
}

// A kill or a power cut at any call of a rewrite leaves the old history whole, or the new
// one: never a mix, never none.
TEST(DiskNoteHistory, ACutDuringARewriteLeavesTheOldHistoryOrTheNewWhole) {
  MemoryFileSystem live;
  homeIn(live);
  live.makeDirectory("/state/quorvane", 0700);
  const std::string old = fullHistory(NoteHistory::kMostEntries);
  live.writeFile(kHistory, old);
  live.setMode(kHistory, 0600);
  testing::CrashRecorder recorder(live);
  {
    auto home = std::make_shared<OwnFiles>(recorder, resolvePlace(recorder, "quorvane.ini"),
                                           "/state/quorvane");
    ASSERT_EQ(NoteHistory(home).append({taken(2, "newest", 7, 1)}), 0);
  }
  recorder.stop();
  const std::string renewed = *live.readFile(kHistory);
  ASSERT_LT(renewed.size(), old.size()) << "the append did not rewrite";
  int oldLeft = 0, newLeft = 0;
  for (const testing::CrashState& state : recorder.states()) {
    for (const testing::Restart restart :
         {testing::Restart::kSameBoot, testing::Restart::kReboot}) {
      const std::optional<std::string> left = recorder.afterCut(state, restart)->readFile(kHistory);
      ASSERT_TRUE(left.has_value()) << state.what << ": no history";
      EXPECT_TRUE(*left == old || *left == renewed)
          << state.what << ": " << left->size() << " bytes, neither the old nor the new";
      oldLeft += *left == old ? 1 : 0;
      newLeft += *left == renewed ? 1 : 0;
    }
  }
  EXPECT_GT(oldLeft, 0);
  EXPECT_GT(newLeft, 0);
}

}  // namespace
}  // namespace qv
