#include "files/private_files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <vector>

#include "files/names.h"
#include "files/os_error.h"

namespace qv {
namespace {

constexpr int kMaxNameTries = 100;
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kRandomBytes = 8;
constexpr std::string_view kTail = ".tmp";
constexpr std::size_t kSuffixLength = 1 + 2 * kRandomBytes + 4;  // ".<digits>.tmp"
constexpr mode_t kPrivateMode = 0600;

// The base name as it stands in a private name: cut so that the whole fits in a name.
std::string_view baseInName(std::string_view base) {
  return base.substr(0, kMaxNameLength - kSuffixLength);
}

std::string privateName(FileSystem& fs, const std::string& target) {
  unsigned char bytes[kRandomBytes];
  const SysResult got = fs.randomBytes(bytes, sizeof bytes);
  if (got.failed()) raiseErrno(got.error);
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::string directory = directoryPart(target);
  std::string name = directory;
  name.append(baseInName(std::string_view(target).substr(directory.size()))).push_back('.');
  for (const unsigned char byte : bytes) {
    name.push_back(kDigits[byte >> 4]);
    name.push_back(kDigits[byte & 15]);
  }
  return name.append(kTail);
}

// Locks a private file the moment it exists and checks that its name still leads to
// it: a cleaner that came in between may have taken it for a dead pad's.
bool holdFresh(FileSystem& fs, int fd, const std::string& path) {
  const SysResult locked = fs.flock(fd, LOCK_EX | LOCK_NB);
  // A file system without locks cannot tell a dead pad's file from a live one's either.
  if (locked.failed() && locked.error != ENOLCK && locked.error != EINVAL &&
      locked.error != EOPNOTSUPP) {
    if (locked.error == EWOULDBLOCK) return false;
    raiseErrno(locked.error);
  }
  struct stat mine {};
  struct stat named {};
  const SysResult own = fs.fstat(fd, mine);
  if (own.failed()) raiseErrno(own.error);
  const SysResult there = fs.lstat(path, named);
  if (there.failed() && there.error != ENOENT) raiseErrno(there.error);
  if (!there.failed() && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) return true;
  // Gone, as far as can be told: should it be there after all, it is not left behind.
  if (there.failed()) fs.unlink(path);
  return false;
}

}  // namespace

SysResult createPrivateFile(FileSystem& fs, const std::string& target, std::string& path) {
  for (int attempt = 1;; ++attempt) {
    path = privateName(fs, target);
    const SysResult created =
        fs.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kPrivateMode);
    if (created.failed()) {
      if (created.error == EEXIST && attempt < kMaxNameTries) continue;
      return created;
    }
    const int fd = static_cast<int>(created.value);
    bool held = false;
    try {
      held = holdFresh(fs, fd, path);
    } catch (...) {
      fs.unlink(path);
      fs.close(fd);
      throw;
    }
    if (held) return created;
    fs.close(fd);
    if (attempt == kMaxNameTries) return SysResult::fail(EEXIST);
  }
}

SysResult linkPrivateName(FileSystem& fs, int fd, const std::string& existing,
                          const std::string& target, std::string& path) {
  for (int attempt = 1;; ++attempt) {
    path = privateName(fs, target);
    const SysResult linked = fs.link(existing, path);
    if (linked.failed()) {
      if (linked.error == EEXIST && attempt < kMaxNameTries) continue;
      return linked;
    }
    // The name may have been given to another file since it was opened.
    struct stat mine {};
    struct stat named {};
    SysResult looked = fs.fstat(fd, mine);
    if (!looked.failed()) looked = fs.lstat(path, named);
    if (!looked.failed() && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
      return linked;
    }
    fs.unlink(path);
    return SysResult::fail(looked.failed() ? looked.error : ESTALE);
  }
}

bool isPrivateNameOf(std::string_view entry, std::string_view base) {
  const std::string_view cut = baseInName(base);
  if (entry.size() != cut.size() + kSuffixLength || !entry.starts_with(cut) ||
      !entry.ends_with(kTail) || entry[cut.size()] != '.') {
    return false;
  }
  const std::string_view digits = entry.substr(cut.size() + 1, 2 * kRandomBytes);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void removeStalePrivateFiles(FileSystem& fs, const std::string& target) noexcept {
  try {
    const std::string directory = directoryPart(target);
    const std::string_view base = std::string_view(target).substr(directory.size());
    std::vector<std::string> entries;
    if (fs.listDirectory(directory.empty() ? "." : directory, entries).failed()) return;
    for (const std::string& entry : entries) {
      if (!isPrivateNameOf(entry, base)) continue;
      const std::string path = directory + entry;
      const SysResult opened =
          fs.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
      if (opened.failed()) continue;
      const int fd = static_cast<int>(opened.value);
      // Whoever holds the lock is still writing; a file nobody holds is a dead pad's.
      if (!fs.flock(fd, LOCK_EX | LOCK_NB).failed()) fs.unlink(path);
      fs.close(fd);
    }
  } catch (...) {
    // Only a test's file system throws; a leftover stays for the next save.
  }
}

void syncDirectoryOf(FileSystem& fs, const std::string& path) {
  const std::string directory = directoryPart(path);
  const SysResult opened =
      fs.open(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) return;
  const int fd = static_cast<int>(opened.value);
  const SysResult synced = fs.fsync(fd);
  fs.close(fd);
  if (synced.failed() && synced.error != EINVAL && synced.error != ENOTSUP) {
    raiseErrno(synced.error);
  }
}

}  // namespace qv
