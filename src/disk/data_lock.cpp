#include "disk/data_lock.h"

#include <fcntl.h>
#include <linux/magic.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "disk/acl.h"
#include "disk/fingerprint.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/refusal.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Short pauses while a save is likely to end soon, longer ones once the wait is long.
constexpr long long kRetryPause = 10;
constexpr long long kLongRetryPause = 250;
// A held file is made and its words written at once: one without them a moment old
// was cut short by a kill.
constexpr long long kUntaggedForAtMost = 1000;
constexpr std::size_t kMostWords = 511;
constexpr int kLateTries = 3;

// Nobody but its owner may read the lock file, for with read access comes a read lock
// held for ever; whoever may write the data file may write it, to take the write lock.
mode_t lockModeFor(const struct stat* data) {
  return 0600 | (data != nullptr ? data->st_mode & 0022 : 0);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The first words of the file open as `fd`; empty where none can be read.
std::string wordsOf(FileSystem& fs, int fd) {
  char text[kMostWords + 1] = {};
  const SysResult got = fs.pread(fd, text, kMostWords, 0);
  return got.failed() ? std::string() : std::string(text, static_cast<std::size_t>(got.value));
}

// Network file systems whose clients may show the user's own file as another user's:
// NFS 4 without numeric ids shows "nobody", sshfs the server's uid, SMB the mount's.
bool mapsOwners(long long type) {
  switch (static_cast<std::uint32_t>(type)) {
    case NFS_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC: return true;
    default: return false;
  }
}

}  // namespace

// A file planted by anyone but the user, the directory's owner or the data file's owner
// could be held for ever to keep every save out.
bool DataLock::trustedOwner(uid_t owner, int dir, const Place& place) {
  if (owner == fs_.effectiveUser()) return true;
  struct stat info {};
  if (!fs_.fstat(dir, info).failed() && owner == info.st_uid) return true;
  return !fs_.statAt(dir, place.name, info).failed() && S_ISREG(info.st_mode) &&
         owner == info.st_uid;
}

// A lock file the pad owns gets its mode at every take (it may have been made before
// the data file was); where the data file has an ACL, its named co-writers may write
// the lock file too, and nobody gains read.
void DataLock::fitLockFile(int lock, const struct stat& info, int dir, const Place& place,
                           const struct stat* data, bool made) {
  const mode_t wanted = lockModeFor(data);
  if (!made && (info.st_mode & 07777) == wanted) return;
  if (fs_.fchmod(lock, wanted).failed() || data == nullptr) return;
  const SysResult opened = fs_.openAt(dir, place.name, O_RDONLY | kOpenFlags, 0);
  if (opened.failed()) return;
  const Descriptor in(fs_, static_cast<int>(opened.value));
  struct stat now {};
  std::string acl;
  if (fs_.fstat(in.get(), now).failed() || !sameFile(now, *data) ||
      fs_.accessAcl(in.get(), acl).failed()) {
    return;
  }
  const std::string cut = writeEntriesOf(acl);
  // Without it the mode alone stands: fewer may lock, none may read.
  if (!cut.empty()) fs_.setAccessAcl(lock, cut);
}

