/*
 * Reads fill a buffer sized beforehand and raise what fails; the write loop returns its errno
 * instead, leaving the caller to raise it.
 */
#include "disk/whole_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "disk/blocks.h"
#include "disk/file_system.h"
#include "disk/os_error.h"
#include "values/failure.h"

namespace qv {

std::string readAtMost(FileSystem& fs, int fd, off_t limit) {
  std::string bytes;
  try {
    // A negative limit would turn into a huge size in the cast, so it counts as 0.
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(limit, 0)));
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  } catch (const std::length_error&) {
    raiseError(kErrOutOfMemory);
  }
  const SysResult got = readFull(fs, fd, bytes.data(), bytes.size(), 0);
  if (got.failed()) raiseErrno(got.error);
  // Drops the zero bytes left after a short read: limit 100 with 40 read leaves 40.
  bytes.resize(static_cast<std::size_t>(got.value));
  return bytes;
}

std::string readWhole(FileSystem& fs, int fd) {
  struct stat info {};
  if (const SysResult looked = fs.fstat(fd, info); looked.failed()) raiseErrno(looked.error);
  return readAtMost(fs, fd, info.st_size);
}

int writeAllAt(FileSystem& fs, int fd, std::string_view bytes, off_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // After 4 of 10 bytes stored at 100, the next call writes 6 at 104.
    const SysResult wrote =
        fs.pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (wrote.failed()) return wrote.error;
    // Without this, `done` would stand still and the loop never end.
    if (wrote.value == 0) return ENOSPC;
    done += static_cast<std::size_t>(wrote.value);
  }
  return 0;
}

}  // namespace qv
