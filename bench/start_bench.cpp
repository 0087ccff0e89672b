// A start and an Esc that changes nothing, each beside its floor: the file calls made
// before the first frame, through the seam and as the system saw them (strace, where it
// is installed), against the goal; and the Esc, whose writes and syncs should be none
// and whose time should be that of a start that ends without saving.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "console/headless_backend.h"
#include "console/key.h"
#include "disk/file_system.h"
#include "frame/frame.h"
#include "program/session.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"
#include "support/write_watch.h"

namespace {
using qv::FsCall;
using qv::testing::TempDir;
using Clock = std::chrono::steady_clock;
using qv::bench::dataFile;
using qv::bench::die;
using qv::bench::median;
using qv::bench::millis;

constexpr int kRounds = 9;
constexpr int kBigCount = 30000;
constexpr std::size_t kNoteLength = 256;
constexpr long kCallsGoal = 30;
const char* const kStrace = "/usr/bin/strace";

// What one run from the start to its end cost, and what its last key made.
struct Run {
  double ms = 0;
  long onData = 0;  // calls that write, rename, link, remove or sync the data file
  long writes = 0;  // write and pwrite, to any file
  long syncs = 0;
};

// The pad from its start to its end, with Esc (or else a break) pressed once it waits;
// the calls counted are those made after it waits.
Run startAndEnd(bool escape) {
  qv::HeadlessBackend backend;
  qv::PosixFileSystem posix;
  qv::testing::WriteWatch counted(posix, "quorvane.ini");
  const auto started = Clock::now();
  qv::Session session(backend, counted);
  try {
    session.run();
    die("the pad did not wait for a key");
  } catch (const qv::ScriptExhausted&) {
  }
  counted.reset();
  counted.forget();
  if (escape) {
    backend.addCharacters("\x1b");
  } else {
    backend.addBreak();
    backend.addKey(qv::scanKey(qv::kScanLeft));  // the break takes effect on the next key
  }
  if (session.proceed() != 0) die("the pad did not end well");
  Run run;
  run.ms = millis(Clock::now() - started);
  run.onData = static_cast<long>(counted.writes().size());
  run.writes = counted.callsOf(FsCall::kWrite) + counted.callsOf(FsCall::kPwrite);
  run.syncs = counted.callsOf(FsCall::kFsync);
  return run;
}

void unchangedEsc(const char* what, const std::string& bytes) {
  TempDir::write("quorvane.ini", bytes);
  std::vector<double> escapes, breaks;
  long onData = 0, writes = 0, syncs = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Run escaped = startAndEnd(true);
    escapes.push_back(escaped.ms);
    onData += escaped.onData;
    writes += escaped.writes;
    syncs += escaped.syncs;
    breaks.push_back(startAndEnd(false).ms);
    if (TempDir::read("quorvane.ini") != bytes) die("an Esc with nothing changed changed the file");
  }
  const double esc = median(escapes);
  const double plain = median(breaks);
  std::printf(
      "start: Esc with nothing changed, %s, %d runs: %ld calls that write, rename or sync the "
      "data file, %ld syncs; floor: none (%ld writes elsewhere: the words of the lock's held "
      "file); start to end %.2f ms; floor, a start that ends unsaved: %.2f ms (%+.2f "
      "ms)\n",
      what, kRounds, onData, syncs, writes, esc, plain, esc - plain);
}

// The calls through the seam up to the first wait, once the lock file is there as after
// any first start.
long seamCalls() {
  qv::PosixFileSystem posix;
  {
    qv::HeadlessBackend backend;
    qv::Session warm(backend, posix);
    backend.addCharacters("\x1b");
    if (warm.run() != 0) die("the first start did not end well");
  }
  qv::HeadlessBackend backend;
  qv::FaultyFileSystem counted(posix);
  qv::Session session(backend, counted);
  try {
    session.run();
    die("the pad did not wait for a key");
  } catch (const qv::ScriptExhausted&) {
  }
  return counted.calls();
}