Descriptor DataLock::openLockFile(Place& place, const struct stat* dataInfo) {
  const std::string name = lockNameFor(place.name);
  const int dir = place.directory.get();
  const int flags = O_WRONLY | kOpenFlags;
  const bool dataThere = dataInfo != nullptr;
  struct stat data {};
  if (dataThere) data = *dataInfo;
  // Opened as it is where it is there (an open that may create fails on another trusted
  // user's file in a sticky directory under protected_regular); made exclusively only
  // where it is missing.
  SysResult opened = fs_.openAt(dir, name, flags, 0);
  bool made = false;
  if (opened.failed() && opened.error == ENOENT) {
    opened = fs_.openAt(dir, name, flags | O_CREAT | O_EXCL, lockModeFor(dataInfo));
    made = !opened.failed();
    // Whatever else an exclusive create answers (EPERM from sshfs to the loser of two),
    // a lock file already there is used as found.
    if (!made) opened = fs_.openAt(dir, name, flags, 0);
  }
  if (opened.failed()) return Descriptor(fs_, -1);
  Descriptor lock(fs_, static_cast<int>(opened.value));
  struct stat info {};
  if (fs_.fstat(lock.get(), info).failed() || !S_ISREG(info.st_mode)) return Descriptor(fs_, -1);
  const uid_t user = fs_.effectiveUser();
  // The data file's owner's where the pad may give it: whoever may save it may lock it.
  if (made && user == 0 && dataThere) fs_.fchown(lock.get(), data.st_uid, data.st_gid);
  if (made || info.st_uid == user || user == 0) {
    fitLockFile(lock.get(), info, dir, place, dataInfo, made);
    return lock;
  }
  // Where owners may be shown mapped, the user's own may show as another's: it is the
  // lock every client of the server takes, so it is used unless it is too wide.
  long long type = 0;
  if (!trustedOwner(info.st_uid, dir, place) &&
      (fs_.fileSystemType(dir, type).failed() || !mapsOwners(type))) {
    return Descriptor(fs_, -1);
  }
  // Another's, open to more writers than the data file: one of them could hold it.
  const mode_t dataWriters = dataThere ? data.st_mode & 0022 : 0;
  if ((info.st_mode & 0022 & ~dataWriters) != 0) return Descriptor(fs_, -1);
  return lock;
}

// The data file's own descriptor: where it has other names, or where no lock file
// could be had.
Descriptor DataLock::openDataFile(Place& place, const struct stat* dataInfo, bool needed) {
  if (!needed && (dataInfo == nullptr || dataInfo->st_nlink <= 1)) return Descriptor(fs_, -1);
  const SysResult opened = fs_.openAt(place.directory.get(), place.name, O_RDWR | kOpenFlags, 0);
  if (opened.failed()) return Descriptor(fs_, -1);
  Descriptor data(fs_, static_cast<int>(opened.value));
  struct stat info {};
  if (fs_.fstat(data.get(), info).failed() || !S_ISREG(info.st_mode)) return Descriptor(fs_, -1);
  return needed || info.st_nlink > 1 ? std::move(data) : Descriptor(fs_, -1);
}

