/*
 * Picks a per-user path from the environment or the password entry, then creates and opens it one
 * system call at a time. A failed call gives an invalid descriptor instead of an error, so callers
 * must test the result.
 */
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

std::string stateDirectoryPath(const char* stateHome, const char* home, const char* passwordHome) {
  if (absolute(stateHome)) return std::string(stateHome) + "/quorvane";
  // An empty HOME counts as relative: with a password home of /home/u the result is
  // /home/u/.local/state/quorvane.
  const char* base = absolute(home) ? home : absolute(passwordHome) ? passwordHome : nullptr;
  return base == nullptr ? std::string() : std::string(base) + "/.local/state/quorvane";
}

std::string stateDirectoryFromEnvironment() {
  const passwd* entry = ::getpwuid(::geteuid());
  return stateDirectoryPath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"),
                            entry != nullptr ? entry->pw_dir : nullptr);
}

Descriptor openStateDirectory(FileSystem& fs, const std::string& path) {
  if (path.empty() || path[0] != '/') return Descriptor(fs, -1);
  // The parents as the user has them (a home reached through a link is common); only
  // the directory of the pad's own is held to the rules.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // For /h/.local/state/quorvane this makes /h, /h/.local and /h/.local/state in turn; searching
    // from index 1 keeps the root from being passed as an empty name.
    const SysResult made = fs.mkdirAt(kWorkingDirectory, path.substr(0, slash), kPrivateDirectory);
    if (made.failed() && made.error != EEXIST) return Descriptor(fs, -1);
  }
  const SysResult made = fs.mkdirAt(kWorkingDirectory, path, kPrivateDirectory);
  if (made.failed() && made.error != EEXIST) return Descriptor(fs, -1);
  const SysResult opened = fs.openAt(kWorkingDirectory, path, kDirectoryFlags | O_NOFOLLOW, 0);
  if (opened.failed()) return Descriptor(fs, -1);
  Descriptor directory(fs, static_cast<int>(opened.value));
  struct stat info {};
  // The check is made on the open descriptor, so the directory examined is the one returned. It is
  // needed because EEXIST above accepts whatever already had the name.
  if (fs.fstat(directory.get(), info).failed() || info.st_uid != fs.effectiveUser() ||
      (info.st_mode & 07777) != kPrivateDirectory) {
    return Descriptor(fs, -1);
  }
  return directory;
}

}  // namespace qv
