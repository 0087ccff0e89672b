// The file system as the channels see it: the few POSIX calls they need, behind one
// seam so tests can count calls and inject faults.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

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

  virtual SysResult open(const std::string& path, int flags, mode_t mode) = 0;  // value: fd
  virtual SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual SysResult write(int fd, const void* data, std::size_t size) = 0;  // value: stored
  virtual SysResult lseek(int fd, off_t offset, int whence) = 0;
  virtual SysResult fstat(int fd, struct stat& info) = 0;
  virtual SysResult lstat(const std::string& path, struct stat& info) = 0;
  virtual SysResult fsync(int fd) = 0;
  virtual SysResult fchmod(int fd, mode_t mode) = 0;
  virtual SysResult rename(const std::string& from, const std::string& to) = 0;
  virtual SysResult unlink(const std::string& path) = 0;
  virtual SysResult close(int fd) = 0;
  virtual SysResult readLink(const std::string& path, std::string& target) = 0;
  // Every entry but "." and "..", in the order the directory gives them.
  virtual SysResult listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // The process's file creation mask; asking never fails and changes nothing.
  virtual mode_t creationMask() = 0;

  virtual SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) = 0;
  virtual SysResult ftruncate(int fd, off_t length) = 0;
  virtual SysResult fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual SysResult link(const std::string& from, const std::string& to) = 0;
  virtual SysResult flock(int fd, int operation) = 0;  // LOCK_SH, LOCK_EX, LOCK_UN, | LOCK_NB
  // Fills the buffer from the kernel's random source.
  virtual SysResult randomBytes(void* buffer, std::size_t size) = 0;
  // Who the pad runs as: the owner its new files get.
  virtual uid_t effectiveUser() = 0;
  virtual gid_t effectiveGroup() = 0;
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

class PosixFileSystem : public FileSystem {
 public:
  // Asked when a signal interrupts a call: whether the pad has a request waiting (a
  // break, a terminate). Then the call fails with EINTR instead of being repeated, so a
  // call that blocks cannot keep the pad from acting on it.
  void setRequestCheck(std::function<bool()> check) { requestWaiting_ = std::move(check); }

  SysResult open(const std::string& path, int flags, mode_t mode) override;
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  SysResult write(int fd, const void* data, std::size_t size) override;
  SysResult lseek(int fd, off_t offset, int whence) override;
  SysResult fstat(int fd, struct stat& info) override;
  SysResult lstat(const std::string& path, struct stat& info) override;
  SysResult fsync(int fd) override;
  SysResult fchmod(int fd, mode_t mode) override;
  SysResult rename(const std::string& from, const std::string& to) override;
  SysResult unlink(const std::string& path) override;
  SysResult close(int fd) override;
  SysResult readLink(const std::string& path, std::string& target) override;
  SysResult listDirectory(const std::string& path, std::vector<std::string>& names) override;
  mode_t creationMask() override;
  SysResult pwrite(int fd, const void* data, std::size_t size, off_t offset) override;
  SysResult ftruncate(int fd, off_t length) override;
  SysResult fchown(int fd, uid_t owner, gid_t group) override;
  SysResult link(const std::string& from, const std::string& to) override;
  SysResult flock(int fd, int operation) override;
  SysResult randomBytes(void* buffer, std::size_t size) override;
  uid_t effectiveUser() override;
  gid_t effectiveGroup() override;

 private:
  template <typename Call>
  SysResult repeated(Call call);

  std::function<bool()> requestWaiting_;
};

}  // namespace qv
