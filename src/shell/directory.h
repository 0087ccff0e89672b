// -C DIR: the run goes on as if started in DIR, which is entered as cd enters it.
#pragma once

#include <string>

namespace qv {

class FileSystem;

// Empty once DIR is the working directory; else why it could not be.
std::string enterDirectory(FileSystem& fs, const std::string& directory);

// What names of files get in front so the shell finds them: "DIR/", or "" for none.
std::string shownFromDirectory(const std::string& directory);

}  // namespace qv
