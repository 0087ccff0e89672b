// File names as the pad gives them: cut, checked, and matched against the directory
// without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "values/text.h"

namespace qv {

class FileSystem;

// The first 255 bytes of the name. Raises 64 for an empty name or one holding "*", "?"
// or a zero byte.
std::string checkedFileName(std::string_view name);
inline std::string checkedFileName(const Text& name) {
  return checkedFileName(name.bytes());
}

// The entry of `entries` that stands for `name`: the name itself when it is there, else
// the first (in byte order) that equals it without regard to ASCII case, else none.
std::string_view matchEntry(std::string_view name, const std::vector<std::string>& entries);

// The path to use for a checked name: its directory part as written, then the matching
// entry of that directory, or the name as written when none matches. Raises 76 when
// the directory does not exist.
std::string resolveFileName(FileSystem& fs, const std::string& name);

// "dir/" for "dir/name", "" for a name without a directory.
std::string directoryPart(const std::string& path);

}  // namespace qv
