// File names as the pad gives them: cut, checked, and matched against a directory
// without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The first 255 bytes of the name. Raises 64 for an empty name or one holding "*", "?"
// or a zero byte.
std::string checkedFileName(std::string_view name);

// The entry of `entries` that stands for `name`: the name itself when it is there, else
// the first (in byte order) that equals it without regard to ASCII case, else none.
std::string_view matchEntry(std::string_view name, const std::vector<std::string>& entries);

// "dir/" for "dir/name", "" for a name without a directory.
std::string directoryPart(const std::string& path);

}  // namespace qv
