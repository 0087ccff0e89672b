// The built pad on a pseudo-terminal, each figure beside its floor measured in the
// same run: start to the first frame against the exec of a program that prints one
// line, the load and the save of 30,000 notes (above those of 8) against one read and
// one durable replacement of the same bytes, and the peak memory of the large run.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "disk/read_buffer.h"
#include "support/temp_dir.h"

namespace {
using qv::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr int kBigCount = 30000;
constexpr std::size_t kNoteLength = 256;
// The first frame is done once the terminal has been quiet this long.
constexpr std::chrono::milliseconds kQuiet{250};
constexpr double kLoadGoal = 10;  // times one read of the file

using qv::bench::die;
using qv::bench::median;
using qv::bench::millis;
std::string dataFile(int count) {
  return qv::bench::dataFile(count, kNoteLength);
}

// Reads what the program writes until it has been quiet for `quiet` after its first
// byte, or has closed the terminal; the time of the last byte read.
Clock::time_point drain(int fd, std::chrono::milliseconds quiet) {
  Clock::time_point last = Clock::now();
  for (int wait = 5000;; wait = static_cast<int>(quiet.count())) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) return last;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return last;  // EIO once the program has closed its side
    last = Clock::now();
  }
}

struct Child {
  pid_t pid = -1;
  int fd = -1;
  Clock::time_point forked;
};

