// A save in place of one changed note at the size limit (a file with a second name, so
// a rename would split it), on the first, a middle and the last page, the same length,
// grown and shrunk, beside its floor: one pwrite and fsync of the range that differs.
// Beside each, the bytes it journaled and wrote and the memory it added, with their
// goals. A small file's save in place beside its floor too. And the file calls a start
// makes before its first frame, beside the goal.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "disk/blocks.h"
#include "disk/file_system.h"
#include "disk/in_place.h"
#include "files/channels.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "values/text.h"

// Every allocation counted, so the memory a save adds is its peak above what it started
// with, not a guess from the process's pages.
namespace {
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

void* noted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  liveBytes += malloc_usable_size(p);
  peakBytes = std::max(peakBytes, liveBytes);
  return p;
}
void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes -= malloc_usable_size(p);
  std::free(p);
}
void* alignedBytes(std::size_t n, std::align_val_t a) {
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<std::size_t>(a), n == 0 ? 1 : n) != 0) p = nullptr;
  return noted(p);
}
}  // namespace

void* operator new(std::size_t n) {
  return noted(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](std::size_t n) {
  return noted(std::malloc(n == 0 ? 1 : n));
}
void* operator new(std::size_t n, std::align_val_t a) {
  return alignedBytes(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return alignedBytes(n, a);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  uncounted(p);
}

namespace {
using Clock = std::chrono::steady_clock;
using qv::bench::die;
using qv::bench::median;
using qv::bench::millis;

constexpr int kCount = 30000;
constexpr std::size_t kNoteLength = 240;
constexpr int kRounds = 5;
constexpr long kCallsGoal = 30;

std::vector<std::string> notesOf(int count) {
  std::vector<std::string> notes;
  for (int i = 1; i <= count; ++i) {
    std::string note = "note " + std::to_string(i) + " ";
    note.resize(kNoteLength, static_cast<char>('a' + i % 26));
    notes.push_back(note);
  }
  return notes;
}

std::string fileOf(const std::vector<std::string>& notes) {
  std::string out = std::to_string(notes.size()) + "\r\n";
  for (const std::string& note : notes) out += "\"" + note + "\"\r\n";
  return out;
}

void writeWhole(const char* name, const std::string& bytes) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0) {
    die("write");
  }
}

// Counts what every pwrite and write puts anywhere: the journal and the file.
class CountsBytes : public qv::FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  qv::SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    bytes += size;
    return FaultyFileSystem::pwrite(fd, data, size, offset);
  }
  qv::SysResult write(int fd, const void* data, std::size_t size) override {
    bytes += size;
    return FaultyFileSystem::write(fd, data, size);
  }
  std::size_t bytes = 0;
};

struct Save {
  double ms = 0;
  std::size_t bytes = 0;  // journaled and written
  std::size_t added = 0;  // the most memory the save held above what it started with
};

// The pad's own save of `notes` through the channels, as the store makes it: in place,
// its bytes made again at the close.
// With `differing`, where the notes' lengths say the bytes can differ, as the store
// works it out for a file in its own form that the look found as read.
Save saveInPlace(const std::vector<std::string>& notes,
                 std::optional<qv::DifferingRange> differing) {
  qv::PosixFileSystem posix;
  CountsBytes fs(posix);
  // As in the pad, the file's place and home were found, and the lock taken, at the start.
  qv::Channels channels(fs);
  channels.lockFile("quorvane.ini");
  channels.unlock();
  fs.bytes = 0;
  const std::size_t before = liveBytes;
  peakBytes = liveBytes;
  Save save;
  const auto start = Clock::now();
  {
    channels.openTextFile("quorvane.ini", 1, qv::FileMode::kOutput, 128);
    const auto all = [&] {
      channels.writeNumber(1, static_cast<qv::Number>(notes.size()));
      channels.endRecord(1);
      for (const std::string& note : notes) {
        channels.writeText(1, note);
        channels.endRecord(1);
      }
    };
    channels.writeAgainWith(1, all, differing);
    all();
    channels.closeAll();
    channels.unlock();
  }
  save.ms = millis(Clock::now() - start);
  save.bytes = fs.bytes;
  save.added = peakBytes - before;
  return save;
}

// The floor: the bytes that differ, written once where they go, and synced.
double floorOf(const std::string& bytes, std::size_t from, std::size_t to) {
  const int fd = ::open("floor.ini", O_WRONLY);
  if (fd < 0) die("open floor");
  const auto start = Clock::now();
  const std::size_t size = to - from;
  if (::pwrite(fd, bytes.data() + from, size, static_cast<off_t>(from)) !=
          static_cast<ssize_t>(size) ||
      ::fsync(fd) != 0) {
    die("pwrite floor");
  }
  const double ms = millis(Clock::now() - start);
  ::close(fd);
  return ms;
}

