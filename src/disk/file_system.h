// The file system as the pad sees it: the few POSIX calls it needs, behind one seam so
// tests can count calls and inject faults. Every call that takes a name takes it
// relative to a directory descriptor, so a name resolved once cannot be redirected by
// a link swapped in for a directory on the way to it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "disk/process_tag.h"

namespace qv {

// The working directory, where a directory descriptor is asked for.
inline constexpr int kWorkingDirectory = AT_FDCWD;

// What a call returns: value -1 and the errno in error on failure, error 0 otherwise.
struct SysResult {
  long value = 0;
  int error = 0;

  bool failed() const { return value < 0; }
  static SysResult ok(long v) { return SysResult{v, 0}; }
  static SysResult fail(int e) { return SysResult{-1, e}; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // value: the descriptor. A name of "." opens `dir` itself again.
  virtual SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) = 0;
  // The entry itself: a link at the end is not followed.
  virtual SysResult statAt(int dir, const std::string& name, struct stat& info) = 0;
  virtual SysResult renameAt(int dir, const std::string& from, const std::string& to) = 0;
  virtual SysResult unlinkAt(int dir, const std::string& name) = 0;
  // A second name in `dir` for the file named `from` there.
  virtual SysResult linkAt(int dir, const std::string& from, const std::string& to) = 0;
  virtual SysResult readLinkAt(int dir, const std::string& name, std::string& target) = 0;
  // Every entry but "." and ".." of the directory open as `dir`, in the order it gives
  // them; it needs read permission there, which `dir` itself may lack.
  virtual SysResult listDirectory(int dir, std::vector<std::string>& names) = 0;
  virtual SysResult mkdirAt(int dir, const std::string& name, mode_t mode) = 0;
  // The directory's inode flags (FS_APPEND_FL, FS_IMMUTABLE_FL, ...); it needs read
  // permission there.
  virtual SysResult attributesOf(int dir, unsigned& flags) = 0;
  // The path the directory open as `dir` has now, from the root.
  virtual SysResult pathOf(int dir, std::string& path) = 0;
  // The directory open as `dir` becomes the working directory.
  virtual SysResult changeDirectory(int dir) = 0;
  // A file in memory that no directory names, open for reading and writing.
  virtual SysResult anonymousFile() = 0;

  virtual SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual SysResult write(int fd, const void* data, std::size_t size) = 0;  // value: stored
  virtual SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) = 0;
  virtual SysResult lseek(int fd, off_t offset, int whence) = 0;
  virtual SysResult fstat(int fd, struct stat& info) = 0;
  virtual SysResult fsync(int fd) = 0;
  virtual SysResult ftruncate(int fd, off_t length) = 0;
  virtual SysResult fchmod(int fd, mode_t mode) = 0;
  virtual SysResult fchown(int fd, uid_t owner, gid_t group) = 0;
  // The file's access ACL as the system stores it; fails with ENODATA where it has none
  // (its mode bits say it all).
  virtual SysResult accessAcl(int fd, std::string& value) = 0;
  // Sets it; an empty value removes it.
  virtual SysResult setAccessAcl(int fd, const std::string& value) = 0;
  // A record lock on the whole file, held by this open file description, never waited
  // for: F_WRLCK, F_RDLCK or F_UNLCK. EAGAIN while another holds it.
  virtual SysResult lockRecord(int fd, short type) = 0;
  // The type of a lock another open file description holds that keeps a write lock on
  // the whole file out: F_RDLCK, F_WRLCK, or F_UNLCK where there is none.
  virtual SysResult testLock(int fd, short& type) = 0;
  virtual SysResult close(int fd) = 0;

