#include "disk/place.h"

#include <fcntl.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "disk/names.h"
#include "disk/os_error.h"
#include "disk/refusal.h"
#include "values/failure.h"

namespace qv {
namespace {

// The 41st link ends the walk as a loop; Linux itself stops at the same 40.
constexpr int kMaxLinks = 40;

[[noreturn]] void refuse(RefusalKind kind, const std::string& given) {
  throw refusalOf(kind, given);
}

[[noreturn]] void refuseKind(const std::string& given, mode_t mode, bool throughLink) {
  throw notRegularFile(given, mode, throughLink);
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b". The leading slash is lost with them, so
// callers must test for an absolute path themselves.
std::deque<std::string> partsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

struct stat statOf(FileSystem& fs, int fd) {
  struct stat info {};
  const SysResult looked = fs.fstat(fd, info);
  if (looked.failed()) raiseErrno(looked.error);
  return info;
}

// The kernel's rule for links in a directory where anyone may put one.
bool mayFollow(FileSystem& fs, const struct stat& directory, const struct stat& link) {
  // In a directory of mode 1777 owned by root, the user's own links and root's are followed and a
  // third user's is not. At mode 0777, without the sticky bit, that one is followed too.
  if (link.st_uid == fs.effectiveUser()) return true;
  return !sharedSticky(directory) || directory.st_uid == link.st_uid;
}

// O_NOFOLLOW makes the open fail if the part was swapped for a link after the walk looked at it. A
// missing directory is raised as path not found here, because raiseErrno would make ENOENT file
// not found.
Descriptor openDirectory(FileSystem& fs, int from, const std::string& name) {
  const SysResult opened = fs.openAt(from, name, kDirectoryFlags | O_NOFOLLOW, 0);
  if (opened.failed()) {
    if (opened.error == ENOENT) raiseError(kErrPathNotFound);
    raiseErrno(opened.error);
  }
  return Descriptor(fs, static_cast<int>(opened.value));
}

// The entry of the directory that stands for `name`; the name itself where the
// directory cannot be read (it may still be searched).
std::string matchIn(FileSystem& fs, int dir, const std::string& name) {
  std::vector<std::string> entries;
  if (fs.listDirectory(dir, entries).failed()) return name;
  const std::string_view match = matchEntry(name, entries);
  return match.empty() ? name : std::string(match);
}

// Walks `pending` from `dir`. With `strict`, a link is followed only where it is the
// user's or the directory owner's, whatever the directory allows.
Place walk(FileSystem& fs, Descriptor dir, std::deque<std::string> pending,
           const std::string& given, bool strict) {
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (part == "." || part == "..") {
      if (part == "..") dir = openDirectory(fs, dir.get(), part);
      if (last) refuseKind(given, S_IFDIR, hops > 0);
      continue;
    }
    if (last && hops == 0) part = matchIn(fs, dir.get(), part);
    struct stat info {};
    const SysResult looked = fs.statAt(dir.get(), part, info);
    if (looked.failed()) {
      if (looked.error == ENOENT && last && hops == 0) {
        Place place(fs, dir.release());
        place.name = part;
        place.given = given;
        return place;
      }
      if (looked.error == ENOENT && hops > 0) refuse(RefusalKind::kDanglingLink, given);
      if (looked.error == ENOENT) raiseError(kErrPathNotFound);
      raiseErrno(looked.error);
    }
    if (S_ISLNK(info.st_mode)) {
      if (++hops > kMaxLinks) refuse(RefusalKind::kLinkLoop, given);
      const struct stat directory = statOf(fs, dir.get());
      const bool trusted =
          strict ? info.st_uid == fs.effectiveUser() || info.st_uid == directory.st_uid
                 : mayFollow(fs, directory, info);
      if (!trusted) {
        refuse(RefusalKind::kAnotherUsersLink, given);
      }
      std::string target;
      const SysResult read = fs.readLinkAt(dir.get(), part, target);
      if (read.failed()) raiseErrno(read.error);
      if (target.empty()) refuse(RefusalKind::kDanglingLink, given);
      std::deque<std::string> spliced = partsOf(target);
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      if (target[0] == '/') dir = openDirectory(fs, kWorkingDirectory, "/");
      if (pending.empty()) refuseKind(given, S_IFDIR, true);  // a link to "/"
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (last) refuseKind(given, info.st_mode, hops > 0);
      dir = openDirectory(fs, dir.get(), part);
      continue;
    }
    if (!last) raiseError(kErrPathNotFound);
    if (!S_ISREG(info.st_mode)) refuseKind(given, info.st_mode, hops > 0);
    // The kernel's rule for regular files: in a directory where anyone may put one, a file
    // of a third user is theirs to read, and could be made to hold the user's notes.
    const struct stat directory = statOf(fs, dir.get());
    if (sharedSticky(directory) && info.st_uid != fs.effectiveUser() &&
        info.st_uid != directory.st_uid) {
      refuse(RefusalKind::kAnotherUsersFile, given);
    }
    Place place(fs, dir.release());
    place.name = part;
    place.given = given;
    return place;
  }
  refuseKind(given, S_IFDIR, hops > 0);
}

}  // namespace

bool sharedSticky(const struct stat& directory) {
  return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

Place resolvePlace(FileSystem& fs, const std::string& given) {
  const bool absolute = !given.empty() && given[0] == '/';
  const SysResult opened = fs.openAt(kWorkingDirectory, absolute ? "/" : ".", kDirectoryFlags, 0);
  if (opened.failed()) raiseErrno(opened.error);
  return walk(fs, Descriptor(fs, static_cast<int>(opened.value)), partsOf(given), given, false);
}

Place placeBeside(FileSystem& fs, const Place& beside, const std::string& name) {
  // Opening "." gives the new place a descriptor of its own, so either place can be closed without
  // the other. A link under `name` is not checked here; openAtPlace does that.
  const SysResult opened = fs.openAt(beside.directory.get(), ".", kDirectoryFlags, 0);
  if (opened.failed()) raiseErrno(opened.error);
  Place place(fs, static_cast<int>(opened.value));
  place.name = matchIn(fs, place.directory.get(), name);
  place.given = name;
  return place;
}

int openAtPlace(FileSystem& fs, Place& place, int access, struct stat& info) {
  // Goes round twice at most: only the first ELOOP leads to a walk, and one after that is raised.
  for (int tries = 0;; ++tries) {
    // A FIFO or a device could block the open, or answer without end; neither is waited on.
    const SysResult opened = fs.openAt(place.directory.get(), place.name,
                                       access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (opened.failed() && opened.error == ENOENT) return -1;
    if (opened.failed() && opened.error == ELOOP && tries == 0) {
      struct stat link {};
      const SysResult looked = fs.statAt(place.directory.get(), place.name, link);
      if (looked.failed()) raiseErrno(looked.error);
      if (S_ISLNK(link.st_mode)) {
        // Put there since the start: only the user, or the directory's owner, may redirect
        // the notes, wherever the directory lets others write.
        const SysResult again = fs.openAt(place.directory.get(), ".", kDirectoryFlags, 0);
        if (again.failed()) raiseErrno(again.error);
        Place moved = walk(fs, Descriptor(fs, static_cast<int>(again.value)), {place.name},
                           place.given, true);
        place.directory = std::move(moved.directory);
        place.name = std::move(moved.name);
        continue;
      }
    }
    if (opened.failed()) raiseErrno(opened.error);
    const int fd = static_cast<int>(opened.value);
    const SysResult looked = fs.fstat(fd, info);
    // `fd` is a bare number with no owner, so it is closed by hand before either throw.
    if (looked.failed() || !S_ISREG(info.st_mode)) {
      closeQuietly(fs, fd);
      if (looked.failed()) raiseErrno(looked.error);
      refuseKind(place.given, info.st_mode, false);
    }
    return fd;
  }
}

}  // namespace qv