// Another's held file is live while its process runs (where that can be told) and
// while it changes: its holder writes its words again every kRenewEvery. Its age is
// told by this pad's own clock alone, never by its time stamp: another machine's clock,
// or the server's, may be set anywhere.
DataLock::Held DataLock::lookAtHeldFile(Place& place, const std::string& name) {
  const int dir = place.directory.get();
  struct stat info {};
  const SysResult found = fs_.statAt(dir, name, info);
  if (found.failed()) return found.error == ENOENT ? Held::kAgain : Held::kLive;
  bool mapped = false;
  if (!trustedOwner(info.st_uid, dir, place)) {
    // Where clients map owners, another machine's pad, or this user's own, may show as
    // another user's: it keeps saves out as any other while it changes, never for ever.
    long long type = 0;
    if (const SysResult asked = fs_.fileSystemType(dir, type); asked.failed()) {
      heldError_ = asked.error;
      return Held::kFailed;
    }
    if (!mapsOwners(type)) return Held::kForeign;
    mapped = true;
    shownOwner_ = info.st_uid;
  }
  // A link, a FIFO or a directory under its name: none can be had here.
  if (!S_ISREG(info.st_mode)) return Held::kNone;
  std::string words;
  const SysResult opened = fs_.openAt(dir, name, O_RDONLY | kOpenFlags, 0);
  if (opened.failed() && opened.error == ENOENT) return Held::kAgain;
  // One shown as another's may be closed to this user: its status alone tells it stale.
  const bool unreadable =
      mapped && opened.failed() && (opened.error == EACCES || opened.error == EPERM);
  // One that cannot be read could never be told stale: the failure is the take's.
  if (opened.failed() && !unreadable) {
    heldError_ = opened.error;
    return Held::kFailed;
  }
  // Without words it may be one a kill cut short, or one a network client still shows
  // at the size it had when it was made: that is told only after the server is asked
  // again (a same-mode fchmod), which only its owner may do.
  bool emptyForSure = false;
  if (!unreadable) {
    const Descriptor held(fs_, static_cast<int>(opened.value));
    if (const SysResult looked = fs_.fstat(held.get(), info); looked.failed()) {
      heldError_ = looked.error;
      return Held::kFailed;
    }
    words = wordsOf(fs_, held.get());
    if (words.empty() && refreshAttributes(fs_, held.get(), info)) {
      words = wordsOf(fs_, held.get());
      emptyForSure = words.empty() && info.st_size == 0;
    }
  }
  ProcessTag tag;
  const bool tagged = readTagText(words, tag);
  const Maker maker = tagged ? judge(fs_, tag) : Maker::kOtherMachine;
  const long long now = fs_.monotonicMillis();
  const bool same = seen_.known && seen_.device == info.st_dev && seen_.inode == info.st_ino &&
                    seen_.size == info.st_size && seen_.modified.tv_sec == info.st_mtim.tv_sec &&
                    seen_.modified.tv_nsec == info.st_mtim.tv_nsec && seen_.words == words;
  if (!same) {
    seen_ = Seen{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, words, now};
    holder_ = tagged ? machineWords(tag) : std::string();
  }
  if (same && seen_.passedOver) {
    heldRefused_ = seen_.passedOver;
    return Held::kForeign;
  }
  // This pad's own, left by a removal that failed, holds no lock now; nor does one whose
  // process is gone.
  const bool gone = maker == Maker::kThisProcess || maker == Maker::kGone;
  const long long limit = emptyForSure ? kUntaggedForAtMost : kUnchangedFor.count();
  if (!gone && now - seen_.since < limit) return Held::kLive;
  // Looked at once more just before it goes: a pad may have made a new one meanwhile.
  struct stat again {};
  const SysResult reopened =
      unreadable ? fs_.statAt(dir, name, again) : fs_.openAt(dir, name, O_RDONLY | kOpenFlags, 0);
  if (reopened.failed() && reopened.error != ENOENT) {
    heldError_ = reopened.error;
    return Held::kFailed;
  }
  if (reopened.failed()) return Held::kAgain;
  std::string wordsAgain;
  if (!unreadable) {
    const Descriptor held(fs_, static_cast<int>(reopened.value));
    if (fs_.fstat(held.get(), again).failed()) return Held::kAgain;
    wordsAgain = wordsOf(fs_, held.get());
  }
  if (!sameFile(again, info) || again.st_size != info.st_size ||
      again.st_mtim.tv_sec != info.st_mtim.tv_sec ||
      again.st_mtim.tv_nsec != info.st_mtim.tv_nsec || wordsAgain != words) {
    return Held::kAgain;
  }
  const SysResult removed = fs_.unlinkAt(dir, name);
  // Stale, and the server keeps it: another user's after all, which keeps nothing out
  // while it stays as it is.
  if (mapped && removed.failed() && removed.error != ENOENT) {
    seen_.passedOver = removed.error;
    heldRefused_ = removed.error;
    return Held::kForeign;
  }
  seen_ = Seen{};
  return Held::kAgain;
}