  // The process's file creation mask; asking never fails and changes nothing.
  virtual mode_t creationMask() = 0;
  // Fills the buffer from the kernel's random source.
  virtual SysResult randomBytes(void* buffer, std::size_t size) = 0;
  // Who the pad runs as: the owner its new files get.
  virtual uid_t effectiveUser() = 0;
  virtual gid_t effectiveGroup() = 0;
  // The time now, in seconds since the epoch, for names that say when.
  virtual time_t now() = 0;
  // This machine's clock in nanoseconds since the epoch: when a note was stored, set
  // against a file's modification time.
  virtual long long clockNanos() = 0;
  // This pad's own clock, in milliseconds, which no one sets: how long something has
  // stayed as it was, never compared with another machine's time.
  virtual long long monotonicMillis() = 0;
  // Waits that long on that clock; fails with EINTR at once where a signal brought a
  // request the pad must act on (a break, a terminate), so no wait outlasts one.
  virtual SysResult pause(long long millis) = 0;
  // This process, and whether the process of `pid` that started at `start` still runs in
  // this process's pid namespace.
  virtual ProcessTag self() = 0;
  virtual bool runs(long pid, unsigned long long start) = 0;
};

// Closes and ignores the outcome: for descriptors let go of on the way out of a failure,
// where only a test's file system could throw.
inline void closeQuietly(FileSystem& fs, int fd) noexcept {
  try {
    fs.close(fd);
  } catch (...) {
    // The descriptor is the system's to reclaim.
  }
}

// A descriptor that is closed, quietly, unless it is handed on.
class Descriptor {
 public:
  Descriptor(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fs_(other.fs_), fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fs_ = other.fs_;
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) closeQuietly(*fs_, fd_);
    fd_ = -1;
  }

 private:
  FileSystem* fs_;
  int fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  // Asked when a signal interrupts a call: whether the pad has a request waiting (a
  // break, a terminate). Then the call fails with EINTR instead of being repeated, so a
  // call that blocks cannot keep the pad from acting on it.
  void setRequestCheck(std::function<bool()> check) { requestWaiting_ = std::move(check); }

  SysResult openAt(int dir, const std::string& name, int flags, mode_t mode) override;
  SysResult statAt(int dir, const std::string& name, struct stat& info) override;
  SysResult renameAt(int dir, const std::string& from, const std::string& to) override;
  SysResult unlinkAt(int dir, const std::string& name) override;
  SysResult linkAt(int dir, const std::string& from, const std::string& to) override;
  SysResult readLinkAt(int dir, const std::string& name, std::string& target) override;
  SysResult listDirectory(int dir, std::vector<std::string>& names) override;
  SysResult mkdirAt(int dir, const std::string& name, mode_t mode) override;
  SysResult attributesOf(int dir, unsigned& flags) override;
  SysResult pathOf(int dir, std::string& path) override;
  SysResult changeDirectory(int dir) override;
  SysResult anonymousFile() override;
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  SysResult write(int fd, const void* data, std::size_t size) override;
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
  SysResult lseek(int fd, off_t offset, int whence) override;
  SysResult fstat(int fd, struct stat& info) override;
  SysResult fsync(int fd) override;
  SysResult ftruncate(int fd, off_t length) override;
  SysResult fchmod(int fd, mode_t mode) override;
  SysResult fchown(int fd, uid_t owner, gid_t group) override;
  SysResult accessAcl(int fd, std::string& value) override;
  SysResult setAccessAcl(int fd, const std::string& value) override;
  SysResult lockRecord(int fd, short type) override;
  SysResult testLock(int fd, short& type) override;
  SysResult close(int fd) override;
  mode_t creationMask() override;
  SysResult randomBytes(void* buffer, std::size_t size) override;
  uid_t effectiveUser() override;
  gid_t effectiveGroup() override;
  time_t now() override;
  long long clockNanos() override;
  long long monotonicMillis() override;
  SysResult pause(long long millis) override;
  ProcessTag self() override;
  bool runs(long pid, unsigned long long start) override;

 private:
  template <typename Call>
  SysResult repeated(Call call);

  std::function<bool()> requestWaiting_;
};

}  // namespace qv
