// A save in place of one changed note at the size limit (a file with a second name, so
// a rename would split it), on the first, a middle and the last page, beside its floor:
// one pwrite and fsync of the bytes from that note to the end. And the file calls a
// start makes before its first frame, beside the goal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "disk/file_system.h"
#include "files/channels.h"
#include "program/pad_rig.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "values/text.h"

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

// The pad's own save of `notes` through the channels, timed.
double saveInPlace(const std::vector<std::string>& notes) {
  qv::PosixFileSystem fs;
  qv::Channels channels(fs);
  const auto start = Clock::now();
  channels.openTextFile("quorvane.ini", 1, qv::FileMode::kOutput, 128);
  channels.writeNumber(1, static_cast<qv::Number>(notes.size()));
  channels.endRecord(1);
  for (const std::string& note : notes) {
    channels.writeText(1, note);
    channels.endRecord(1);
  }
  channels.closeAll();
  channels.unlock();
  return millis(Clock::now() - start);
}

// The floor: the changed bytes to the end, written once where they go, and synced.
double floorOf(const std::string& bytes, std::size_t from) {
  const int fd = ::open("floor.ini", O_WRONLY);
  if (fd < 0) die("open floor");
  const auto start = Clock::now();
  const std::size_t size = bytes.size() - from;
  if (::pwrite(fd, bytes.data() + from, size, static_cast<off_t>(from)) !=
          static_cast<ssize_t>(size) ||
      ::fsync(fd) != 0) {
    die("pwrite floor");
  }
  const double ms = millis(Clock::now() - start);
  ::close(fd);
  return ms;
}

}  // namespace

int main() {
  qv::testing::TempDir dir;
  const std::vector<std::string> base = notesOf(kCount);
  const std::string baseBytes = fileOf(base);
  std::printf("in place: %d notes of %zu characters, %.1f MB, a second name; medians of %d runs\n",
              kCount, kNoteLength, static_cast<double>(baseBytes.size()) / 1e6, kRounds);
  struct Where {
    const char* name;
    int page;
  };
  for (const Where where :
       {Where{"first", 1}, Where{"middle", kCount / 2}, Where{"last", kCount}}) {
    std::vector<double> saves;
    std::vector<double> floors;
    std::size_t from = 0;
    for (int round = 0; round < kRounds; ++round) {
      writeWhole("quorvane.ini", baseBytes);
      ::unlink("other.ini");
      if (::link("quorvane.ini", "other.ini") != 0) die("link");
      std::vector<std::string> notes = base;
      notes[static_cast<std::size_t>(where.page - 1)][0] = 'N';
      const std::string changed = fileOf(notes);
      from = 0;
      while (from < changed.size() && changed[from] == baseBytes[from]) ++from;
      saves.push_back(saveInPlace(notes));
      writeWhole("floor.ini", baseBytes);
      floors.push_back(floorOf(changed, from));
    }
    const double save = median(saves);
    const double floor = median(floors);
    std::printf(
        "in place: one note changed on the %s page: %.2f ms; floor, one pwrite and fsync of the "
        "%.2f MB from it to the end: %.2f ms (%.1fx)\n",
        where.name, save, static_cast<double>(baseBytes.size() - from) / 1e6, floor,
        floor > 0 ? save / floor : 0.0);
  }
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
