// What the pad's command line asks for. Nothing but the two informational
// options is accepted, so that a mistyped option or a file name never starts
// the pad on the notes in the current directory.
#pragma once

#include <string>

namespace qv {

inline constexpr int kBadCommandLineStatus = 2;

struct CommandLine {
  enum Request { kRun, kHelp, kVersion, kBad };
  Request request = kRun;
  std::string refused;  // the first argument not understood, for kBad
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
