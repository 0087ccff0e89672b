// quorvane: a full-screen note pad for the terminal. Thin wiring only: the
// command line, the terminal, the file system, one run.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "console/terminal_backend.h"
#include "files/file_system.h"
#include "program/session.h"

namespace {

constexpr const char* kUsage =
    "Usage: quorvane [--help] [--version]\n"
    "A full-screen note pad. Notes live in ./quorvane.ini (eight in a new file).\n"
    "\n"
    "Keys:\n"
    "  Left, Right      previous or next page (wrapping at both ends)\n"
    "  Delete           empty the note on this page\n"
    "  printable key    start a new note in place of this page's one\n"
    "    Backspace, Left  take back one character while typing\n"
    "    Esc              take back everything typed so far\n"
    "    Enter            store the note (it ends at its first comma)\n"
    "  Esc              save the notes and leave\n"
    "  Ctrl+\\           Ctrl+Break: leave without saving (at the next key)\n"
    "\n"
    "Signals: SIGINT is Ctrl+Break; SIGTERM and SIGHUP save the notes and leave.\n"
    "Exit status: 0 after Esc or Ctrl+Break, 1 after an error report.\n";

}  // namespace

int main(int argc, char** argv) {
  // Anything else on the command line is ignored.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorvane %s\n", QV_VERSION);
      return 0;
    }
  }

  try {
    std::string error;
    auto terminal = qv::TerminalBackend::open(error);
    if (!terminal) {
      std::fprintf(stderr, "quorvane: %s\n", error.c_str());
      return 1;
    }
    qv::PosixFileSystem fileSystem;
    qv::Session session(*terminal, fileSystem);
    const int status = session.run();
    terminal->restore();
    // The alternate screen is gone by now; the shell still sees the report.
    if (!session.frame().fatalReport().empty()) {
      std::fprintf(stderr, "quorvane: %s\n", session.frame().fatalReport().c_str());
    }
    return status;
  } catch (const std::bad_alloc&) {
    std::fputs("Program too big\n", stderr);
    return 1;
  }
}
