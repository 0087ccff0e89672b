/*
 * Makes files under private names beside a target, moves them into place, and clears away those
 * that dead pads left there. A PrivateFile gets its name by an exclusive create or by a hard link,
 * and its state decides what remove() still has to close and unlink, so an early return or an
 * exception cleans up through the destructor. The names carry random digits and a tag of the
 * making process. The clean-up functions list the directory, take such names apart again and ask
 * judge() about the tag before they unlink. Making and recognising a name share the same constants
 * and the same cut of the base, and must keep doing so.
 */
#include "disk/private_file.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "disk/file_kinds.h"
#include "disk/os_error.h"
#include "disk/whole_io.h"

namespace qv {
namespace {

// The last try's EEXIST goes back to the caller, so no directory can hold a create or a link in an
// endless loop.
constexpr int kMaxNameTries = 100;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kRandomBytes = 8;
constexpr std::string_view kTail = ".tmp";
// ".<16 digits>.<machine>-<boot>-<pid>-<start>.tmp" at its longest.
constexpr std::size_t kLongestSuffix = 1 + 2 * kRandomBytes + 1 + 8 + 1 + 8 + 1 + 16 + 1 + 16 + 4;
constexpr mode_t kPrivateMode = 0600;
// Lower case only, both for writing the digits and for recognising them: a name with "A7" in it is
// not taken for a private one.
constexpr std::string_view kHex = "0123456789abcdef";
constexpr int kBusyTries = 10;
constexpr std::chrono::milliseconds kBusyPause{20};

// The longest suffix is 73 bytes, so a base keeps at most its first 182 and the whole name stays
// within 255. privateName and privateNameOf both cut here; if only one did, leftovers of long
// names would never be found.
std::string_view baseInName(std::string_view base) {
  return base.substr(0, kMaxNameLength - kLongestSuffix);
}

// Raises when no random bytes can be had, unlike the failed create or link, which its callers
// return. Each byte gives two digits, the high half first: 0xa7 becomes "a7".
std::string privateName(FileSystem& fs, std::string_view base) {
  unsigned char bytes[kRandomBytes];
  const SysResult got = fs.randomBytes(bytes, sizeof bytes);
  if (got.failed()) raiseErrno(got.error);
  std::string name(baseInName(base));
  name.push_back('.');
  for (const unsigned char byte : bytes) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 15]);
  }
  name.push_back('.');
  name += nameTagText(nameTagOf(fs.self()));
  return name.append(kTail);
}

bool allHex(std::string_view digits) {
  return !digits.empty() && digits.find_first_not_of(kHex) == std::string_view::npos;
}

// The part between the random digits and the tail: the tag, or empty for the older form.
std::string_view tagOf(std::string_view entry, std::string_view base) {
  // For the base "notes" the digits start at 6 and the tag part at 22. The substr(1) drops the dot
  // before the tag without looking at it; privateNameOf has checked it by then.
  const std::string_view cut = baseInName(base);
  const std::size_t digitsAt = cut.size() + 1;
  const std::size_t tagAt = digitsAt + 2 * kRandomBytes;
  if (entry.size() < tagAt + kTail.size()) return {};
  const std::string_view middle = entry.substr(tagAt, entry.size() - tagAt - kTail.size());
  return middle.empty() ? middle : middle.substr(1);
}

}  // namespace

// O_EXCL turns a name already taken into EEXIST, which only calls for new random digits; any other
// error ends the loop. After a failure name_ holds a name that was not made, but the state is
// still none, so remove() leaves that name alone.
SysResult PrivateFile::create() {
  for (int attempt = 1;; ++attempt) {
    name_ = privateName(fs_, beside_.name);
    const SysResult created =
        fs_.openAt(beside_.directory.get(), name_,
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kPrivateMode);
    if (created.failed()) {
      if (created.error == EEXIST && attempt < kMaxNameTries) continue;
      return created;
    }
    fd_ = static_cast<int>(created.value);
    state_ = State::kOpen;
    return created;
  }
}