// Where `now` first and last differs from `old`: to the end where the lengths differ.
void rangeOf(const std::string& old, const std::string& now, std::size_t& from, std::size_t& to) {
  from = static_cast<std::size_t>(
      std::mismatch(old.begin(), old.end(), now.begin(), now.end()).first - old.begin());
  to = std::max(old.size(), now.size());
  if (old.size() == now.size()) {
    to -= static_cast<std::size_t>(
        std::mismatch(old.rbegin(), old.rend(), now.rbegin(), now.rend()).first - old.rbegin());
  }
}

struct Change {
  const char* name;
  int page;
  int grows;  // bytes the note gains, or loses
};

// One change, saved kRounds times over the same old file, its floor between; the save
// compares its bytes with the file's as it makes them, or is told where they differ.
void measure(const std::vector<std::string>& base, const Change& change, bool told) {
  const std::string baseBytes = fileOf(base);
  std::vector<double> saves;
  std::vector<double> floors;
  Save last;
  std::size_t from = 0;
  std::size_t to = 0;
  for (int round = 0; round < kRounds; ++round) {
    writeWhole("quorvane.ini", baseBytes);
    ::unlink("other.ini");
    if (::link("quorvane.ini", "other.ini") != 0) die("link");
    std::vector<std::string> notes = base;
    std::string& note = notes[static_cast<std::size_t>(change.page - 1)];
    note[0] = 'N';
    note.resize(static_cast<std::size_t>(static_cast<int>(note.size()) + change.grows), 'g');
    const std::string changed = fileOf(notes);
    rangeOf(baseBytes, changed, from, to);
    std::optional<qv::DifferingRange> differing;
    if (told) {
      differing = qv::DifferingRange{static_cast<off_t>(from), static_cast<off_t>(to),
                                     static_cast<off_t>(baseBytes.size()),
                                     static_cast<off_t>(changed.size())};
    }
    last = saveInPlace(notes, differing);
    saves.push_back(last.ms);
    writeWhole("floor.ini", baseBytes);
    floors.push_back(floorOf(changed, from, std::min(to, changed.size())));
  }
  const double save = median(saves);
  const double floor = median(floors);
  const std::size_t range = to - from;
  const std::size_t bytesGoal = 2 * range + qv::kBlockSize;
  std::printf(
      "in place: one note %s, %s: %.2f ms; floor, one pwrite and fsync of the %zu bytes "
      "that differ: %.2f ms (%.1fx)\n",
      change.name, told ? "told where from the notes' lengths" : "compared as made", save, range,
      floor, floor > 0 ? save / floor : 0.0);
  std::printf(
      "in place:   journaled and written %zu bytes; goal at most %zu (twice the range and a "
      "block): %s; memory added %zu bytes; goal at most %zu (a block): %s\n",
      last.bytes, bytesGoal, last.bytes <= bytesGoal ? "met" : "NOT MET", last.added,
      qv::kBlockSize, last.added <= qv::kBlockSize ? "met" : "NOT MET");
}

}  // namespace

int main() {
  qv::testing::TempDir dir;
  const std::vector<std::string> base = notesOf(kCount);
  std::printf("in place: %d notes of %zu characters, %.1f MB, a second name; medians of %d runs\n",
              kCount, kNoteLength, static_cast<double>(fileOf(base).size()) / 1e6, kRounds);
  for (const Change& change :
       {Change{"on the first page", 1, 0}, Change{"on a middle page", kCount / 2, 0},
        Change{"on the last page", kCount, 0},
        Change{"on a middle page grown by 100 bytes", kCount / 2, 100},
        Change{"on a middle page shrunk by 100 bytes", kCount / 2, -100}}) {
    for (const bool told : {false, true}) measure(base, change, told);
  }
  std::printf("in place: a small file, 8 notes:\n");
  for (const bool told : {false, true}) measure(notesOf(8), Change{"on the last page", 8, 0}, told);
  ::unlink("floor.ini");
  ::unlink("other.ini");

  // The calls a start makes before its first frame, eight notes and no leftovers.
  writeWhole("quorvane.ini", fileOf(notesOf(8)));
  {
    qv::testing::PadRig warm(qv::testing::Storage::kMemory);
    warm.fileSystem = &warm.posix;
    warm.run();  // makes the lock file, as any first start does
  }
  qv::PosixFileSystem posix;
  qv::FaultyFileSystem counted(posix);
  qv::testing::PadRig rig(qv::testing::Storage::kMemory);
  rig.fileSystem = &counted;
  rig.run();
  std::printf("start: %ld file calls through the seam before the first frame; goal: at most %ld\n",
              counted.calls(), kCallsGoal);
  return 0;
}
