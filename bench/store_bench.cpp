// Loading and saving a large data file through the pad's own steps in this process,
// against the floor of one large read and one durable replacement of the same bytes;
// the same save in place, for a file with a second name; a stored note to its frame,
// against one synced append; and a page flip on a small and on a large note table.
// terminal_bench measures the same over a terminal, in a fresh process each time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "console/headless_backend.h"
#include "console/key.h"
#include "disk/file_system.h"
#include "disk/read_buffer.h"
#include "frame/frame.h"
#include "program/session.h"
#include "support/temp_dir.h"

namespace {
using qv::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kBigCount = 30000;
constexpr std::size_t kNoteLength = 256;
constexpr int kRounds = 5;
constexpr int kFlips = 2000;
constexpr int kStores = 40;
constexpr std::size_t kStoredLength = 64;
constexpr double kLoadGoal = 10;  // times one read of the file

using qv::bench::dataFile;
using qv::bench::die;
using qv::bench::median;
using qv::bench::millis;

// The headless backend with keys handed over one a take, as a typist's come: it notes
// when Enter is taken and when the next frame is shown after it. (A key script the pad
// runs out of mid-note is not resumed there, so each note goes in whole with its Enter.)
struct TimedBackend : qv::HeadlessBackend {
  std::deque<qv::Input> typed;
  bool entered = false;
  Clock::time_point enteredAt{};
  Clock::time_point shownAt{};

  void type(std::string_view bytes) {
    for (const char c : bytes)
      typed.push_back(qv::keyInput(qv::characterKey(static_cast<std::uint8_t>(c))));
  }
  void takeInput(std::deque<qv::Input>& queue) override {
    if (typed.empty()) return qv::HeadlessBackend::takeInput(queue);
    const qv::Input key = typed.front();
    typed.pop_front();
    if (key.key.code == qv::kEnter) {
      entered = true;
      enteredAt = Clock::now();
    }
    queue.push_back(key);
  }
  void waitForInput() override {
    if (typed.empty()) qv::HeadlessBackend::waitForInput();
  }
  void present(const qv::ScreenImage& screen) override {
    qv::HeadlessBackend::present(screen);
    if (std::exchange(entered, false)) shownAt = Clock::now();
  }
};

// A whole pad on the headless backend over the real file system.
template <class Backend = qv::HeadlessBackend>
struct BasicPad {
  Backend backend;
  qv::PosixFileSystem posix;
  std::unique_ptr<qv::Session> session;
  int status = -1;

  // Runs until the pad waits for a key (true) or ends (false).
  bool go() {
    try {
      if (!session) {
        session = std::make_unique<qv::Session>(backend, posix);
        status = session->run();
      } else {
        status = session->proceed();
      }
      return false;
    } catch (const qv::ScriptExhausted&) {
      return true;
    }
  }
};
using Pad = BasicPad<>;

// `bytes` with note 1 replaced by `note`.
std::string withFirstNote(std::string bytes, const std::string& note) {
  const std::size_t first = bytes.find('"');
  bytes.replace(first + 1, bytes.find('"', first + 1) - first - 1, note);
  return bytes;
}

// Start-up to the first wait; then, once a note was stored (an Esc with nothing changed
// writes nothing), Esc to the end.
void loadAndSave(const std::string& bytes, double& loadMs, double& saveMs) {
  std::vector<double> loads, saves;
  const std::string expected = withFirstNote(bytes, "ours");
  for (int round = 0; round < kRounds; ++round) {
    TempDir::write("quorvane.ini", bytes);
    Pad pad;
    const auto started = Clock::now();
    if (!pad.go()) die("the pad did not start");
    const auto loaded = Clock::now();
    pad.backend.addCharacters("ours\r");
    if (!pad.go()) die("the pad ended on Enter");
    pad.backend.addCharacters("\x1b");
    const auto escaped = Clock::now();
    if (pad.go() || pad.status != 0) die("the save did not end the pad");
    const auto saved = Clock::now();
    if (TempDir::read("quorvane.ini") != expected) die("the save lost the note");
    loads.push_back(millis(loaded - started));
    saves.push_back(millis(saved - escaped));
  }
  loadMs = median(loads);
  saveMs = median(saves);
}

// The save of the same file with a second name, once a note was stored: rewritten in
// place, its old bytes journaled and synced first.
double inPlaceSave(const std::string& bytes) {
  std::vector<double> saves;
  for (int round = 0; round < kRounds; ++round) {
    TempDir::write("quorvane.ini", bytes);
    if (link("quorvane.ini", "other.ini") != 0) die("link");
    Pad pad;
    pad.backend.addCharacters("ours\r");
    if (!pad.go()) die("the pad did not start");
    pad.backend.addCharacters("\x1b");
    const auto started = Clock::now();
    if (pad.go() || pad.status != 0) die("the in-place save did not end the pad");
    saves.push_back(millis(Clock::now() - started));
    struct stat info {};
    if (stat("quorvane.ini", &info) != 0) die("stat");
    // A rename would have left the other name on the old file.
    if (info.st_nlink != 2) die("the save was not made in place");
    if (TempDir::read("other.ini") != withFirstNote(bytes, "ours")) {
      die("the in-place save lost the note");
    }
    unlink("other.ini");
  }
  return median(saves);
}

// The size of the one note journal in the directory; -1 where there is none, or more.
off_t journalSize() {
  DIR* directory = opendir(".");
  if (directory == nullptr) die("opendir");
  off_t size = -1;
  int found = 0;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (!name.starts_with("quorvane.ini.notes.") || !name.ends_with(".tmp")) continue;
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) die("stat");
    size = info.st_size;
    ++found;
  }
  closedir(directory);
  return found == 1 ? size : -1;
}