Child launch(const std::vector<std::string>& argv) {
  Child child;
  winsize size{25, 80, 0, 0};
  child.forked = Clock::now();
  child.pid = forkpty(&child.fd, nullptr, nullptr, &size);
  if (child.pid < 0) die("forkpty");
  if (child.pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("ESCDELAY", "1", 1);  // the lone-Esc wait is not what is measured
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return child;
}

rusage finish(Child& child) {
  int status = 0;
  rusage usage{};
  if (wait4(child.pid, &status, 0, &usage) != child.pid) die("wait4");
  close(child.fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run ended with status %d\n", status);
    std::exit(1);
  }
  return usage;
}

// A small program that prints one line: the time from the start to the end of its
// line, and its peak memory. A forked child counts every page of its parent as its own
// until it calls exec, and the kernel keeps that figure as the peak across the exec; so
// while a pad starts, the files' bytes live on disk only (`kept`), not in this process,
// and this peak shows what remains of the parent's.
struct ExecRun {
  double ms = 0;
  long peakKb = 0;
};
ExecRun execFloor() {
  Child child = launch({"/bin/echo", "one line"});
  const Clock::time_point last = drain(child.fd, std::chrono::seconds(5));
  const rusage usage = finish(child);
  return ExecRun{millis(last - child.forked), usage.ru_maxrss};
}

struct PadRun {
  double startMs = 0;
  double saveMs = 0;
  long peakKb = 0;
};

// Start to the first frame; then a note stored on page 1 (an Esc with nothing changed
// writes nothing), and Esc to the end of the pad; on a copy of the file `kept`.
PadRun runPad(const std::string& program, const std::string& kept) {
  TempDir::write("quorvane.ini", TempDir::read(kept));
  Child child = launch({program});
  PadRun run;
  const Clock::time_point framed = drain(child.fd, kQuiet);
  run.startMs = millis(framed - child.forked);
  if (write(child.fd, "ours\r", 5) != 5) die("write");
  drain(child.fd, kQuiet);
  const auto pressed = Clock::now();
  if (write(child.fd, "\x1b", 1) != 1) die("write");
  drain(child.fd, std::chrono::seconds(30));
  const rusage usage = finish(child);
  run.saveMs = millis(Clock::now() - pressed);
  run.peakKb = usage.ru_maxrss;
  std::string expected = TempDir::read(kept);
  const std::size_t first = expected.find('"');
  expected.replace(first + 1, expected.find('"', first + 1) - first - 1, "ours");
  if (TempDir::read("quorvane.ini") != expected) {
    std::fprintf(stderr, "the save lost the note\n");
    std::exit(1);
  }
  return run;
}

// One read of the whole file, into page-aligned memory a read has filled before: the
// best a read can do.
double readFloor(const std::string& kept) {
  const std::string bytes = TempDir::read(kept);
  TempDir::write("quorvane.ini", bytes);
  const qv::ReadBuffer buffer(bytes.size() + 1);
  double ms = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const auto t = Clock::now();
    const int fd = open("quorvane.ini", O_RDONLY);
    if (fd < 0) die("open");
    if (read(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(bytes.size())) die("read");
    close(fd);
    ms = millis(Clock::now() - t);
  }
  return ms;
}

// One write to a new name, its sync, the rename over the file and the directory's sync.
double replaceFloor(const std::string& kept) {
  const std::string bytes = TempDir::read(kept);
  TempDir::write("quorvane.ini", bytes);
  const auto t = Clock::now();
  int fd = open("floor.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) die("open");
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write");
  if (fsync(fd) != 0) die("fsync");
  close(fd);
  if (rename("floor.tmp", "quorvane.ini") != 0) die("rename");
  fd = open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) die("open .");
  if (fsync(fd) != 0) die("fsync .");
  close(fd);
  return millis(Clock::now() - t);
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks go back to the system when freed, so none is left over at a fork.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  const std::string program =
      std::filesystem::absolute(argc > 1 ? argv[1] : "build/quorvane").string();
  const TempDir dir;
  TempDir::write("small.kept", dataFile(8));
  TempDir::write("big.kept", dataFile(kBigCount));
  const std::size_t bigSize = TempDir::read("big.kept").size();

  std::vector<double> execs, smallStarts, bigStarts, smallSaves, bigSaves, reads, freshReads,
      replaces;
  long peakKb = 0;
  long execPeakKb = 0;
  // Interleaved, so a slow moment of the machine falls on every figure alike.
  for (int round = 0; round < kRounds; ++round) {
    const ExecRun echo = execFloor();
    execs.push_back(echo.ms);
    execPeakKb = std::max(execPeakKb, echo.peakKb);
    const PadRun few = runPad(program, "small.kept");
    const PadRun many = runPad(program, "big.kept");
    smallStarts.push_back(few.startMs);
    smallSaves.push_back(few.saveMs);
    bigStarts.push_back(many.startMs);
    bigSaves.push_back(many.saveMs);
    peakKb = std::max(peakKb, many.peakKb);
    reads.push_back(readFloor("big.kept"));
    freshReads.push_back(qv::bench::freshReadMs("quorvane.ini", bigSize));
    replaces.push_back(replaceFloor("big.kept"));
  }

  const double exec = median(execs);
  const double start = median(smallStarts);
  const double load = median(bigStarts) - start;
  const double save = median(bigSaves) - median(smallSaves);
  const double readMs = median(reads);
  const double freshMs = median(freshReads);
  const double replaceMs = median(replaces);
  const double megabytes = static_cast<double>(bigSize) / (1024.0 * 1024.0);
  std::printf(
      "terminal: medians of %d runs on a pseudo-terminal; %d notes of %zu characters, %.1f MB\n",
      kRounds, kBigCount, kNoteLength, megabytes);
  std::printf(
      "terminal: start to first frame, 8 notes: %.2f ms; floor, exec of one line: %.2f ms (+%.2f "
      "ms)\n",
      start, exec, start - exec);
  std::printf(
      "terminal: load, %d notes above 8: +%.1f ms; floor, one read: %.2f ms (%.1fx; goal: at "
      "most %.0fx)\n",
      kBigCount, load, readMs, load / readMs, kLoadGoal);
  std::printf(
      "terminal: floor, one read into fresh memory, its pages asked for first: %.2f ms (%.1fx one "
      "read; load is %.1fx it)\n",
      freshMs, freshMs / readMs, load / freshMs);
  std::printf(
      "terminal: save, %d notes above 8: +%.1f ms; floor, write, fsync, rename, directory sync: "
      "%.2f ms (%.2fx)\n",
      kBigCount, save, replaceMs, save / replaceMs);
  const double peak = static_cast<double>(peakKb) / 1024.0;
  std::printf(
      "terminal: peak memory, %d notes: %.1f MB; floor, the file's size: %.1f MB (+%.1f MB; a "
      "program that prints one line peaks at %.1f MB started the same way)\n",
      kBigCount, peak, megabytes, peak - megabytes, static_cast<double>(execPeakKb) / 1024.0);
  return 0;
}
