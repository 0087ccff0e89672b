// A file rewritten where it lies, for when a rename would change what the file is: its
// other names, its owner, a directory that takes no new files, a mount. The old bytes
// stay in memory until the new ones are on disk, and go back should anything fail.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv {

class FileSystem;

// Up to `size` bytes from the start of the file open as `fd`: fewer where it ends
// sooner, never more however it grows meanwhile. Raises the mapped errno.
std::string readFirstBytes(FileSystem& fs, int fd, off_t size);

class InPlaceRewrite {
 public:
  // Keeps the first `size` bytes of the file open as `fd` for reading and writing; no
  // more are read however the file grows meanwhile. Raises the mapped errno.
  InPlaceRewrite(FileSystem& fs, int fd, off_t size);

  off_t oldSize() const { return static_cast<off_t>(old_.size()); }

  // The new bytes are in the file: cuts it to `length` and makes it durable. On failure
  // the old bytes are put back and the mapped errno is raised.
  void finish(off_t length);
  // Writes `bytes` from offset 0, then finishes at their length.
  void rewriteWith(const std::string& bytes);
  // Puts the old bytes back, cut to their length and synced, as far as the file lets.
  void restore() noexcept;

 private:
  [[noreturn]] void restoreAndRaise(int error);

  FileSystem& fs_;
  int fd_;
  std::string old_;
};

}  // namespace qv
