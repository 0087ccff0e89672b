#include "disk/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "disk/file_system.h"
#include "disk/in_place.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/refusal.h"
#include "disk/whole_io.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr mode_t kAnyWrite = 0222;
constexpr int kRenameTries = 25;
constexpr std::chrono::milliseconds kRenamePause{40};

// The access ACL of `fd`; empty where it has none or the file system keeps none.
std::string aclOf(FileSystem& fs, int fd) {
  std::string value;
  return fs.accessAcl(fd, value).failed() ? std::string() : value;
}

}  // namespace

bool renameKeepsFile(FileSystem& fs, const struct stat& info, nlink_t ownNames) {
  const uid_t user = fs.effectiveUser();
  return info.st_nlink <= ownNames && (user == 0 || info.st_uid == user);
}

Replacement::Replacement(FileSystem& fs, Place& target, mode_t modeIfNew, Growth growth,
                         const BackupLink* backup, OwnFiles& home, bool underLock)
    : fs_(fs),
      target_(target),
      growth_(growth),
      private_(fs, target),
      home_(home),
      underLock_(underLock) {
  try {
    prepare(modeIfNew, backup);
  } catch (...) {
    discard();
    throw;
  }
}

Replacement::~Replacement() {
  discard();
}

void Replacement::prepare(mode_t modeIfNew, const BackupLink* backup) {
  mode_ = modeIfNew;
  bool inPlace = false;
  struct stat info {};
  targetFd_ = openAtPlace(fs_, target_, O_RDWR, info);
  if (targetFd_ >= 0) {
    replacesExisting_ = true;
    // A file its owner made read-only is refused even where the system would let us.
    // The report then reads as it does for a user the system itself refuses.
    if ((info.st_mode & kAnyWrite) == 0) raiseErrno(EACCES);
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    oldSize_ = info.st_size;
    keptOld_ = oldSize_;
    acl_ = aclOf(fs_, targetFd_);
    if (backup != nullptr && backup->device == info.st_dev && backup->inode == info.st_ino) {
      backup_ = backup;
    }
    inPlace =
        !renameKeepsFile(fs_, info, backup_ != nullptr ? 2 : 1) || takesNoRenames(fs_, target_);
  }
  if (!inPlace) {
    const SysResult created = private_.create();
    if (created.failed()) {
      // A directory that takes no new files, or a file system without a free inode, may
      // still let its file be rewritten.
      if (!replacesExisting_ || !inClass(created.error, kNoNewFile)) {
        // The file's directory is missing: say so, not that the file is.
        if (created.error == ENOENT) raiseError(kErrPathNotFound);
        raiseErrno(created.error);
      }
      inPlace = true;
    } else {
      // With the data file missing, a leftover may hold the only copy of the notes (a
      // server gone between the two steps of a rename): it stays for the user.
      if (replacesExisting_) removeStalePrivateFiles(fs_, target_, private_, underLock_);
      if (replacesExisting_ && !giveOwner()) {
        private_.remove();
        inPlace = true;
      }
    }
  }
  if (inPlace) {
    goInPlace();
    return;
  }
  fd_ = private_.fd();
  pending_ = true;
  // Nothing of the old file stays open across the rename: a FUSE file system would move
  // it aside first, and an SMB share would refuse the rename.
  closeTarget();
}

// Whether the new file has the old one's owner and group, as far as the system says
// once asked: a setgid directory gives its own group, and a group the user is not in
// cannot be given.
bool Replacement::giveOwner() {
  struct stat made {};
  SysResult looked = fs_.fstat(private_.fd(), made);
  if (looked.failed()) raiseErrno(looked.error);
  if (made.st_uid == owner_ && made.st_gid == group_) return true;
  const uid_t owner = made.st_uid == owner_ ? static_cast<uid_t>(-1) : owner_;
  if (fs_.fchown(private_.fd(), owner, group_).failed()) return false;
  looked = fs_.fstat(private_.fd(), made);
  if (looked.failed()) raiseErrno(looked.error);
  return made.st_uid == owner_ && made.st_gid == group_;
}

void Replacement::goInPlace() {
  // The backup was the file's own inode, for a rename that will not come: it gets bytes of
  // its own before the file's are written over.
  if (backup_ != nullptr) {
    struct stat info {};
    const SysResult looked = fs_.fstat(targetFd_, info);
    if (looked.failed()) raiseErrno(looked.error);
    copyBackupOf(fs_, target_, targetFd_, info, backup_->name, underLock_);
    backup_ = nullptr;
  }
  inPlace_ = true;
  fd_ = targetFd_;
  pending_ = true;
}

void Replacement::closeTarget() noexcept {
  if (targetFd_ < 0) return;
  closeQuietly(fs_, targetFd_);
  if (fd_ == targetFd_) fd_ = -1;
  targetFd_ = -1;
}

// In place nothing is written before the commit, or a rewrite begun puts it back.
void Replacement::discard() noexcept {
  pending_ = false;
  rewrite_.reset();
  private_.remove();
  if (fd_ != targetFd_) fd_ = -1;
  closeTarget();
}

// In place the cut is made with the new bytes, under the journal.
void Replacement::cutAt(off_t length) {
  if (!inPlace_) {
    const SysResult cut = fs_.ftruncate(fd_, length);
    if (cut.failed()) raiseErrno(cut.error);
  }
  keptOld_ = std::min(keptOld_, length);
}

void Replacement::commit() {
  moveIntoPlace();
}

// An append keeps the old bytes past what it writes.
off_t Replacement::newLength(off_t written) const {
  return growth_ == Growth::kAppend ? std::max(written, keptOld_) : written;
}

