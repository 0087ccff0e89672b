// quorvane: a full-screen note pad for the terminal. Thin wiring only: the
// command line, the terminal, the file system, one run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "command_line.h"
#include "console/signals.h"
#include "console/terminal_backend.h"
#include "disk/file_system.h"
#include "disk/state_directory.h"
#include "program/session.h"

namespace {

// The help and the version go to standard output as any tool's do, and a write that
// fails there (a full disk, a closed output, a reader gone) is said, with status 1.
int printed(const std::string& text) {
  // A reader that went away is a failed write like the others, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "quorvane: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const qv::CommandLine line = qv::readCommandLine(argc, argv);
  switch (line.request) {
    case qv::CommandLine::kHelp: return printed(qv::helpText());
    case qv::CommandLine::kVersion: return printed(std::string("quorvane ") + QV_VERSION + "\n");
    case qv::CommandLine::kBad:
      std::fprintf(stderr, "%s\n%s", qv::refusalLine(line).c_str(), qv::usageLine());
      return qv::kBadCommandLineStatus;
    case qv::CommandLine::kRun: break;
  }

  try {
    std::string error;
    auto terminal = qv::TerminalBackend::open(error);
    if (!terminal) {
      std::fprintf(stderr, "quorvane: %s\n", error.c_str());
      return 1;
    }
    qv::PosixFileSystem fileSystem;
    fileSystem.setRequestCheck(qv::requestWaiting);
    qv::Session session(*terminal, fileSystem);
    session.pad().channels.setStateDirectory(qv::stateDirectoryFromEnvironment());
    const int status = session.run();
    terminal->restore();
    // The alternate screen is gone by now; the shell still sees the report.
    if (const std::string report = session.fatalErrorLine(); !report.empty()) {
      std::fprintf(stderr, "quorvane: %s\n", report.c_str());
    }
    for (const std::string& notice : session.notices()) {
      std::fprintf(stderr, "quorvane: %s\n", notice.c_str());
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fputs("Program too big\n", stderr);
    return 1;
  }
}
