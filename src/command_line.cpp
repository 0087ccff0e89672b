#include "command_line.h"

#include <string_view>

namespace qv {
namespace {

constexpr const char* kUsage = "Usage: quorvane [-h | --help] [-V | --version]\n";

constexpr const char* kHelp =
    "Usage: quorvane [-h | --help] [-V | --version]\n"
    "A full-screen note pad. Notes live in ./quorvane.ini (eight in a new file),\n"
    "as code page 437 bytes: read it with iconv -f CP437 -t UTF-8 quorvane.ini.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Keys:\n"
    "  Left, Right      previous or next page (wrapping at both ends)\n"
    "  Delete           empty the note on this page\n"
    "  Ctrl or Alt with Left, Right or Delete\n"
    "                   keys of their own: ignored here, code 0 in a note\n"
    "  printable key    start a new note in place of this page's one\n"
    "    Backspace, Left  take back one character while typing\n"
    "    Esc              take back everything typed so far\n"
    "    Enter            store the note (it ends at its first comma)\n"
    "  Esc              save the notes and leave\n"
    "  Ctrl+\\           Ctrl+Break: leave without saving (at the next key, or at\n"
    "                   once when pressed again)\n"
    "  F1, Ctrl+G       show these keys on the page until the next key, which then\n"
    "                   acts as on the page\n"
    "\n"
    "Signals: SIGINT is Ctrl+Break; SIGTERM and SIGHUP save the notes and leave;\n"
    "any other that ends a program gives the terminal back first.\n"
    "Exit status:\n"
    "  0        after Esc or Ctrl+Break\n"
    "  1        after an error report, when the pad cannot start, or when this help\n"
    "           cannot be written\n"
    "  2        for a bad command line\n"
    "  128+n    when signal n ended it (SIGTERM and SIGHUP save once notes are read)\n";

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    CommandLine::Request asked = CommandLine::kBad;
    if (argument == "--help" || argument == "-h") asked = CommandLine::kHelp;
    if (argument == "--version" || argument == "-V") asked = CommandLine::kVersion;
    if (asked == CommandLine::kBad) return {CommandLine::kBad, std::string(argument)};
    // The first of several good options is the one answered.
    if (line.request == CommandLine::kRun) line.request = asked;
  }
  return line;
}

const char* helpText() noexcept {
  return kHelp;
}

const char* usageLine() noexcept {
  return kUsage;
}

// A file name is the likeliest argument that is no option: the pad takes none.
std::string refusalLine(const CommandLine& line) {
  if (line.refused.starts_with('-')) return "quorvane: unknown option '" + line.refused + "'";
  return "quorvane: unknown argument '" + line.refused +
         "': the pad keeps its notes in quorvane.ini in the current directory; see --help";
}

}  // namespace qv