SysResult PrivateFile::linkTo(const std::string& existing, int fd) {
  for (int attempt = 1;; ++attempt) {
    name_ = privateName(fs_, beside_.name);
    const SysResult linked = fs_.linkAt(beside_.directory.get(), existing, name_);
    if (linked.failed()) {
      if (linked.error == EEXIST && attempt < kMaxNameTries) continue;
      return linked;
    }
    // Set before the check below, because the link exists from here on and remove() unlinks only
    // in the open or closed state.
    state_ = State::kClosed;
    // The name may have been given to another file since it was opened.
    struct stat mine {};
    struct stat named {};
    SysResult looked = fs_.fstat(fd, mine);
    if (!looked.failed()) looked = fs_.statAt(beside_.directory.get(), name_, named);
    // Device and inode together identify a file. If they differ, the link went to another file
    // than the one open as `fd`, and it is taken away again and reported as ESTALE.
    if (!looked.failed() && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
      return linked;
    }
    remove();
    return SysResult::fail(looked.failed() ? looked.error : ESTALE);
  }
}

void PrivateFile::close() {
  if (state_ != State::kOpen) return;
  const SysResult closed = fs_.close(fd_);
  // Descriptor and state are given up before the result is looked at, so that the remove() below
  // unlinks the name but does not close the same number twice.
  fd_ = -1;
  state_ = State::kClosed;
  if (closed.failed()) {
    remove();
    raiseErrno(closed.error);
  }
}

// May raise from close(), and then nothing has been renamed. After a failed rename the state stays
// closed and the destructor still removes the private name; after a good one that name has become
// the target, which remove() must not touch.
SysResult PrivateFile::renameOver(const std::string& target) {
  close();
  const SysResult moved = fs_.renameAt(beside_.directory.get(), name_, target);
  if (!moved.failed()) state_ = State::kRenamed;
  return moved;
}

void PrivateFile::remove() noexcept {
  if (state_ == State::kOpen) closeQuietly(fs_, fd_);
  fd_ = -1;
  if (state_ == State::kOpen || state_ == State::kClosed) {
    try {
      unlinkWhenFree(fs_, beside_.directory.get(), name_);
    } catch (...) {
      // Only a test's file system throws; the next save removes the leftover.
    }
    // Set even when the unlink failed, so a second call, such as the destructor's after an
    // explicit remove(), does nothing.
    state_ = State::kRemoved;
  }
}

SysResult unlinkWhenFree(FileSystem& fs, int dir, const std::string& name) {
  SysResult removed = fs.unlinkAt(dir, name);
  // Ten tries with nine pauses of 20 ms between them: about 180 ms of waiting at most. An error
  // other than EBUSY ends it at once.
  for (int tries = 1; tries < kBusyTries && removed.failed() && removed.error == EBUSY; ++tries) {
    std::this_thread::sleep_for(kBusyPause);
    removed = fs.unlinkAt(dir, name);
  }
  return removed;
}

