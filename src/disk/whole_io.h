// Reads and writes that go on, a call after a call, until all the bytes are through.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qv {

class FileSystem;

// Up to `limit` bytes from the start of the file open as `fd`: fewer where it ends sooner,
// never more however it grows meanwhile. Raises the mapped errno, or out of memory.
std::string readAtMost(FileSystem& fs, int fd, off_t limit);

// The file open as `fd`, as long as its status says it is. Raises as readAtMost does, and
// the errno of the status.
std::string readWhole(FileSystem& fs, int fd);

// Writes all of `bytes` at `at`; 0 or the errno of the write that stopped (a write that
// stores nothing is a full disk).
int writeAllAt(FileSystem& fs, int fd, std::string_view bytes, off_t at);

}  // namespace qv
