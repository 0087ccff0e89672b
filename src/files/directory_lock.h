// An advisory lock on a directory, taken by every pad before it checks the data file and
// replaces it, so two pads never save over each other. The lock is on the directory
// itself, so nothing is left behind when a pad is killed.
#pragma once

#include <chrono>
#include <string>

namespace qv {

class FileSystem;

class DirectoryLock {
 public:
  // How long a pad waits for another one's save before its own save fails.
  static constexpr std::chrono::milliseconds kWait{3000};

  explicit DirectoryLock(FileSystem& fs) : fs_(fs) {}
  ~DirectoryLock() { release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Takes the lock on `directory` ("" is the working directory), trying again for a
  // while; raises 70 when another pad still holds it then, or the mapped errno. A
  // directory whose file system has no locks is used without one.
  void take(const std::string& directory);
  void release() noexcept;
  bool held() const { return fd_ >= 0; }

 private:
  FileSystem& fs_;
  int fd_ = -1;
};

}  // namespace qv