// One append of `size` bytes to a file in the same directory, and its fsync.
double appendOnce(int fd, off_t& end, std::size_t size) {
  const std::string entry(size, 'e');
  const auto t = Clock::now();
  if (pwrite(fd, entry.data(), entry.size(), end) != static_cast<ssize_t>(entry.size())) {
    die("pwrite");
  }
  if (fsync(fd) != 0) die("fsync");
  end += static_cast<off_t>(entry.size());
  return millis(Clock::now() - t);
}

// Enter on a typed note to the next frame shown: the note is journaled and synced in
// between; the first Enter also makes the journal. Each is followed by its floor, an
// append of as many bytes as the journal grew by, so a disk that is slower for a while
// weighs on both alike.
void enterToFrame(double& firstMs, double& firstFloorMs, double& enterMs, double& appendMs,
                  off_t& entrySize) {
  const int floorFd = open("floor.journal", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (floorFd < 0) die("open");
  off_t floorEnd = 0;
  std::vector<double> appends;
  TempDir::write("quorvane.ini", dataFile(8, kNoteLength));
  BasicPad<TimedBackend> pad;
  if (!pad.go()) die("the pad did not start");
  std::vector<double> stores;
  off_t journal = 0;
  for (int i = 0; i < kStores; ++i) {
    std::string note = "stored " + std::to_string(i) + " ";
    note.resize(kStoredLength, static_cast<char>('a' + i % 26));
    pad.backend.type(note + "\r");
    const int frames = pad.backend.frames();
    if (!pad.go()) die("the pad ended on Enter");
    if (pad.backend.frames() == frames || pad.backend.shownAt < pad.backend.enteredAt) {
      die("no frame after Enter");
    }
    if (pad.session->pad().notes.element(pad.session->pad().currentPage).bytes() != note) {
      die("the typed note is not the page's");
    }
    const double ms = millis(pad.backend.shownAt - pad.backend.enteredAt);
    const off_t now = journalSize();
    if (now <= journal) die("the note was not journaled");
    const double floor = appendOnce(floorFd, floorEnd, static_cast<std::size_t>(now - journal));
    if (i == 0) {
      firstMs = ms;
      firstFloorMs = floor;
    } else {
      stores.push_back(ms);
      appends.push_back(floor);
      entrySize = now - journal;
    }
    journal = now;
  }
  close(floorFd);
  unlink("floor.journal");
  pad.backend.addCharacters("\x1b");
  if (pad.go() || pad.status != 0) die("the save did not end the pad");
  if (journalSize() != -1) die("the save left the journal");
  enterMs = median(stores);
  appendMs = median(appends);
}

// The same save when this pad stored note 1 and another pad changed note 2 after the
// load: the file is read again and merged before it is written. (A pad with nothing the
// file lacks would write nothing.)
double mergedSave(const std::string& bytes) {
  std::string changed = bytes;
  const std::size_t note = changed.find("note 2 ");
  if (note == std::string::npos) die("no note 2 in the file");
  changed[note] = 'N';
  const std::string expected = withFirstNote(changed, "ours");
  std::vector<double> saves;
  for (int round = 0; round < kRounds; ++round) {
    TempDir::write("quorvane.ini", bytes);
    Pad pad;
    pad.backend.addCharacters("ours\r");
    if (!pad.go()) die("the pad did not start");
    TempDir::write("other.tmp", changed);
    if (::rename("other.tmp", "quorvane.ini") != 0) die("rename");
    pad.backend.addCharacters("\x1b");
    const auto started = Clock::now();
    if (pad.go() || pad.status != 0) die("the merged save did not end the pad");
    saves.push_back(millis(Clock::now() - started));
    if (TempDir::read("quorvane.ini") != expected) die("the merge lost the other pad's note");
  }
  return median(saves);
}

// One read of the whole file; one write of it, alone and as a durable replacement: to a
// new name, synced, renamed over the file, and the directory synced.
void floors(const std::string& bytes, double& readMs, double& freshMs, double& writeMs,
            double& syncedMs) {
  std::vector<double> reads, fresh, writes, synced;
  // Page-aligned, and filled by the read of the round before: the best a read can do.
  const qv::ReadBuffer buffer(bytes.size());
  for (int round = 0; round < kRounds; ++round) {
    TempDir::write("quorvane.ini", bytes);
    auto t = Clock::now();
    int fd = open("quorvane.ini", O_RDONLY);
    if (fd < 0) die("open");
    struct stat info {};
    if (fstat(fd, &info) != 0) die("fstat");
    if (read(fd, buffer.data(), static_cast<std::size_t>(info.st_size)) != info.st_size) {
      die("read");
    }
    close(fd);
    reads.push_back(millis(Clock::now() - t));
    fresh.push_back(qv::bench::freshReadMs("quorvane.ini", bytes.size()));

    for (const bool sync : {false, true}) {
      t = Clock::now();
      fd = open("floor.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) die("open");
      if (write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
        die("write");
      }
      if (sync && fsync(fd) != 0) die("fsync");
      close(fd);
      if (sync) {
        if (rename("floor.out", "quorvane.ini") != 0) die("rename");
        const int directory = open(".", O_RDONLY | O_DIRECTORY);
        if (directory < 0 || fsync(directory) != 0) die("directory sync");
        close(directory);
      }
      (sync ? synced : writes).push_back(millis(Clock::now() - t));
      unlink("floor.out");
    }
  }
  readMs = median(reads);
  freshMs = median(fresh);
  writeMs = median(writes);
  syncedMs = median(synced);
}

// A Right arrow and the redrawn page, one key at a time.
double flipMicros(const std::string& bytes) {
  TempDir::write("quorvane.ini", bytes);
  Pad pad;
  if (!pad.go()) die("the pad did not start");
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const auto t = Clock::now();
    for (int i = 0; i < kFlips; ++i) {
      pad.backend.addKey(qv::scanKey(qv::kScanRight));
      if (!pad.go()) die("the pad ended on a page flip");
    }
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count() / kFlips);
  }
  return median(rounds);
}

}  // namespace

