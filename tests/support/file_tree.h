// Everything under a directory written out as text, taken through the file system
// seam alone, so the same description can be had of the disk and of memory.
#pragma once

#include <string>

#include "disk/file_system.h"

namespace qv::testing {

// One line per entry, sorted by path: the path, the kind, the permission bits in octal
// and the contents (a link's target); a directory's entries follow it. A call that
// fails shows up in the line as its errno.
std::string describeTree(FileSystem& fs, const std::string& directory = ".");

}  // namespace qv::testing
