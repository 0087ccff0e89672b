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
#include <type_traits>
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

// The calls, with what each does and whether it can fail, are listed once in
// file_system_calls.def.
#define QV_FS_CALL(returns, name, parameters, arguments, counted) \
  virtual returns name parameters = 0;
#define QV_FS_QUERY(returns, name, parameters, arguments) virtual returns name parameters = 0;
class FileSystem {
 public:
  virtual ~FileSystem() = default;

#include "disk/file_system_calls.def"
};

// What can fail says so by its result, and only a call that can fail is counted and
// failed by tests: a call listed the wrong way fails the build here.
#define QV_FS_CALL(returns, name, parameters, arguments, counted) \
  static_assert(std::is_same_v<returns, SysResult>, "a query, not a call: " #name);
#define QV_FS_QUERY(returns, name, parameters, arguments) \
  static_assert(!std::is_same_v<returns, SysResult>, "a call, not a query: " #name);
#include "disk/file_system_calls.def"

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

// The seam's calls, declared in the class below.
#define QV_FS_CALL(returns, name, parameters, arguments, counted) returns name parameters override;
#define QV_FS_QUERY(returns, name, parameters, arguments) returns name parameters override;

class PosixFileSystem : public FileSystem {
 public:
  // Asked when a signal interrupts a call: whether the pad has a request waiting (a
  // break, a terminate). Then the call fails with EINTR instead of being repeated, so a
  // call that blocks cannot keep the pad from acting on it.
  void setRequestCheck(std::function<bool()> check) { requestWaiting_ = std::move(check); }

#include "disk/file_system_calls.def"

 private:
  template <typename Call>
  SysResult repeated(Call call);

  std::function<bool()> requestWaiting_;
};

}  // namespace qv
