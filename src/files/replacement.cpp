#include "files/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files/file_system.h"
#include "files/file_target.h"
#include "files/in_place.h"
#include "files/os_error.h"
#include "files/private_files.h"
#include "files/refusal.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr mode_t kAnyWrite = 0222;

std::string readWhole(FileSystem& fs, int fd) {
  struct stat info {};
  const SysResult looked = fs.fstat(fd, info);
  if (looked.failed()) raiseErrno(looked.error);
  return readFirstBytes(fs, fd, info.st_size);
}

}  // namespace

Replacement::Replacement(FileSystem& fs, const std::string& path, mode_t modeIfNew, Growth growth,
                         const BackupLink* backup)
    : fs_(fs), growth_(growth) {
  try {
    prepare(path, modeIfNew, backup);
  } catch (...) {
    discard();
    throw;
  }
}

Replacement::~Replacement() {
  discard();
}

void Replacement::prepare(const std::string& path, mode_t modeIfNew, const BackupLink* backup) {
  targetPath_ = followToFile(fs_, path);
  removeStalePrivateFiles(fs_, targetPath_);
  const uid_t user = fs_.effectiveUser();
  const gid_t group = fs_.effectiveGroup();
  mode_ = modeIfNew;
  bool inPlace = false;
  struct stat info {};
  targetFd_ = openRegular(fs_, targetPath_, O_RDWR, info);
  if (targetFd_ >= 0) {
    replacesExisting_ = true;
    // A file its owner made read-only is refused even where the system would let us.
    // The report then reads as it does for a user the system itself refuses.
    if ((info.st_mode & kAnyWrite) == 0) raiseErrno(EACCES);
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    oldSize_ = info.st_size;
    sharesBackup_ =
        backup != nullptr && backup->device == info.st_dev && backup->inode == info.st_ino;
    // The backup's own name was made for a file replaced by a rename next; counting it
    // would rewrite the backup's bytes in place along with the file's.
    const nlink_t ownNames = sharesBackup_ ? 2 : 1;
    inPlace = info.st_nlink > ownNames || (user != 0 && owner_ != user);
  }
  if (!inPlace) {
    const SysResult created = createPrivateFile(fs_, targetPath_, privatePath_);
    if (created.failed()) {
      // A directory that takes no new files may still let its file be rewritten, unless
      // the backup is the same inode: writing it in place would spoil the backup too.
      if (!replacesExisting_ || sharesBackup_ ||
          (created.error != EACCES && created.error != EPERM)) {
        // The file's directory is missing: say so, not that the file is.
        if (created.error == ENOENT) raiseError(kErrPathNotFound);
        raiseErrno(created.error);
      }
      inPlace = true;
    } else {
      fd_ = static_cast<int>(created.value);
      pending_ = true;
      if (replacesExisting_ && (owner_ != user || group_ != group) &&
          fs_.fchown(fd_, owner_, group_).failed()) {
        if (sharesBackup_) raiseErrno(EPERM);
        dropPrivate();
        inPlace = true;
      }
    }
  }
  if (inPlace) {
    rewrite_ = std::make_unique<InPlaceRewrite>(fs_, targetFd_, oldSize_);
    fd_ = targetFd_;
    pending_ = true;
  }
}

void Replacement::dropPrivate() noexcept {
  if (fd_ < 0 || fd_ == targetFd_) return;
  closeQuietly(fs_, fd_);
  try {
    fs_.unlink(privatePath_);
  } catch (...) {
    // Only a test's file system throws; the next save removes the leftover.
  }
  fd_ = -1;
  pending_ = false;
}

void Replacement::closeTarget() noexcept {
  if (targetFd_ < 0) return;
  closeQuietly(fs_, targetFd_);
  if (fd_ == targetFd_) fd_ = -1;
  targetFd_ = -1;
}

void Replacement::discard() noexcept {
  if (pending_ && rewrite_) rewrite_->restore();
  pending_ = false;
  dropPrivate();
  closeTarget();
}

void Replacement::commit() {
  if (rewrite_) {
    commitInPlace();
  } else {
    moveIntoPlace();
  }
}

void Replacement::commitInPlace() {
  const SysResult end = fs_.lseek(fd_, 0, SEEK_CUR);
  if (end.failed()) {
    discard();
    raiseErrno(end.error);
  }
  const off_t written = static_cast<off_t>(end.value);
  pending_ = false;
  try {
    rewrite_->finish(growth_ == Growth::kAppend ? std::max(written, oldSize_) : written);
  } catch (...) {
    closeTarget();
    throw;
  }
  closeTarget();
}

void Replacement::moveIntoPlace() {
  // The bits first, so the one sync makes them durable along with the bytes.
  SysResult step = fs_.fchmod(fd_, mode_);
  if (!step.failed()) step = fs_.fsync(fd_);
  if (!step.failed()) step = fs_.rename(privatePath_, targetPath_);
  if (step.failed() && step.error == EBUSY && replacesExisting_ && !sharesBackup_) {
    // A file mounted on its own cannot be renamed over: its bytes are written instead.
    try {
      const std::string bytes = readWhole(fs_, fd_);
      dropPrivate();
      pending_ = false;
      InPlaceRewrite(fs_, targetFd_, oldSize_).rewriteWith(bytes);
    } catch (...) {
      discard();
      throw;
    }
    closeTarget();
    return;
  }
  if (step.failed()) {
    discard();
    raiseErrno(step.error);
  }
  // Renamed: the private name is gone, and with the close its lock.
  pending_ = false;
  closeQuietly(fs_, fd_);
  fd_ = -1;
  closeTarget();
  syncDirectoryOf(fs_, targetPath_);
}

}  // namespace qv