// Reads what the terminal shows until it has been quiet for `quiet`, or is closed.
void drain(int fd, int quietMs) {
  for (int wait = 5000;; wait = quietMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) return;
    char buffer[4096];
    if (read(fd, buffer, sizeof buffer) <= 0) return;
  }
}

struct Traced {
  long all = 0;     // file calls before the first frame
  long before = 0;  // of them, those before the pad's first call on its directory
};

// The built pad under strace on a pseudo-terminal, to its first frame and on to Esc.
// File calls are those of %file and %desc on anything but the terminal, memory maps
// left out; the pad's own begin with its first call on `directory` or a name in the
// working directory, and the first frame is the first write to the terminal after the
// data file was read.
Traced straceCalls(const std::string& program, const std::string& directory) {
  const std::string trace = std::filesystem::absolute("strace.out").string();
  winsize size{25, 80, 0, 0};
  int fd = -1;
  const pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
  if (pid < 0) die("forkpty");
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("ESCDELAY", "1", 1);
    execl(kStrace, kStrace, "-f", "-y", "-o", trace.c_str(), "-e", "trace=%file,%desc",
          program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  drain(fd, 500);
  if (write(fd, "\x1b", 1) != 1) die("write");
  drain(fd, 1000);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the traced pad did not end well");

  std::ifstream in(trace);
  Traced traced;
  bool looked = false;
  bool read = false;
  for (std::string line; std::getline(in, line);) {
    // "call(args) = result", after the pid where strace puts one first.
    std::size_t call = 0;
    while (call < line.size() && std::isdigit(static_cast<unsigned char>(line[call]))) ++call;
    while (call < line.size() && line[call] == ' ') ++call;
    const std::string name = line.substr(call, line.find('(', call) - call);
    const bool onTerminal =
        line.find("</dev/pts/") != std::string::npos || line.find("</dev/tty") != std::string::npos;
    const bool data = line.find("quorvane.ini") != std::string::npos;
    // strace shows AT_FDCWD with the working directory's path: that alone is no call on it.
    std::string bare = line;
    for (std::size_t at = bare.find("AT_FDCWD<"); at != std::string::npos;
         at = bare.find("AT_FDCWD<", at)) {
      bare.erase(at + 8, bare.find('>', at) - at - 7);
    }
    const std::size_t named = bare.find("AT_FDCWD, \"");
    const bool own = data || bare.find(directory) != std::string::npos ||
                     (named != std::string::npos && bare[named + 11] != '/');
    if (onTerminal) {
      if (read && name == "write") break;
      continue;
    }
    if (name.starts_with("mmap") || name == "munmap" || name == "mprotect" || name == "execve" ||
        line.find("+++") != std::string::npos || line.find("---") != std::string::npos) {
      continue;
    }
    if (own && !looked) {
      looked = true;
      traced.before = traced.all;
    }
    if (data && (name == "pread64" || name == "read")) read = true;
    ++traced.all;
  }
  std::filesystem::remove(trace);
  if (!read) die("the trace shows no read of the data file");
  return traced;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      std::filesystem::absolute(argc > 1 ? argv[1] : "build/quorvane").string();
  const TempDir dir;
  unchangedEsc("8 notes", dataFile(8, kNoteLength));
  unchangedEsc("30000 notes", dataFile(kBigCount, kNoteLength));

  TempDir::write("quorvane.ini", dataFile(8, kNoteLength));
  const long seam = seamCalls();
  std::printf(
      "start: %ld file calls through the seam before the first frame, 8 notes; goal: at "
      "most %ld\n",
      seam, kCallsGoal);
  if (access(kStrace, X_OK) != 0) {
    std::printf("start: no strace figure: %s is not installed\n", kStrace);
    return 0;
  }
  const Traced traced = straceCalls(program, dir.path());
  std::printf(
      "start: %ld file system calls before the first frame as strace saw them, 8 notes: %ld "
      "before the pad's first call on its directory (loader, locale, terminal), %ld the pad's own "
      "(a call through the seam may be several); goal, calls through the seam: at most %ld\n",
      traced.all, traced.before, traced.all - traced.before, kCallsGoal);
  return 0;
}
