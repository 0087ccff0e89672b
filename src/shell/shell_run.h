// What a run from the shell shares: the file system, where the pad's state goes, the
// directory names are shown from, and what it has to say on standard output and error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class FileSystem;

struct ShellRun {
  FileSystem& fs;
  std::string stateDirectory;
  std::string shownFrom;  // "DIR/" after -C DIR, so every file named is found from the shell
  std::string out;        // for standard output
  std::vector<std::string> errors;  // lines for standard error

  std::string named(std::string_view name) const { return shownFrom + std::string(name); }
};

}  // namespace qv
