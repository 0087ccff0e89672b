#include "disk/in_place.h"

#include <algorithm>
#include <cerrno>

#include "disk/file_system.h"
#include "disk/os_error.h"

namespace qv {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// 0, or the errno of the write that stopped; a write that stores nothing is a full disk.
int writeAllAt(FileSystem& fs, int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const SysResult wrote = fs.pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote.failed()) return wrote.error;
    if (wrote.value == 0) return ENOSPC;
    done += static_cast<std::size_t>(wrote.value);
  }
  return 0;
}

}  // namespace

std::string readFirstBytes(FileSystem& fs, int fd, off_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t want = std::min(kReadBlock, bytes.size() - done);
    const SysResult got = fs.pread(fd, bytes.data() + done, want, static_cast<off_t>(done));
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) break;
    done += static_cast<std::size_t>(got.value);
  }
  bytes.resize(done);
  return bytes;
}

InPlaceRewrite::InPlaceRewrite(FileSystem& fs, int fd, off_t size)
    : fs_(fs), fd_(fd), old_(readFirstBytes(fs, fd, size)) {}

void InPlaceRewrite::finish(off_t length) {
  SysResult step = fs_.ftruncate(fd_, length);
  if (!step.failed()) step = fs_.fsync(fd_);
  if (step.failed()) restoreAndRaise(step.error);
}

void InPlaceRewrite::rewriteWith(const std::string& bytes) {
  if (const int error = writeAllAt(fs_, fd_, bytes.data(), bytes.size())) restoreAndRaise(error);
  finish(static_cast<off_t>(bytes.size()));
}

void InPlaceRewrite::restore() noexcept {
  try {
    if (writeAllAt(fs_, fd_, old_.data(), old_.size()) != 0) return;
    if (fs_.ftruncate(fd_, oldSize()).failed()) return;
    fs_.fsync(fd_);
  } catch (...) {
    // Only a test's file system throws; there is nothing more to try.
  }
}

void InPlaceRewrite::restoreAndRaise(int error) {
  restore();
  raiseErrno(error);
}

}  // namespace qv
