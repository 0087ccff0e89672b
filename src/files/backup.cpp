#include "files/backup.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/file_system.h"
#include "files/os_error.h"
#include "files/private_files.h"
#include "files/read_buffer.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

// A private file that is removed, quietly, unless it was renamed into place.
class PrivateCopy {
 public:
  PrivateCopy(FileSystem& fs, const std::string& target) : fs_(fs) {
    const SysResult created = createPrivateFile(fs_, target, path_);
    // The backup's directory is missing: say so, not that the file is.
    if (created.failed() && created.error == ENOENT) raiseError(kErrPathNotFound);
    if (created.failed()) raiseErrno(created.error);
    fd_ = static_cast<int>(created.value);
  }
  ~PrivateCopy() {
    try {
      if (fd_ >= 0) fs_.close(fd_);
      if (!renamed_) fs_.unlink(path_);
    } catch (...) {
      // Only a test's file system throws; the next save removes the leftover.
    }
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  int fd() const { return fd_; }
  void renameTo(const std::string& target) {
    const SysResult moved = fs_.rename(path_, target);
    if (moved.failed()) raiseErrno(moved.error);
    renamed_ = true;
  }

 private:
  FileSystem& fs_;
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// The inode under a second name: a cleaner that finds the private name before the
// rename must see it held, so the file itself is locked while the name exists.
std::optional<Replacement::BackupLink> linkBackup(FileSystem& fs, int in, const struct stat& info,
                                                  const std::string& source,
                                                  const std::string& backupPath) {
  if (fs.flock(in, LOCK_EX | LOCK_NB).failed()) return std::nullopt;
  std::string privatePath;
  const SysResult linked = linkPrivateName(fs, in, source, backupPath, privatePath);
  if (linked.failed()) {
    fs.flock(in, LOCK_UN);
    return std::nullopt;
  }
  const SysResult moved = fs.rename(privatePath, backupPath);
  fs.flock(in, LOCK_UN);
  if (moved.failed()) {
    fs.unlink(privatePath);
    raiseErrno(moved.error);
  }
  syncDirectoryOf(fs, backupPath);
  return Replacement::BackupLink{backupPath, info.st_dev, info.st_ino};
}

}  // namespace

off_t copyAtMost(FileSystem& fs, int in, int out, off_t limit) {
  const ReadBuffer block(kCopyBlock);
  off_t offset = 0;
  while (offset < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(block.size()), limit - offset));
    const SysResult got = fs.pread(in, block.data(), want, offset);
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) break;
    const std::size_t size = static_cast<std::size_t>(got.value);
    const SysResult written = fs.write(out, block.data(), size);
    if (written.failed()) raiseErrno(written.error);
    if (static_cast<std::size_t>(written.value) < size) raiseError(kErrDiskFull);
    offset += static_cast<off_t>(size);
  }
  return offset;
}

std::optional<Replacement::BackupLink> keepBackupOf(FileSystem& fs, int in, const struct stat& info,
                                                    const std::string& source,
                                                    const std::string& backupPath,
                                                    bool renamedNext) {
  removeStalePrivateFiles(fs, backupPath);
  if (renamedNext) {
    if (auto linked = linkBackup(fs, in, info, source, backupPath)) return linked;
  }
  PrivateCopy copy(fs, backupPath);
  copyAtMost(fs, in, copy.fd(), info.st_size);
  // Private while it is written; then as open as the file, and no more.
  if ((info.st_uid != fs.effectiveUser() || info.st_gid != fs.effectiveGroup()) &&
      fs.fchown(copy.fd(), info.st_uid, info.st_gid).failed()) {
    fs.fchown(copy.fd(), static_cast<uid_t>(-1), info.st_gid);
  }
  SysResult step = fs.fchmod(copy.fd(), info.st_mode & 07777);
  if (!step.failed()) step = fs.fsync(copy.fd());
  if (step.failed()) raiseErrno(step.error);
  copy.renameTo(backupPath);
  syncDirectoryOf(fs, backupPath);
  return std::nullopt;
}

}  // namespace qv
