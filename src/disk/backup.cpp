#include "disk/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "disk/acl.h"
#include "disk/blocks.h"
#include "disk/file_system.h"
#include "disk/kept_file.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/read_buffer.h"
#include "disk/whole_io.h"
#include "values/failure.h"

namespace qv {
namespace {

// Whether the first `size` bytes of `a` and `b` are the same, a block of each at a time.
bool sameBytes(FileSystem& fs, int a, int b, off_t size) {
  const ReadBuffer right(kBlockSize);
  const ReadBuffer left(kBlockSize);
  bool same = true;
  const SysResult read = forEachBlock(fs, a, 0, size, left, [&](std::string_view bytes, off_t at) {
    const SysResult got = readFull(fs, b, right.data(), bytes.size(), at);
    if (got.failed()) return got.error;
    same = static_cast<std::size_t>(got.value) == bytes.size() &&
           std::memcmp(right.data(), bytes.data(), bytes.size()) == 0;
    return same ? 0 : -1;
  });
  if (read.failed() && read.error != -1) raiseErrno(read.error);
  if (!same || read.failed()) return false;
  // Where `a` ends sooner, so must `b`.
  char past = 0;
  const SysResult more = readFull(fs, b, &past, 1, static_cast<off_t>(read.value));
  if (more.failed()) raiseErrno(more.error);
  return read.value == size || more.value == 0;
}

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

void copyInto(FileSystem& fs, int in, const struct stat& info, const Place& backup,
              bool underLock) {
  PrivateFile copy(fs, backup);
  const SysResult created = copy.create();
  // The backup's directory is missing: say so, not that the file is.
  if (created.failed() && created.error == ENOENT) raiseError(kErrPathNotFound);
  if (created.failed()) raiseErrno(created.error);
  removeStalePrivateFiles(fs, backup, copy, underLock);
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
  if (step.failed() && inClass(step.error, kCallRefused) && !fs.fstat(copy.fd(), got).failed() &&
      (got.st_mode & 0777 & ~mode) == 0) {
    step = SysResult::ok(0);
  }
  if (!step.failed()) giveCopyAcl(fs, copy.fd(), info, accessAclOf(fs, in));
  if (!step.failed()) step = fs.fsync(copy.fd());
  if (step.failed()) raiseErrno(step.error);
  const SysResult moved = copy.renameOver(backup.name);
  if (moved.failed()) raiseErrno(moved.error);
  syncDirectory(fs, backup);
}

}  // namespace

void giveCopyAcl(FileSystem& fs, int copy, const struct stat& data, const std::string& dataAcl) {
  struct stat got {};
  if (fs.fstat(copy, got).failed()) return;
  const mode_t ownerOnly = got.st_mode & 0600;
  if (dataAcl.empty()) {
    // A directory's default ACL may have given the copy readers the data file lacks.
    std::string inherited;
    if (fs.accessAcl(copy, inherited).failed()) return;
    if (fs.setAccessAcl(copy, std::string()).failed()) fs.fchmod(copy, ownerOnly);
    return;
  }
  const std::string acl = aclForCopy(dataAcl, data.st_gid, got.st_gid);
  // Where the entries cannot be given (no ACLs where the copy is), the owner alone reads.
  if (acl.empty() || fs.setAccessAcl(copy, acl).failed()) fs.fchmod(copy, ownerOnly);
}

std::string accessAclOf(FileSystem& fs, int fd) {
  std::string value;
  return fs.accessAcl(fd, value).failed() ? std::string() : value;
}

mode_t modeForCopy(const struct stat& data, const struct stat& copy) {
  mode_t mode = data.st_mode & 0777;
  if (copy.st_gid != data.st_gid) {
    const mode_t groupBits = (mode >> 3) & 07;
    mode &= ~static_cast<mode_t>(070);
    mode &= ~static_cast<mode_t>(07 & ~groupBits);
  }
  return mode;
}

namespace {

// Where the next bytes that hold data start, at or after `offset`: the file system says,
// where it can; else every byte is taken for data, and zero blocks are told apart as read.
off_t nextData(FileSystem& fs, int in, off_t offset, off_t limit) {
  const SysResult data = fs.lseek(in, offset, SEEK_DATA);
  if (data.failed()) return data.error == ENXIO ? limit : offset;
  return std::min<off_t>(static_cast<off_t>(data.value), limit);
}

off_t holeAfter(FileSystem& fs, int in, off_t offset, off_t limit) {
  const SysResult hole = fs.lseek(in, offset, SEEK_HOLE);
  if (hole.failed()) return limit;
  return std::min<off_t>(static_cast<off_t>(hole.value), limit);
}

}  // namespace

// The copy keeps the file's holes: a sparse file's backup takes no more of the disk than
// its data.
off_t copyAtMost(FileSystem& fs, int in, int out, off_t limit) {
  const ReadBuffer block(kBlockSize);
  struct stat info {};
  const SysResult looked = fs.fstat(in, info);
  if (looked.failed()) raiseErrno(looked.error);
  const off_t start = [&] {
    const SysResult at = fs.lseek(out, 0, SEEK_CUR);
    return at.failed() ? off_t{0} : static_cast<off_t>(at.value);
  }();
  const off_t end = std::min(limit, info.st_size);
  off_t offset = 0;
  off_t copied = end;  // less where the file ends sooner than it said
  while (offset < end) {
    offset = nextData(fs, in, offset, end);
    const off_t runEnd = holeAfter(fs, in, offset, end);
    const SysResult run =
        forEachBlock(fs, in, offset, runEnd, block, [&](std::string_view bytes, off_t at) {
          return allZero(bytes) ? 0 : writeAllAt(fs, out, bytes, start + at);
        });
    if (run.failed()) raiseErrno(run.error);
    if (run.value < runEnd) {
      copied = run.value;
      break;
    }
    offset = runEnd;
  }
  // The holes at the end are the file's too.
  const SysResult sized = fs.ftruncate(out, start + copied);
  if (sized.failed()) raiseErrno(sized.error);
  const SysResult moved = fs.lseek(out, start + copied, SEEK_SET);
  if (moved.failed()) raiseErrno(moved.error);
  return copied;
}

bool keepOlderBackup(OwnFiles& home, int in, const struct stat& info,
                     const std::string& backupName) {
  FileSystem& fs = home.fs();
  const Place backup = placeBeside(fs, home.data(), backupName);
  // Never through a link, never waiting on a FIFO.
  const SysResult opened = fs.openAt(backup.directory.get(), backup.name,
                                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed() && (opened.error == ENOENT || opened.error == ELOOP)) return true;
  // One the user may not even read is another user's: left alone.
  if (opened.failed() && opened.error == EACCES) return false;
  if (opened.failed()) raiseErrno(opened.error);
  const Descriptor old(fs, static_cast<int>(opened.value));
  struct stat oldInfo {};
  const SysResult looked = fs.fstat(old.get(), oldInfo);
  if (looked.failed()) raiseErrno(looked.error);
  if (!S_ISREG(oldInfo.st_mode)) return true;
  // Another user's (a co-writer's in a group directory, or one planted in a shared one)
  // is neither the user's to copy nor to replace.
  const Whose owner = home.whose(oldInfo);
  if (owner != Whose::kUser && !(fs.effectiveUser() == 0 && owner == Whose::kDataOwner)) {
    return false;
  }
  if (oldInfo.st_size == 0) return true;
  // A second name of the file itself, or a copy of the same bytes, holds nothing new.
  if (oldInfo.st_dev == info.st_dev && oldInfo.st_ino == info.st_ino) return true;
  if (oldInfo.st_size == info.st_size && sameBytes(fs, old.get(), in, info.st_size)) return true;
  const std::string bytes = readAtMost(fs, old.get(), oldInfo.st_size);
  const KeptFile kept = keepFile(home, FileKind::kBackupCopy, bytes);
  if (kept.name.empty()) raiseErrno(kept.error != 0 ? kept.error : EIO);
  return true;
}

std::optional<BackupLink> keepBackupOf(FileSystem& fs, const Place& data, Descriptor& in,
                                       const struct stat& info, const std::string& backupName,
                                       bool renamedNext, bool underLock) {
  const Place backup = placeBeside(fs, data, backupName);
  if (renamedNext) {
    if (auto linked = linkBackup(fs, data, in, info, backup)) return linked;
  }
  copyInto(fs, in.get(), info, backup, underLock);
  return std::nullopt;
}

void copyBackupOf(FileSystem& fs, const Place& data, int in, const struct stat& info,
                  const std::string& backupName, bool underLock) {
  copyInto(fs, in, info, placeBeside(fs, data, backupName), underLock);
}

}  // namespace qv