DataLock::Held DataLock::takeHeldFile(Place& place) {
  const std::string name = heldNameFor(place.name);
  const int dir = place.directory.get();
  shownOwner_.reset();
  // A directory where nothing can be removed would keep it for ever.
  if (takesNoRenames(fs_, place)) return Held::kNone;
  const SysResult made =
      fs_.openAt(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!made.failed()) {
    const std::string words = tagText(fs_.self()) + "\n";
    Descriptor held(fs_, static_cast<int>(made.value));
    const SysResult wrote = fs_.pwrite(held.get(), words.data(), words.size(), 0);
    // Without its words others take it for one a kill cut short, a moment from now: it is
    // no lock. It goes, and this directory is one where none can be made.
    if (wrote.failed() || static_cast<std::size_t>(wrote.value) != words.size()) {
      held.reset();
      fs_.unlinkAt(dir, name);
      return Held::kNone;
    }
    // A client that makes an exclusive create two steps on the server lets two pads both
    // seem to make it; the one whose words are not there after all has not got it.
    // A read-back that fails proves nothing either way: the file goes while its name
    // still leads to it, and the take is tried again.
    const SysResult again = fs_.openAt(dir, name, O_RDONLY | kOpenFlags, 0);
    if (again.failed()) {
      struct stat own {};
      struct stat named {};
      const bool known = !fs_.fstat(held.get(), own).failed();
      held.reset();
      if (known && !fs_.statAt(dir, name, named).failed() && sameFile(own, named)) {
        unlinkWhenFree(fs_, dir, name);
      }
      return Held::kAgain;
    }
    {
      const Descriptor back(fs_, static_cast<int>(again.value));
      if (wordsOf(fs_, back.get()) != words) return Held::kAgain;
    }
    heldFile_ = std::move(held);
    heldIn_ = &place;
    heldWords_ = words;
    renewedAt_ = fs_.monotonicMillis();
    return Held::kOwn;
  }
  if (made.error != EEXIST) {
    // Some clients answer the loser of two exclusive creates otherwise (sshfs: EPERM):
    // a file under the name is another's all the same. Only where none is there can
    // none be made.
    // Only where none is there, and the answer says the directory takes no files, can
    // none be made; any other answer is tried again a few times first, for the other
    // pad's file may have gone between its create and this look.
    const SysResult there = fs_.openAt(dir, name, O_RDONLY | kOpenFlags, 0);
    if (!there.failed()) {
      Descriptor(fs_, static_cast<int>(there.value)).reset();
    } else {
      struct stat info {};
      if (there.error == ENOENT || fs_.statAt(dir, name, info).failed()) {
        if (inClass(made.error, kTakesNoFiles) || ++refusedCreates_ > kLateTries) {
          heldRefused_ = made.error;
          return Held::kNone;
        }
        return Held::kAgain;
      }
    }
  }
  return lookAtHeldFile(place, name);
}

std::string DataLock::waitWords(Busy busy) const {
  std::string words = "waiting for ";
  if (busy == Busy::kReader) {
    words += "a reader to let go of the lock";
  } else if (shownOwner_) {
    const std::string owner = "uid " + std::to_string(*shownOwner_);
    words += holder_.empty()
                 ? "a pad whose held file shows as " + owner + "'s"
                 : "the pad on " + holder_.substr(0, 16) + " (held file: " + owner + ")";
  } else if (!holder_.empty()) {
    words += "the pad on " + holder_.substr(0, 24) + " that holds the file";
  } else {
    words += "another pad that holds the file";
  }
  return words + " \xFA Ctrl+\\: stop";
}

