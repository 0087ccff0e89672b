/*
 * Puts the system's file calls behind one SysResult: the call's value, or the errno it failed
 * with. The helper repeated retries interrupted calls, and fromCall turns a raw return into a
 * result. write and randomBytes also carry on after partial results, while pread and pwrite hand
 * back short counts for the caller to continue.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_system.h"

namespace qv {
namespace {

// Must come right after the call, before anything else can change errno.
SysResult fromCall(long value) {
  return value < 0 ? SysResult::fail(errno) : SysResult::ok(value);
}

}  // namespace

// Calls that a signal may interrupt before they did anything are repeated, unless the
// signal brought a request the pad must act on.
template <typename Call>
SysResult PosixFileSystem::repeated(Call call) {
  for (;;) {
    const long value = static_cast<long>(call());
    if (value >= 0 || errno != EINTR) return fromCall(value);
    // Asked only after an interruption, so a call that succeeds is never given up for a waiting
    // request.
    if (requestWaiting_ && requestWaiting_()) return SysResult::fail(EINTR);
  }
}

SysResult PosixFileSystem::open(const std::string& path, int flags, mode_t mode) {
  return repeated([&] { return ::open(path.c_str(), flags, mode); });
}

SysResult PosixFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return repeated([&] { return ::pread(fd, buffer, size, offset); });
}

// A write cut short (a file size limit, a full disk) goes on with the rest, so that
// what stopped it comes back as its errno: a size limit is told apart from a full disk.
SysResult PosixFileSystem::write(int fd, const void* data, std::size_t size) {
  const char* const bytes = static_cast<const char*>(data);
  std::size_t stored = 0;
  for (;;) {
    const SysResult wrote = repeated([&] { return ::write(fd, bytes + stored, size - stored); });
    // Of 100 bytes, 60 may be stored before the disk fills; the next call, for 40, then brings
    // ENOSPC, and the 60 are not reported.
    if (wrote.failed()) return wrote;
    stored += static_cast<std::size_t>(wrote.value);
    // Stops at a write of 0 bytes, which could otherwise repeat without end.
    if (stored == size || wrote.value == 0) return SysResult::ok(static_cast<long>(stored));
  }
}

SysResult PosixFileSystem::lseek(int fd, off_t offset, int whence) {
  return fromCall(static_cast<long>(::lseek(fd, offset, whence)));
}

SysResult PosixFileSystem::fstat(int fd, struct stat& info) {
  return fromCall(::fstat(fd, &info));
}

// A symbolic link is described itself, not followed; comparing device and inode with fstat thus
// shows whether the name itself is the open file.
SysResult PosixFileSystem::lstat(const std::string& path, struct stat& info) {
  return fromCall(::lstat(path.c_str(), &info));
}

SysResult PosixFileSystem::fsync(int fd) {
  return repeated([&] { return ::fsync(fd); });
}

// Sets the bits exactly, while the mode given to open is cut by the umask.
SysResult PosixFileSystem::fchmod(int fd, mode_t mode) {
  return fromCall(::fchmod(fd, mode));
}

SysResult PosixFileSystem::rename(const std::string& from, const std::string& to) {
  return fromCall(::rename(from.c_str(), to.c_str()));
}

SysResult PosixFileSystem::unlink(const std::string& path) {
  return fromCall(::unlink(path.c_str()));
}

// Not repeated on EINTR: on this system the descriptor is gone either way.
SysResult PosixFileSystem::close(int fd) {
  return fromCall(::close(fd));
}

SysResult PosixFileSystem::readLink(const std::string& path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return SysResult::fail(errno);
    // readlink adds no zero byte and does not tell of a cut, so a full buffer counts as cut: a
    // target of 256 bytes is read again with room for 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      target = buffer;
      return SysResult::ok(0);
    }
    // The link may have been cut to the buffer; try again with more room.
    buffer.resize(buffer.size() * 2);
  }
}

SysResult PosixFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return SysResult::fail(errno);
  names.clear();
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // Saved because closedir may change errno.
  const int error = errno;
  ::closedir(directory);
  return error != 0 ? SysResult::fail(error) : SysResult::ok(0);
}

// umask hands back the old mask only by setting a new one, so the old one is put back at once.
mode_t PosixFileSystem::creationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

SysResult PosixFileSystem::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return repeated([&] { return ::pwrite(fd, data, size, offset); });
}

SysResult PosixFileSystem::ftruncate(int fd, off_t length) {
  return repeated([&] { return ::ftruncate(fd, length); });
}

SysResult PosixFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  return fromCall(::fchown(fd, owner, group));
}

// Fails with EEXIST when `to` exists, where rename would replace it.
SysResult PosixFileSystem::link(const std::string& from, const std::string& to) {
  return fromCall(::link(from.c_str(), to.c_str()));
}

SysResult PosixFileSystem::flock(int fd, int operation) {
  return repeated([&] { return ::flock(fd, operation); });
}

SysResult PosixFileSystem::randomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    const SysResult got = repeated([&] { return ::getrandom(bytes + filled, size - filled, 0); });
    if (got.failed()) return got;
    filled += static_cast<std::size_t>(got.value);
  }
  return SysResult::ok(static_cast<long>(size));
}

uid_t PosixFileSystem::effectiveUser() {
  return ::geteuid();
}

gid_t PosixFileSystem::effectiveGroup() {
  return ::getegid();
}

}  // namespace qv
