// What the pad's command line asks for: the full screen, or one of the modes that need
// no terminal. Options go the GNU way (short and long forms, bundled short ones, an
// option's argument attached or next, `--` ending the options); anything not understood
// is a usage error, so a mistyped option never starts the pad on the notes here.
#pragma once

#include <string>
#include <vector>

namespace qv {

inline constexpr int kBadCommandLineStatus = 2;

struct CommandLine {
  enum Request { kRun, kHelp, kVersion, kBad, kList, kFind, kAdd, kPages, kHistory, kMerge };
  Request request = kRun;
  std::string refused;  // for kBad: what is wrong, in words
  bool all = false;     // --all: the empty pages too
  bool json = false;
  std::vector<std::string> words;  // --find's, or --merge's files
  std::string text;                // --add's: the note, or "-" for standard input
  int page = 0;                    // --page; 0 when not given
  int pages = 0;                   // --pages
  std::string directory;           // -C; empty when not given
};

CommandLine readCommandLine(int argc, const char* const* argv);

// The full help, for standard output.
const char* helpText() noexcept;
// The one line shown on standard error after a bad command line.
const char* usageLine() noexcept;
// What standard error says first of a bad command line: the argument refused, and for
// one that is no option, where the notes are instead (no line end).
std::string refusalLine(const CommandLine& line);

}  // namespace qv