int main() {
  TempDir dir;
  const std::string big = dataFile(kBigCount, kNoteLength);
  const double megabytes = static_cast<double>(big.size()) / (1024.0 * 1024.0);

  double loadMs = 0, saveMs = 0, readMs = 0, freshMs = 0, writeMs = 0, syncedMs = 0;
  double smallLoadMs = 0, smallSaveMs = 0;
  loadAndSave(big, loadMs, saveMs);
  loadAndSave(dataFile(8, kNoteLength), smallLoadMs, smallSaveMs);
  // What the notes cost, as the terminal's figure: the start of a pad of 8 is not theirs.
  const double aboveMs = loadMs - smallLoadMs;
  const double mergedMs = mergedSave(big);
  const double inPlaceMs = inPlaceSave(big);
  floors(big, readMs, freshMs, writeMs, syncedMs);
  const double smallFlip = flipMicros(dataFile(8, kNoteLength));
  const double bigFlip = flipMicros(big);
  double firstMs = 0, firstFloorMs = 0, enterMs = 0, appendMs = 0;
  off_t entrySize = 0;
  enterToFrame(firstMs, firstFloorMs, enterMs, appendMs, entrySize);

  std::printf("store: %d notes of %zu characters, %.1f MB; medians of %d runs\n", kBigCount,
              kNoteLength, megabytes, kRounds);
  std::printf(
      "store: load (start to the first wait): %.1f ms; %.2f ms for 8 notes, %.1f ms above it\n",
      loadMs, smallLoadMs, aboveMs);
  std::printf("store: save (Esc to the end, synced): %.1f ms\n", saveMs);
  std::printf(
      "store: merged save, this pad stored one note, another pad changed one: %.1f ms "
      "(%.1fx the save)\n",
      mergedMs, mergedMs / saveMs);
  std::printf(
      "store: in-place save, a second hard link, old bytes journaled: %.1f ms (%.1fx the "
      "rename save)\n",
      inPlaceMs, inPlaceMs / saveMs);
  std::printf(
      "store: floor read, one read: %.2f ms (load above 8 notes is %.1fx; goal: at most %.0fx)\n",
      readMs, aboveMs / readMs, kLoadGoal);
  std::printf(
      "store: floor read into fresh memory, its pages asked for first: %.2f ms (%.1fx one read; "
      "load is %.1fx it)\n",
      freshMs, freshMs / readMs, aboveMs / freshMs);
  std::printf("store: floor write, one write: %.2f ms\n", writeMs);
  std::printf(
      "store: floor save, one write, fsync, rename and directory sync: %.2f ms (save is %.1fx)\n",
      syncedMs, saveMs / syncedMs);
  std::printf("store: page flip, 8 notes: %.2f us\n", smallFlip);
  std::printf("store: page flip, %d notes: %.2f us (%.2fx the 8-note flip)\n", kBigCount, bigFlip,
              bigFlip / smallFlip);
  std::printf(
      "store: first Enter to frame, a %zu-character note journaled and synced, the journal "
      "made: %.3f ms; floor, one pwrite append of as many bytes and fsync: %.3f ms (%.1fx)\n",
      kStoredLength, firstMs, firstFloorMs, firstMs / firstFloorMs);
  std::printf(
      "store: later Enter to frame, median of %d: %.3f ms; floor, one pwrite append of %lld "
      "bytes and fsync: %.3f ms (%.1fx)\n",
      kStores - 1, enterMs, static_cast<long long>(entrySize), appendMs, enterMs / appendMs);
  return 0;
}
