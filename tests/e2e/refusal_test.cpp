// The real program started on a data file that is no regular file: it must end at
// once with status 1, say on standard error what the file is, hand the terminal back,
// and leave the directory as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace qv {
namespace {
using testing::TempDir;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// QV_PROGRAM wins when set; it is made absolute at once, because the caller resolves it before
// laying out cases under relative names. Otherwise the program is looked for beside this test
// binary, whose path the /proc/self/exe link gives. An unreadable link yields an empty path, which
// the test takes as a reason to skip.
fs::path programPath() {
  if (const char* given = std::getenv("QV_PROGRAM")) return fs::absolute(given);
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path() / "quorvane";
}

struct PadRun {
  int status = -1;  // -1: still running at the deadline (then killed)
  std::string terminal;
  std::string errors;
};

// One run on an 80 by 25 pseudo-terminal, standard error to a file; `keys` are typed
// once the page is drawn.
PadRun runPad(const fs::path& program, std::chrono::milliseconds limit,
              const std::string& keys = "") {
  const std::string errorFile =
      fs::temp_directory_path() / ("qv-refusal-" + std::to_string(getpid()));
  winsize size{25, 80, 0, 0};
  int fd = -1;
  const pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
  if (pid == 0) {
    const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  PadRun run;
  const auto deadline = Clock::now() + limit;
  bool typed = keys.empty();
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) run.terminal.append(buffer, static_cast<std::size_t>(n));
    }
    if (!typed && run.terminal.find("of  8") != std::string::npos) {
      typed = write(fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
  }
  if (run.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // What the pad wrote just before it ended may still wait in the terminal: taken whole,
  // until the terminal says its other side is gone.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    run.terminal.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  run.errors = TempDir::read(errorFile);
  fs::remove(errorFile);
  return run;
}

void makeSocket(const char* path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the name that bind made, so a socket file remains with nobody
  // listening.
  close(s);
}

TEST(Refusal, AnythingButARegularFileEndsThePadAtOnce) {
  const fs::path program = programPath();
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "no program at " << program << " (build quorvane, or set QV_PROGRAM)";
  }
  struct Case {
    const char* what;
    std::function<void()> layOut;
    const char* says;  // after "quorvane: quorvane.ini "
  };
  const bool root = geteuid() == 0;
  const Case cases[] = {
      {"directory", [] { fs::create_directory("quorvane.ini"); },
       "is a directory, not a regular file"},
      {"FIFO", [] { ASSERT_EQ(mkfifo("quorvane.ini", 0644), 0); }, "is a FIFO, not a regular file"},
      {"character device",
       [root] {
         if (root) {
           ASSERT_EQ(mknod("quorvane.ini", S_IFCHR | 0666, makedev(1, 3)), 0);
         } else {
           fs::create_symlink("/dev/null", "quorvane.ini");
         }
       },
       root ? "is a character device, not a regular file"
            : "leads to a character device, not a regular file"},
      {"socket", [] { makeSocket("quorvane.ini"); }, "is a socket, not a regular file"},
      {"link to a directory",
       [] {
         fs::create_directory("d");
         fs::create_symlink("d", "quorvane.ini");
       },
       "leads to a directory, not a regular file"},
      {"link to a FIFO",
       [] {
         ASSERT_EQ(mkfifo("p", 0644), 0);
         fs::create_symlink("p", "quorvane.ini");
       },
       "leads to a FIFO, not a regular file"},
      {"link to /dev/zero", [] { fs::create_symlink("/dev/zero", "quorvane.ini"); },
       "leads to a character device, not a regular file"},
      {"link to a socket",
       [] {
         makeSocket("s");
         fs::create_symlink("s", "quorvane.ini");
       },
       "leads to a socket, not a regular file"},
      {"dangling link", [] { fs::create_symlink("gone/notes.ini", "quorvane.ini"); },
       "is a dangling symbolic link"},
      {"link loop",
       [] {
         fs::create_symlink("b", "quorvane.ini");
         fs::create_symlink("quorvane.ini", "b");
       },
       "is a symbolic link loop"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.layOut();
    const std::string before = dir.listing();
    // It ends by itself, never waiting on what it found (a FIFO's open would block):
    // a run still going at the deadline has status -1.
    const PadRun run = runPad(program, std::chrono::seconds(5));
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.errors.find(std::string("quorvane: quorvane.ini ") + c.says + " (Error "),
              std::string::npos)
        << c.what << ": " << run.errors;
    // The alternate screen was left: the terminal is the shell's again.
    EXPECT_NE(run.terminal.find("\x1b[?1049l"), std::string::npos) << c.what;
    EXPECT_EQ(dir.listing(), before) << c.what;
  }

  // And a regular file, for contrast: the pad starts, and Esc saves the note typed.
  TempDir dir;
  TempDir::write("quorvane.ini", testing::kDefaultFile);
  const PadRun run = runPad(program, std::chrono::seconds(10), "a\r\x1b");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(dir.listing(), "quorvane.ini");
  EXPECT_EQ(TempDir::read("quorvane.ini"), "8\r\n\"a\"\r\n" + testing::kDefaultFile.substr(7));
}

}  // namespace
}  // namespace qv
