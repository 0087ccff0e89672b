// -C DIR: the run goes on as if started in DIR, which is entered as cd enters it.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class FileSystem;

// Empty once DIR is the working directory; else why it could not be.
std::string enterDirectory(FileSystem& fs, const std::string& directory);

// What names of files get in front so the shell finds them: "DIR/", or "" for none.
std::string shownFromDirectory(const std::string& directory);

// `line` with `shownFrom` in front of every name of the data file and of the pad's files
// beside it ("quorvane.ini", "quorvane.ini.<stamp>.conflict", ".quorvane.ini.lock"), so
// a report made in DIR names them as found from where the shell is.
std::string namedFrom(std::string_view line, std::string_view shownFrom);

}  // namespace qv
