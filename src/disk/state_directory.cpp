#include "disk/state_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "disk/place.h"

namespace qv {
namespace {

constexpr mode_t kPrivateDirectory = 0700;

bool absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

}  // namespace

std::string stateDirectoryPath(const char* stateHome, const char* home, const char* passwordHome,
                               bool homeIsOwn) {
  if (absolute(stateHome)) return std::string(stateHome) + "/quorvane";
  const bool useHome = absolute(home) && homeIsOwn;
  const char* base = useHome ? home : absolute(passwordHome) ? passwordHome : nullptr;
  return base == nullptr ? std::string() : std::string(base) + "/.local/state/quorvane";
}

std::string stateDirectoryFromEnvironment() {
  const passwd* entry = ::getpwuid(::geteuid());
  const char* home = std::getenv("HOME");
  // A HOME that leads to another user's directory (as sudo -E passes it on) is not where
  // this user's state goes.
  struct stat info {};
  const bool own = home == nullptr || ::stat(home, &info) != 0 || info.st_uid == ::geteuid();
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  if (absolute(stateHome) && !own && std::string(stateHome).starts_with(home)) stateHome = nullptr;
  return stateDirectoryPath(stateHome, home, entry != nullptr ? entry->pw_dir : nullptr, own);
}

namespace {

void syncParentOf(FileSystem& fs, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  const SysResult opened =
      fs.openAt(kWorkingDirectory, parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) return;
  fs.fsync(static_cast<int>(opened.value));
  closeQuietly(fs, static_cast<int>(opened.value));
}

// Makes what is missing of `path`, each directory only inside one of the user's own. The
// parents as the user has them (a home reached through a link is common); only the
// directory of the pad's own is held to the rules, by the caller. 0, or the errno of what
// failed: EPERM where the deepest part there is not the user's own.
int makePath(FileSystem& fs, const std::string& path) {
  // The deepest part that is there already; everything below it is made.
  std::size_t there = path.size();
  for (;;) {
    struct stat info {};
    const std::string part = path.substr(0, there);
    const SysResult looked = fs.statAt(kWorkingDirectory, part.empty() ? "/" : part, info);
    if (!looked.failed()) {
      if (there == path.size()) return 0;
      // A link the user has to their home is followed as the user follows it.
      const SysResult opened =
          fs.openAt(kWorkingDirectory, part.empty() ? "/" : part, kDirectoryFlags, 0);
      if (opened.failed()) return opened.error;
      const Descriptor parent(fs, static_cast<int>(opened.value));
      if (const SysResult asked = fs.fstat(parent.get(), info); asked.failed()) return asked.error;
      if (info.st_uid != fs.effectiveUser()) return EPERM;
      break;
    }
    if (looked.error != ENOENT) return looked.error;
    const std::size_t slash = path.rfind('/', there == 0 ? 0 : there - 1);
    if (slash == std::string::npos || slash == 0) return ENOENT;
    there = slash;
  }
  for (std::size_t slash = path.find('/', there + 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    const SysResult made = fs.mkdirAt(kWorkingDirectory, part, kPrivateDirectory);
    if (made.failed() && made.error != EEXIST) return made.error;
    // A directory made must outlive a power cut with what goes into it next.
    if (!made.failed()) syncParentOf(fs, part);
    if (slash == std::string::npos) return 0;
  }
}

}  // namespace

Descriptor openStateDirectory(FileSystem& fs, const std::string& path, StateUse use, int* why) {
  const auto none = [&fs, why](int error) {
    if (why != nullptr) *why = error;
    return Descriptor(fs, -1);
  };
  if (path.empty() || path[0] != '/') return none(ENOENT);
  if (use == StateUse::kMake) {
    if (const int failed = makePath(fs, path); failed != 0) return none(failed);
  }
  const SysResult opened = fs.openAt(kWorkingDirectory, path, kDirectoryFlags | O_NOFOLLOW, 0);
  if (opened.failed()) return none(opened.error);
  Descriptor directory(fs, static_cast<int>(opened.value));
  struct stat info {};
  if (const SysResult asked = fs.fstat(directory.get(), info); asked.failed()) {
    return none(asked.error);
  }
  if (info.st_uid != fs.effectiveUser() || (info.st_mode & 07777) != kPrivateDirectory) {
    return none(EPERM);
  }
  return directory;
}

}  // namespace qv