void Replacement::commitInPlace(std::string_view bytes, off_t at) {
  const off_t written = at + static_cast<off_t>(bytes.size());
  pending_ = false;
  try {
    InPlaceRewrite(home_, target_, fd_).write(at, bytes, newLength(written));
  } catch (...) {
    closeTarget();
    throw;
  }
  closeTarget();
}

InPlaceRewrite& Replacement::lookInPlace(off_t at, std::optional<DifferingRange> differing) {
  rewrite_ = std::make_unique<InPlaceRewrite>(home_, target_, fd_);
  rewrite_->look(at, differing);
  return *rewrite_;
}

namespace {

// Lets the rewrite go however the call ends, unless it is to go on: a failure in it has
// put the old bytes back already.
struct DiscardUnlessKept {
  Replacement& replacement;
  bool kept = false;
  ~DiscardUnlessKept() {
    if (!kept) replacement.discard();
  }
};

}  // namespace

bool Replacement::beginInPlace(off_t written) {
  pending_ = false;
  DiscardUnlessKept rewrite{*this};
  rewrite.kept = rewrite_->begin(newLength(written));
  return rewrite.kept;
}

void Replacement::finishInPlace() {
  const DiscardUnlessKept done{*this};
  rewrite_->finish();
}

// The bits, and the ACL where either file has one: never wider than the old file's.
// False where the new file cannot be made to match, so a rename would widen it.
bool Replacement::giveModeAndAcl() {
  struct stat made {};
  SysResult step = fs_.fstat(fd_, made);
  if (step.failed()) raiseErrno(step.error);
  if ((made.st_mode & 07777) != mode_) {
    step = fs_.fchmod(fd_, mode_);
    if (step.failed()) {
      // A file system that keeps no modes of its own (FAT through FUSE) refuses the call
      // and gives every file the same bits anyway; one that refuses it and keeps modes
      // would leave the file wider or narrower: that file is rewritten in place instead.
      if (!inClass(step.error, kCallRefused)) raiseErrno(step.error);
      step = fs_.fstat(fd_, made);
      if (step.failed()) raiseErrno(step.error);
      if ((made.st_mode & 07777) != mode_) return false;
    }
  }
  // A directory's default ACL may have given the new file readers the old one lacks.
  if (aclOf(fs_, fd_) != acl_ && fs_.setAccessAcl(fd_, acl_).failed()) return false;
  return true;
}

void Replacement::moveIntoPlace() {
  try {
    if (replacesExisting_ && !giveModeAndAcl()) {
      rewriteFromPrivate();
      return;
    }
    if (!replacesExisting_) {
      const SysResult step = fs_.fchmod(fd_, mode_);
      if (step.failed() && !inClass(step.error, kCallRefused)) raiseErrno(step.error);
    }
    const SysResult synced = fs_.fsync(fd_);
    if (synced.failed()) raiseErrno(synced.error);
  } catch (...) {
    discard();
    throw;
  }
  fd_ = -1;
  SysResult moved = private_.renameOver(target_.name);
  // A share refuses to rename over a file another client holds open, as a pad there does
  // for a moment while it looks at the file: the rename is tried again for a while. It is
  // never rewritten in place there, where two clients' locks do not meet.
  for (int tries = 0; moved.failed() && moved.error == EEXIST && tries < kRenameTries; ++tries) {
    std::this_thread::sleep_for(kRenamePause);
    moved = fs_.renameAt(target_.directory.get(), private_.name(), target_.name);
    if (!moved.failed()) private_.keep();
  }
  if (moved.failed() && moved.error == EBUSY && replacesExisting_) {
    // A file mounted on its own cannot be renamed over: its bytes are written instead.
    rewriteFromPrivate();
    return;
  }
  if (moved.failed()) {
    discard();
    if (moved.error == ENOENT) {
      throw refusalOf(RefusalKind::kVanished, target_.given);
    }
    raiseErrno(moved.error);
  }
  pending_ = false;
  // The file holds the new notes now, whatever the directory's sync says: a failure there
  // is no failed save, only a rename a power cut could still undo.
  try {
    syncDirectory(fs_, target_);
  } catch (const Failure& failure) {
    unsynced_ = failure.error;
  }
}

// The new bytes, from the private file, written over the old file's own.
void Replacement::rewriteFromPrivate() {
  try {
    const SysResult opened =
        fs_.openAt(target_.directory.get(), private_.name(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (opened.failed()) raiseErrno(opened.error);
    const Descriptor copy(fs_, static_cast<int>(opened.value));
    struct stat info {};
    const SysResult looked = fs_.fstat(copy.get(), info);
    if (looked.failed()) raiseErrno(looked.error);
    const std::string bytes = readAtMost(fs_, copy.get(), info.st_size);
    private_.remove();
    pending_ = false;
    // The old file's status as it is now: from the open, or asked of the one still open.
    struct stat old {};
    if (targetFd_ < 0) {
      targetFd_ = openAtPlace(fs_, target_, O_RDWR, old);
    } else if (fs_.fstat(targetFd_, old).failed()) {
      raiseErrno(EIO);
    }
    if (targetFd_ < 0) raiseErrno(ENOENT);
    if (backup_ != nullptr) {
      copyBackupOf(fs_, target_, targetFd_, old, backup_->name, underLock_);
      backup_ = nullptr;
    }
    InPlaceRewrite(home_, target_, targetFd_).write(0, bytes, static_cast<off_t>(bytes.size()));
  } catch (...) {
    discard();
    throw;
  }
  closeTarget();
}

}  // namespace qv
