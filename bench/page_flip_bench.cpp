// The bytes the pad writes to its terminal for one Right arrow between two
// empty pages, and the time from the key to the end of that output, measured
// on a pseudo-terminal. The floor of the bytes is the changed counter cell and a
// cursor move; that of the time, the same key sent back by a program that echoes it.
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Burst {
  std::string bytes;
  Clock::time_point last;
};

// Reads until the terminal has been quiet for `quiet`.
Burst readBurst(int fd, std::chrono::milliseconds quiet, std::chrono::milliseconds first) {
  Burst burst;
  auto wait = first;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return burst;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return burst;
    burst.bytes.append(buffer, static_cast<std::size_t>(n));
    burst.last = Clock::now();
    wait = quiet;
  }
}

// User plus system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// The quiet that ends a flip's output, so every key after the first comes after it. A
// processor left idle that long takes longer to wake, so the floor waits as long too.
constexpr std::chrono::milliseconds kQuiet{150};

// The key's round trip through a pseudo-terminal to a program that sends its bytes
// straight back, each key after the same quiet as a flip's: the median, in
// microseconds, of `rounds`.
double echoFloor(int rounds) {
  winsize size{25, 80, 0, 0};
  int fd = -1;
  const pid_t child = forkpty(&fd, nullptr, nullptr, &size);
  if (child < 0) return -1;
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", "stty raw -echo && echo ready && exec cat",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  while (seen.find("ready") == std::string::npos) {
    const Burst burst = readBurst(fd, std::chrono::milliseconds(50), std::chrono::seconds(5));
    if (burst.bytes.empty()) return -1;
    seen += burst.bytes;
  }
  std::vector<double> micros;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(kQuiet);
    const auto sent = Clock::now();
    if (write(fd, "\x1b[C", 3) != 3) return -1;
    std::size_t got = 0;
    while (got < 3) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return -1;
      char buffer[16];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
  std::sort(micros.begin(), micros.end());
  return micros[micros.size() / 2];
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 27) {
      out += "\\e";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      std::filesystem::absolute(argc > 1 ? argv[1] : "build/quorvane").string();
  const qv::testing::TempDir dir;
  // Eight empty notes already there: a pad that had to make them would sync a new file
  // before its first frame, and a slow disk would split that frame in two.
  qv::testing::TempDir::write("quorvane.ini", qv::testing::kDefaultFile);

  constexpr int kRounds = 20;
  std::vector<std::size_t> sizes;
  std::vector<double> micros;
  std::string sample;
  winsize size{25, 80, 0, 0};
  int fd = -1;
  const pid_t child = forkpty(&fd, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const Burst start = readBurst(fd, std::chrono::milliseconds(300), std::chrono::seconds(5));
  if (start.bytes.empty()) {
    std::fprintf(stderr, "the pad drew nothing\n");
    return 1;
  }

  // Idle: the pad blocks while it waits, so its CPU time should not move.
  const long idleBefore = cpuTicks(child);
  usleep(2'000'000);
  const long idleTicks = cpuTicks(child) - idleBefore;

  for (int i = 0; i < kRounds; ++i) {
    const auto sent = Clock::now();
    if (write(fd, "\x1b[C", 3) != 3) return 1;
    const Burst flip = readBurst(fd, kQuiet, std::chrono::seconds(2));
    sizes.push_back(flip.bytes.size());
    micros.push_back(std::chrono::duration<double, std::micro>(flip.last - sent).count());
    if (i == 0) sample = flip.bytes;
  }
  (void)!write(fd,
               "\x1c"
               "x",
               2);  // Ctrl+\ then a key: leave without saving
  int status = 0;
  waitpid(child, &status, 0);
  close(fd);

  std::sort(micros.begin(), micros.end());
  const double floorMicros = echoFloor(kRounds);
  std::printf("first frame: %zu bytes\n", start.bytes.size());
  std::printf("idle CPU: %ld ticks of %ld per second over 2 s waiting for a key\n", idleTicks,
              sysconf(_SC_CLK_TCK));
  std::printf("page flip: %zu bytes per Right arrow (max %zu), e.g. %s\n", sizes.front(),
              *std::max_element(sizes.begin(), sizes.end()), printable(sample).c_str());
  std::printf(
      "page flip: key to end of output, median %.0f us, best %.0f us (%d flips); floor, the key "
      "echoed back: %.0f us (%.1fx)\n",
      micros[micros.size() / 2], micros.front(), kRounds, floorMicros,
      micros[micros.size() / 2] / floorMicros);
  return 0;
}
