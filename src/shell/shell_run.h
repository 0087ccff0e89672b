// What a run from the shell shares: the file system, where the pad's state goes, and
// what it has to say on standard output and error.
#pragma once

#include <string>
#include <vector>

namespace qv {

class FileSystem;

struct ShellRun {
  FileSystem& fs;
  std::string stateDirectory;
  std::string out;                  // for standard output
  std::vector<std::string> errors;  // lines for standard error
};

}  // namespace qv
