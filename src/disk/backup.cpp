#include "disk/backup.h"

#include <algorithm>
#include <cerrno>

#include "disk/file_system.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/read_buffer.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

// The inode under a second name, no byte copied.
std::optional<BackupLink> linkBackup(FileSystem& fs, const Place& data, Descriptor& in,
                                     const struct stat& info, const Place& backup) {
  PrivateFile name(fs, backup);
  if (name.linkTo(data.name, in.get()).failed()) return std::nullopt;
  in.reset();
  const SysResult moved = name.renameOver(backup.name);
  if (moved.failed()) raiseErrno(moved.error);
  syncDirectory(fs, backup);
  return BackupLink{backup.name, info.st_dev, info.st_ino};
}

void copyInto(FileSystem& fs, int in, const struct stat& info, const Place& backup) {
  PrivateFile copy(fs, backup);
  const SysResult created = copy.create();
  // The backup's directory is missing: say so, not that the file is.
  if (created.failed() && created.error == ENOENT) raiseError(kErrPathNotFound);
  if (created.failed()) raiseErrno(created.error);
  removeStalePrivateFiles(fs, backup, copy);
  copyAtMost(fs, in, copy.fd(), info.st_size);
  // Private while it is written; then as open as the file, and no more.
  if (info.st_uid != fs.effectiveUser() || info.st_gid != fs.effectiveGroup()) {
    if (fs.fchown(copy.fd(), info.st_uid, info.st_gid).failed()) {
      fs.fchown(copy.fd(), static_cast<uid_t>(-1), info.st_gid);
    }
  }
  struct stat got {};
  SysResult step = fs.fstat(copy.fd(), got);
  if (step.failed()) raiseErrno(step.error);
  const mode_t mode = modeForCopy(info, got);
  step = fs.fchmod(copy.fd(), mode);
  // A file system that keeps no modes refuses the call; the copy stays as private as made.
  if (step.failed() && (step.error == ENOSYS || step.error == EPERM || step.error == EOPNOTSUPP) &&
      !fs.fstat(copy.fd(), got).failed() && (got.st_mode & 0777 & ~mode) == 0) {
    step = SysResult::ok(0);
  }
  if (!step.failed()) step = fs.fsync(copy.fd());
  if (step.failed()) raiseErrno(step.error);
  const SysResult moved = copy.renameOver(backup.name);
  if (moved.failed()) raiseErrno(moved.error);
  syncDirectory(fs, backup);
}

}  // namespace

mode_t modeForCopy(const struct stat& data, const struct stat& copy) {
  mode_t mode = data.st_mode & 0777;
  if (copy.st_gid != data.st_gid) {
    const mode_t groupBits = (mode >> 3) & 07;
    mode &= ~static_cast<mode_t>(070);
    mode &= ~static_cast<mode_t>(07 & ~groupBits);
  }
  return mode;
}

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

std::optional<BackupLink> keepBackupOf(FileSystem& fs, const Place& data, Descriptor& in,
                                       const struct stat& info, const std::string& backupName,
                                       bool renamedNext) {
  const Place backup = placeBeside(fs, data, backupName);
  if (renamedNext) {
    if (auto linked = linkBackup(fs, data, in, info, backup)) return linked;
  }
  copyInto(fs, in.get(), info, backup);
  return std::nullopt;
}

void copyBackupOf(FileSystem& fs, const Place& data, int in, const struct stat& info,
                  const std::string& backupName) {
  copyInto(fs, in, info, placeBeside(fs, data, backupName));
}

}  // namespace qv
