/*
 * Resolves a name one symbolic link at a time, checking who owns each link before reading it,
 * until it reaches a regular file or a first name that does not exist. The path found is then
 * opened with O_NOFOLLOW, so followToFile has to run before openRegular.
 */
#include "files/file_target.h"

#include <fcntl.h>

#include <cerrno>

#include "files/file_system.h"
#include "files/names.h"
#include "files/os_error.h"
#include "files/refusal.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr int kMaxLinks = 40;

[[noreturn]] void refuse(std::uint16_t number, const std::string& path, const std::string& what) {
  throw Refusal{number, path + " is " + what};
}

[[noreturn]] void refuseKind(const std::string& path, mode_t mode, bool throughLink) {
  throw Refusal{kErrAccessDenied, path + (throughLink ? " leads to " : " is ") + kindName(mode) +
                                      ", not a regular file"};
}

// Someone else's link in a directory where anyone may put one is not followed.
bool mayFollow(FileSystem& fs, const std::string& link, const struct stat& linkInfo) {
  if (linkInfo.st_uid == fs.effectiveUser()) return true;
  const std::string directory = directoryPart(link);
  struct stat info {};
  const SysResult looked = fs.lstat(directory.empty() ? "." : directory, info);
  if (looked.failed()) raiseErrno(looked.error);
  // In a root-owned directory of mode 1777, root's links pass and a third user's do not.
  const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return !shared || info.st_uid == linkInfo.st_uid;
}

}  // namespace

std::string followToFile(FileSystem& fs, const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    const SysResult looked = fs.lstat(current, info);
    if (looked.failed()) {
      // Before any link was followed, a missing name is an answer, not an error: the path comes
      // back unchanged.
      if (looked.error == ENOENT && hops == 0) return current;
      if (looked.error == ENOENT) refuse(kErrPathNotFound, path, "a dangling symbolic link");
      if (looked.error == ELOOP) refuse(kErrPathNotFound, path, "a symbolic link loop");
      raiseErrno(looked.error);
    }
    if (S_ISREG(info.st_mode)) return current;
    if (!S_ISLNK(info.st_mode)) refuseKind(path, info.st_mode, hops > 0);
    // hops counts the links already followed, so forty are followed and a forty-first is reported
    // as a loop.
    if (hops == kMaxLinks) refuse(kErrPathNotFound, path, "a symbolic link loop");
    if (!mayFollow(fs, current, info)) {
      refuse(kErrAccessDenied, path, "a symbolic link owned by another user in a shared directory");
    }
    std::string target;
    const SysResult read = fs.readLink(current, target);
    if (read.failed()) raiseErrno(read.error);
    // A relative target counts from the link's own directory: c read from /a/b leads to /a/c.
    current = !target.empty() && target[0] == '/' ? target : directoryPart(current) + target;
  }
}

int openRegular(FileSystem& fs, const std::string& path, int access, struct stat& info) {
  // A FIFO or a device could block the open, or answer without end; neither is waited on.
  const SysResult opened =
      fs.open(path, access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed() && opened.error == ENOENT) return -1;
  if (opened.failed()) raiseErrno(opened.error);
  const int fd = static_cast<int>(opened.value);
  // The type is taken from the descriptor, not the path, so it describes the file really opened
  // even if the name has been replaced since.
  const SysResult looked = fs.fstat(fd, info);
  if (looked.failed() || !S_ISREG(info.st_mode)) {
    fs.close(fd);
    if (looked.failed()) raiseErrno(looked.error);
    refuseKind(path, info.st_mode, false);
  }
  return fd;
}

}  // namespace qv