bool takesNoRenames(FileSystem& fs, const Place& place) {
  unsigned flags = 0;
  if (fs.attributesOf(place.directory.get(), flags).failed()) return false;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

PrivateName privateNameOf(std::string_view entry, std::string_view base, NameTag& found) {
  const std::string_view cut = baseInName(base);
  const std::size_t digitsAt = cut.size() + 1;
  // The length is checked first, so that the index and the substr calls below stay inside `entry`.
  // With the base "notes" the shortest name that passes has 5 + 1 + 16 + 4 = 26 characters, which
  // is the untagged form.
  if (entry.size() < digitsAt + 2 * kRandomBytes + kTail.size() || !entry.starts_with(cut) ||
      entry[cut.size()] != '.' || !entry.ends_with(kTail)) {
    return PrivateName::kNone;
  }
  if (!allHex(entry.substr(digitsAt, 2 * kRandomBytes))) return PrivateName::kNone;
  const std::size_t tagAt = digitsAt + 2 * kRandomBytes;
  if (entry.size() == tagAt + kTail.size()) return PrivateName::kUntagged;  // the oldest form
  if (entry[tagAt] != '.' || !readNameTag(tagOf(entry, base), found)) return PrivateName::kNone;
  return PrivateName::kTagged;
}

bool isPrivateNameOf(std::string_view entry, std::string_view base, NameTag* found) {
  NameTag tag;
  const PrivateName name = privateNameOf(entry, base, tag);
  if (found != nullptr) *found = tag;
  return name != PrivateName::kNone;
}

namespace {

// Whether the private file `entry` beside a target named `base` in `dir` is one no pad can
// still be writing, by the lock-scoped rule, at the time `now` of the file system.
bool leftBehind(FileSystem& fs, int dir, std::string_view entry, std::string_view base,
                bool underLock, time_t now) {
  // statAt does not follow links, so a symbolic link or a directory under a private name is left
  // alone.
  struct stat info {};
  if (fs.statAt(dir, std::string(entry), info).failed() || !S_ISREG(info.st_mode)) return false;
  // A file of someone the pad does not trust is not the pad's to remove.
  struct stat directory {};
  struct stat target {};
  // One matching owner is enough. A directory or target that cannot be looked at, such as a target
  // not made yet, just adds no owner to the list.
  const bool trusted =
      info.st_uid == fs.effectiveUser() ||
      (!fs.fstat(dir, directory).failed() && info.st_uid == directory.st_uid) ||
      (!fs.statAt(dir, std::string(base), target).failed() && info.st_uid == target.st_uid);
  if (!trusted) return false;
  NameTag tag;
  const PrivateName name = privateNameOf(entry, base, tag);
  // An untagged name says nothing about its maker, so it gets the verdict for a process that
  // cannot be asked about from here.
  const Maker maker = name == PrivateName::kTagged ? judge(fs, tag) : Maker::kOtherMachine;
  return lockScopedDead(underLock, maker, static_cast<long long>(now - info.st_mtim.tv_sec));
}

}  // namespace

void removeStalePrivateFiles(FileSystem& fs, const Place& target, const PrivateFile& current,
                             bool underLock) noexcept {
  try {
    struct stat made {};
    // `current` must still be open: after close() its descriptor is -1, the fstat fails and
    // nothing is removed.
    if (fs.fstat(current.fd(), made).failed()) return;
    std::vector<std::string> entries;
    if (fs.listDirectory(target.directory.get(), entries).failed()) return;
    for (const std::string& entry : entries) {
      // The name of `current` fits the pattern too, and would otherwise be judged like any
      // leftover.
      if (entry == current.name() || !isPrivateNameOf(entry, target.name)) continue;
      if (leftBehind(fs, target.directory.get(), entry, target.name, underLock,
                     made.st_mtim.tv_sec)) {
        // The result is not looked at: another pad may have removed the file first, and one that
        // stays is met again at the next clean-up.
        fs.unlinkAt(target.directory.get(), entry);
      }
    }
  } catch (...) {
    // Out of memory for the listing: a leftover stays for the next save.
  }
}

void removeLeftoversOf(FileSystem& fs, const Place& place, std::string_view base,
                       bool underLock) noexcept {
  try {
    std::vector<std::string> entries;
    if (fs.listDirectory(place.directory.get(), entries).failed()) return;
    for (const std::string& entry : entries) {
      // No fresh file is at hand to give the file system's time, so ages are counted from
      // fs.now().
      if (isPrivateNameOf(entry, base) &&
          leftBehind(fs, place.directory.get(), entry, base, underLock, fs.now())) {
        fs.unlinkAt(place.directory.get(), entry);
      }
    }
  } catch (...) {
    // Out of memory for the listing: the leftover stays for the next save.
  }
}

// The new file keeps the private mode 0600; neither mode nor owner is carried over from the file
// it replaces. Each early return removes the private file through the destructor.
int replaceWhole(FileSystem& fs, const Place& place, std::string_view bytes) {
  PrivateFile file(fs, place);
  if (const SysResult made = file.create(); made.failed()) return made.error;
  if (const int failed = writeAllAt(fs, file.fd(), bytes, 0)) return failed;
  // Must come before the rename, or a crash could leave the target's name on a file whose bytes
  // never reached the disk.
  if (const SysResult synced = fs.fsync(file.fd()); synced.failed()) return synced.error;
  if (const SysResult moved = file.renameOver(place.name); moved.failed()) return moved.error;
  syncDirectory(fs, place);
  return 0;
}

void syncDirectory(FileSystem& fs, const Place& place) {
  const SysResult opened =
      fs.openAt(place.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) return;
  const int fd = static_cast<int>(opened.value);
  const SysResult synced = fs.fsync(fd);
  // Closed before the error is judged, since raising first would leak the descriptor.
  closeQuietly(fs, fd);
  if (synced.failed() && !inClass(synced.error, kNoDirectorySync)) raiseErrno(synced.error);
}

}  // namespace qv
