#include "disk/data_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <thread>

#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"

namespace qv {
namespace {

constexpr std::chrono::milliseconds kRetryPause{10};
constexpr mode_t kLockMode = 0666;
constexpr time_t kHeldForAtMost = 60;
constexpr time_t kUntaggedForAtMost = 1;

bool noLocksHere(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL || error == ENOLCK ||
         error == ENOSYS;
}

}  // namespace

// The lock file is trusted only where the user, the directory's owner or the data
// file's owner made it: anyone else's could be held for ever to keep every save out.
Descriptor DataLock::openLockFile(Place& place) {
  const std::string name = lockNameFor(place.name);
  const int dir = place.directory.get();
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat data {};
  const bool dataThere = !fs_.statAt(dir, place.name, data).failed() && S_ISREG(data.st_mode);
  SysResult opened = fs_.openAt(dir, name, flags | O_CREAT | O_EXCL, kLockMode);
  if (!opened.failed()) {
    Descriptor made(fs_, static_cast<int>(opened.value));
    // As open as the data file and no more, and the data file's owner's where the pad
    // may give it: whoever may save the file may lock it.
    if (dataThere) {
      if (fs_.effectiveUser() == 0) fs_.fchown(made.get(), data.st_uid, data.st_gid);
      fs_.fchmod(made.get(), data.st_mode & 0666);
    }
    return made;
  }
  if (opened.error != EEXIST) return Descriptor(fs_, -1);
  opened = fs_.openAt(dir, name, flags, 0);
  if (opened.failed()) return Descriptor(fs_, -1);
  Descriptor found(fs_, static_cast<int>(opened.value));
  struct stat info {};
  struct stat directory {};
  if (fs_.fstat(found.get(), info).failed() || !S_ISREG(info.st_mode) ||
      fs_.fstat(dir, directory).failed()) {
    return Descriptor(fs_, -1);
  }
  const bool trusted = info.st_uid == fs_.effectiveUser() || info.st_uid == directory.st_uid ||
                       (dataThere && info.st_uid == data.st_uid);
  return trusted ? std::move(found) : Descriptor(fs_, -1);
}

// The data file's own descriptor: where it has other names, or where no lock file
// could be had.
Descriptor DataLock::openDataFile(Place& place, bool needed) {
  struct stat named {};
  if (!needed &&
      (fs_.statAt(place.directory.get(), place.name, named).failed() || named.st_nlink <= 1)) {
    return Descriptor(fs_, -1);
  }
  const SysResult opened = fs_.openAt(place.directory.get(), place.name,
                                      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed()) return Descriptor(fs_, -1);
  Descriptor data(fs_, static_cast<int>(opened.value));
  struct stat info {};
  if (fs_.fstat(data.get(), info).failed() || !S_ISREG(info.st_mode)) return Descriptor(fs_, -1);
  return needed || info.st_nlink > 1 ? std::move(data) : Descriptor(fs_, -1);
}

// A held file is another pad's while its process runs (where that can be told) and for a
// minute after it was made, by this machine's clock against the file system's: no save
// holds the lock that long.
bool DataLock::staleHeldFile(Place& place, const std::string& name) {
  const SysResult opened =
      fs_.openAt(place.directory.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (opened.failed()) return opened.error == ENOENT;
  const Descriptor held(fs_, static_cast<int>(opened.value));
  struct stat info {};
  struct stat directory {};
  if (fs_.fstat(held.get(), info).failed() ||
      fs_.fstat(place.directory.get(), directory).failed()) {
    return false;
  }
  char text[512] = {};
  const SysResult got = fs_.pread(held.get(), text, sizeof text - 1, 0);
  ProcessTag tag;
  const bool tagged = !got.failed() && readTagText(text, tag);
  const Maker maker = tagged ? judge(fs_, tag) : Maker::kOtherMachine;
  // This pad's own, left by a removal that failed, holds no lock now; nor does one whose
  // process is gone.
  if (maker == Maker::kThisProcess || maker == Maker::kGone) return true;
  // Without its words it was cut short between its making and their writing, which
  // follow each other at once: by a kill, when it is more than a moment old.
  if (!tagged) return fs_.now() - info.st_mtim.tv_sec > kUntaggedForAtMost;
  return fs_.now() - info.st_mtim.tv_sec > kHeldForAtMost;
}

int DataLock::takeHeldFile(Place& place) {
  const std::string name = heldNameFor(place.name);
  // A directory where nothing can be removed would keep it for ever.
  if (takesNoRenames(fs_, place)) return 0;
  const SysResult made = fs_.openAt(place.directory.get(), name,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!made.failed()) {
    const std::string words = tagText(fs_.self()) + "\n";
    const char* text = words.c_str();
    const int length = static_cast<int>(words.size());
    bool written = false;
    {
      const Descriptor held(fs_, static_cast<int>(made.value));
      const SysResult wrote = fs_.pwrite(held.get(), text, static_cast<std::size_t>(length), 0);
      written = !wrote.failed() && wrote.value == length;
    }
    // Without its words others take it for one a kill cut short, a moment from now: it is
    // no lock. It goes, and this directory is one where none can be made.
    if (!written) {
      fs_.unlinkAt(place.directory.get(), name);
      return 0;
    }
    // A client that makes an exclusive create two steps on the server lets two pads both
    // seem to make it; the one whose words are not there after all has not got it.
    const SysResult again =
        fs_.openAt(place.directory.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (!again.failed()) {
      const Descriptor held(fs_, static_cast<int>(again.value));
      char back[512] = {};
      const SysResult got = fs_.pread(held.get(), back, sizeof back - 1, 0);
      if (!got.failed() && std::string_view(back, static_cast<std::size_t>(got.value)) !=
                               std::string_view(text, static_cast<std::size_t>(length))) {
        return EAGAIN;
      }
    }
    heldIn_ = &place;
    return 0;
  }
  if (made.error != EEXIST) return 0;  // none can be made here: nobody else can make one either
  struct stat info {};
  struct stat directory {};
  if (!fs_.statAt(place.directory.get(), name, info).failed() &&
      !fs_.fstat(place.directory.get(), directory).failed() && info.st_uid != fs_.effectiveUser() &&
      info.st_uid != directory.st_uid) {
    return 0;  // planted by another user: it keeps no save out
  }
  // A stale one goes, and the next try, a moment later, may make this pad's.
  if (staleHeldFile(place, name)) fs_.unlinkAt(place.directory.get(), name);
  return EAGAIN;
}

void DataLock::take(Place& place) {
  if (held_) return;
  unlocked_ = false;
  file_ = openLockFile(place);
  data_ = openDataFile(place, !file_.valid());
  const auto until = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    int busy = 0;
    for (Descriptor* lock : {&file_, &data_}) {
      if (!lock->valid() || busy != 0) continue;
      const SysResult locked = fs_.lockRecord(lock->get(), F_WRLCK);
      if (!locked.failed()) continue;
      if (noLocksHere(locked.error)) {
        unlocked_ = true;
        continue;
      }
      busy = locked.error;
    }
    if (busy == 0) busy = takeHeldFile(place);
    if (busy == 0) break;
    // What was taken is let go while waiting, so two pads never hold one part each.
    for (Descriptor* lock : {&file_, &data_}) {
      if (lock->valid()) fs_.lockRecord(lock->get(), F_UNLCK);
    }
    if ((busy != EAGAIN && busy != EACCES) || std::chrono::steady_clock::now() >= until) {
      file_.reset();
      data_.reset();
      raiseErrno(busy == EACCES ? EAGAIN : busy);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  held_ = true;
}

// Closing the descriptors lets go of their locks.
void DataLock::release() noexcept {
  if (heldIn_ != nullptr) {
    try {
      unlinkWhenFree(fs_, heldIn_->directory.get(), heldNameFor(heldIn_->name));
    } catch (...) {
      // Only a test's file system throws; the file turns stale by itself.
    }
    heldIn_ = nullptr;
  }
  file_.reset();
  data_.reset();
  held_ = false;
}

}  // namespace qv
