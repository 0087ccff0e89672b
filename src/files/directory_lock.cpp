/*
 * Polls a non-blocking flock on an open descriptor of the directory until it is granted, fails for
 * good or runs out of time; fd_ keeps that descriptor and alone records whether the lock is held.
 */
#include "files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "files/file_system.h"
#include "files/os_error.h"

namespace qv {
namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

bool noLocksHere(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == ENOLCK;
}

}  // namespace

void DirectoryLock::take(const std::string& directory) {
  // A second open of the same directory would conflict with our own flock and wait out kWait.
  if (held()) return;
  const SysResult opened = fs_.open(directory.empty() ? "." : directory,
                                    O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed()) raiseErrno(opened.error);
  const int fd = static_cast<int>(opened.value);
  const auto until = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const SysResult locked = fs_.flock(fd, LOCK_EX | LOCK_NB);
    if (!locked.failed()) break;
    // The descriptor is still kept, so held() turns true and release() closes it as usual.
    if (noLocksHere(locked.error)) break;
    if (locked.error != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
      fs_.close(fd);
      raiseErrno(locked.error == EWOULDBLOCK ? EAGAIN : locked.error);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  fd_ = fd;
}

// Closing the directory lets go of the lock.
void DirectoryLock::release() noexcept {
  if (fd_ < 0) return;
  try {
    fs_.close(fd_);
  } catch (...) {
    // Only a test's file system can throw; the descriptor is the system's to reclaim.
  }
  fd_ = -1;
}

}  // namespace qv
