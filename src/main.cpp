// quorvane: a full-screen note pad for the terminal. Thin wiring only: the
// command line, the file system, then a mode from the shell or the terminal and one run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "console/signals.h"
#include "console/terminal_backend.h"
#include "disk/file_system.h"
#include "disk/state_directory.h"
#include "program/session.h"
#include "shell/add_notes.h"
#include "shell/directory.h"
#include "shell/history_list.h"
#include "shell/list_notes.h"
#include "shell/merge_driver.h"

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

// Standard input as lines, a CR before each LF dropped.
std::vector<std::string> inputLines() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), {});
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// A mode that needs no terminal: its output, then its lines on standard error.
int shellMode(const qv::CommandLine& line, qv::FileSystem& fileSystem) {
  qv::ShellRun run{fileSystem, qv::stateDirectoryFromEnvironment(), {}, {}};
  int status = 1;
  const qv::ListAsked asked{line.all, line.json};
  switch (line.request) {
    case qv::CommandLine::kList: status = qv::listNotes(run, asked); break;
    case qv::CommandLine::kFind: status = qv::findNotes(run, line.words, asked); break;
    case qv::CommandLine::kPages: status = qv::setPages(run, line.pages); break;
    case qv::CommandLine::kHistory: status = qv::listHistory(run); break;
    case qv::CommandLine::kMerge: status = qv::mergeDriver(run, line.words); break;
    case qv::CommandLine::kAdd: {
      const bool fromInput = line.text == "-";
      const std::vector<std::string> texts = fromInput ? inputLines() : std::vector{line.text};
      std::vector<std::string> codes;
      if (!qv::codeNotes(run, texts, fromInput, codes)) break;
      if (line.page != 0 && codes.size() > 1) {
        run.errors.push_back("--page takes one note, and standard input held " +
                             std::to_string(codes.size()) + ": nothing was written");
        break;
      }
      status = qv::addNotes(run, codes, line.page);
      break;
    }
    default: break;
  }
  const int printedStatus = printed(run.out);
  const std::string shownFrom = qv::shownFromDirectory(line.directory);
  for (const std::string& error : run.errors) {
    std::fprintf(stderr, "quorvane: %s\n", qv::namedFrom(error, shownFrom).c_str());
  }
  // A failure of --find is 2, as grep's.
  if (printedStatus != 0) return line.request == qv::CommandLine::kFind ? 2 : 1;
  return status;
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
    case qv::CommandLine::kRun:
    case qv::CommandLine::kList:
    case qv::CommandLine::kFind:
    case qv::CommandLine::kAdd:
    case qv::CommandLine::kPages:
    case qv::CommandLine::kHistory:
    case qv::CommandLine::kMerge: break;
  }

  qv::PosixFileSystem fileSystem;
  if (!line.directory.empty()) {
    if (const std::string error = qv::enterDirectory(fileSystem, line.directory); !error.empty()) {
      std::fprintf(stderr, "quorvane: %s\n", error.c_str());
      return line.request == qv::CommandLine::kFind ? 2 : 1;
    }
  }
  if (line.request != qv::CommandLine::kRun) {
    try {
      return shellMode(line, fileSystem);
    } catch (const std::bad_alloc&) {
      std::fputs("quorvane: out of memory\n", stderr);
      return line.request == qv::CommandLine::kFind ? 2 : 1;
    }
  }

  try {
    std::string error;
    auto terminal = qv::TerminalBackend::open(error);
    if (!terminal) {
      std::fprintf(stderr, "quorvane: %s\n", error.c_str());
      return 1;
    }
    fileSystem.setRequestCheck(qv::requestWaiting);
    qv::Session session(*terminal, fileSystem);
    session.pad().channels.setStateDirectory(qv::stateDirectoryFromEnvironment());
    const std::string shownFrom = qv::shownFromDirectory(line.directory);
    if (!shownFrom.empty()) {
      session.console().setRowRewrite(
          [shownFrom](std::string_view text) { return qv::namedFrom(text, shownFrom); });
    }
    const int status = session.run();
    terminal->restore();
    // The alternate screen is gone by now; the shell still sees the report.
    if (const std::string report = session.fatalErrorLine(); !report.empty()) {
      std::fprintf(stderr, "quorvane: %s\n", qv::namedFrom(report, shownFrom).c_str());
    }
    for (const std::string& notice : session.notices()) {
      std::fprintf(stderr, "quorvane: %s\n", qv::namedFrom(notice, shownFrom).c_str());
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fputs("Program too big\n", stderr);
    return 1;
  }
}