void DataLock::take(Place& place) {
  if (held_) return;
  unlocked_ = false;
  refusedCreates_ = 0;
  heldRefused_ = 0;
  shownOwner_.reset();
  // One look at the data file serves both.
  struct stat data {};
  const bool dataThere =
      !fs_.statAt(place.directory.get(), place.name, data).failed() && S_ISREG(data.st_mode);
  file_ = openLockFile(place, dataThere ? &data : nullptr);
  data_ = openDataFile(place, dataThere ? &data : nullptr, !file_.valid());
  const long long began = fs_.monotonicMillis();
  bool told = false;
  int lateTries = 0;
  for (;;) {
    Busy busy = Busy::kFree;
    bool reader = false;
    int error = 0;
    for (Descriptor* lock : {&file_, &data_}) {
      if (!lock->valid() || busy != Busy::kFree || error != 0) continue;
      const SysResult locked = fs_.lockRecord(lock->get(), F_WRLCK);
      if (!locked.failed()) continue;
      if (inClass(locked.error, kNoLocks)) {
        unlocked_ = true;
        continue;
      }
      if (locked.error != EAGAIN && locked.error != EACCES) {
        error = locked.error;
        continue;
      }
      // Pads take write locks only: a read lock is a reader's, and no pad's.
      short type = F_UNLCK;
      const SysResult asked = fs_.testLock(lock->get(), type);
      if (!asked.failed() && type == F_RDLCK) {
        reader = true;
      } else {
        busy = !asked.failed() && type == F_UNLCK ? Busy::kAgain : Busy::kPad;
      }
    }
    if (busy == Busy::kFree && error == 0) {
      switch (takeHeldFile(place)) {
        case Held::kOwn: break;
        // With no held file of its own, only the record lock keeps other pads out.
        case Held::kNone:
        case Held::kForeign: busy = reader ? Busy::kReader : Busy::kFree; break;
        case Held::kLive: busy = Busy::kPad; break;
        case Held::kAgain: busy = Busy::kAgain; break;
        case Held::kFailed: error = heldError_; break;
      }
    }
    if (busy == Busy::kFree && error == 0) break;
    // What was taken is let go while waiting, so two pads never hold one part each.
    for (Descriptor* lock : {&file_, &data_}) {
      if (lock->valid()) fs_.lockRecord(lock->get(), F_UNLCK);
    }
    const long long waited = fs_.monotonicMillis() - began;
    if (patient_ && waiting_ && !told && busy != Busy::kAgain) {
      told = true;
      waiting_(waitWords(busy));
    }
    if (error == 0 && waited >= kWait.count()) {
      const bool waitOn = patient_ && (busy == Busy::kPad || busy == Busy::kAgain);
      // A stale held file just removed, or a lock let go meanwhile, is tried for again
      // even at the end of the wait.
      const bool again = busy == Busy::kAgain && ++lateTries <= kLateTries;
      if (!waitOn && !again) error = EAGAIN;
    }
    if (error == 0) {
      const SysResult paused = fs_.pause(waited < kWait.count() ? kRetryPause : kLongRetryPause);
      if (paused.failed()) error = paused.error;
    }
    if (error != 0) {
      file_.reset();
      data_.reset();
      if (error == EAGAIN && busy == Busy::kReader) {
        throw refusalOf(RefusalKind::kHeldByReader, place.given.empty() ? place.name : place.given);
      }
      raiseErrno(error == EACCES ? EAGAIN : error);
    }
  }
  held_ = true;
}

void DataLock::renew() noexcept {
  if (!heldFile_.valid()) return;
  try {
    const long long now = fs_.monotonicMillis();
    if (now - renewedAt_ < kRenewEvery.count()) return;
    renewedAt_ = now;
    // The same words written again: every file system stamps the write, where some
    // keep no time set by a call of its own.
    fs_.pwrite(heldFile_.get(), heldWords_.data(), heldWords_.size(), 0);
  } catch (...) {
    // Only a test's file system throws; the next renewal tries again.
  }
}

// Closing the descriptors lets go of their locks. The held file goes only while it is
// still this pad's: a pad that took it for stale may have made its own by now.
void DataLock::release() noexcept {
  if (heldIn_ != nullptr) {
    try {
      struct stat own {};
      struct stat named {};
      const bool known = !fs_.fstat(heldFile_.get(), own).failed();
      // Closed first: a FUSE file system keeps a removed file that is still open.
      heldFile_.reset();
      const int dir = heldIn_->directory.get();
      const std::string name = heldNameFor(heldIn_->name);
      if (known && !fs_.statAt(dir, name, named).failed() && sameFile(own, named)) {
        unlinkWhenFree(fs_, dir, name);
      }
    } catch (...) {
      // Only a test's file system throws; the file turns stale by itself.
    }
    heldIn_ = nullptr;
  }
  heldFile_.reset();
  file_.reset();
  data_.reset();
  held_ = false;
}

}  // namespace qv
