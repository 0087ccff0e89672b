#include "files/replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "files/file_system.h"
#include "files/names.h"
#include "files/os_error.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kMaxNameTries = 100;
constexpr std::size_t kMaxNameLength = 255;
constexpr mode_t kPrivateMode = 0600;

// The file a write through `path` really lands in; the links themselves stay.
std::string followLinks(FileSystem& fs, const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    const SysResult looked = fs.lstat(current, info);
    if (looked.failed()) {
      if (looked.error == ENOENT) return current;
      raiseErrno(looked.error);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    if (hops == kMaxLinks) raiseErrno(ELOOP);
    std::string target;
    const SysResult read = fs.readLink(current, target);
    if (read.failed()) raiseErrno(read.error);
    current = !target.empty() && target[0] == '/' ? target : directoryPart(current) + target;
  }
}

// Bits of the existing file, or none when it does not exist. The probe is the open
// that an in-place rewrite would do, so a file that may not be written is refused.
std::optional<mode_t> existingMode(FileSystem& fs, const std::string& path) {
  const SysResult opened = fs.open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed()) {
    if (opened.error == ENOENT) return std::nullopt;
    raiseErrno(opened.error);
  }
  const int fd = static_cast<int>(opened.value);
  struct stat info {};
  const SysResult looked = fs.fstat(fd, info);
  fs.close(fd);
  if (looked.failed()) raiseErrno(looked.error);
  // Renaming over a device or a pipe would put a plain file in its place.
  if (!S_ISREG(info.st_mode)) raiseError(kErrAccessDenied);
  return info.st_mode & 07777;
}

std::string privateName(const std::string& target) {
  static unsigned long serial = 0;
  std::string suffix(1, '.');
  suffix.append(std::to_string(::getpid())).append(1, '-');
  suffix.append(std::to_string(++serial)).append(".tmp");
  const std::string directory = directoryPart(target);
  std::string base = target.substr(directory.size());
  if (base.size() + suffix.size() > kMaxNameLength) base.resize(kMaxNameLength - suffix.size());
  return directory + base + suffix;
}

}  // namespace

Replacement::Replacement(FileSystem& fs, const std::string& path, mode_t modeIfNew) : fs_(fs) {
  targetPath_ = followLinks(fs_, path);
  const std::optional<mode_t> existing = existingMode(fs_, targetPath_);
  replacesExisting_ = existing.has_value();
  mode_ = existing.value_or(modeIfNew);
  for (int attempt = 1;; ++attempt) {
    privatePath_ = privateName(targetPath_);
    const SysResult created =
        fs_.open(privatePath_, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kPrivateMode);
    if (!created.failed()) {
      fd_ = static_cast<int>(created.value);
      pending_ = true;
      return;
    }
    if (created.error == EEXIST && attempt < kMaxNameTries) continue;
    // The file's directory is missing: say so, not that the file is.
    if (created.error == ENOENT) raiseError(kErrPathNotFound);
    raiseErrno(created.error);
  }
}

Replacement::~Replacement() {
  discard();
}

void Replacement::discard() noexcept {
  if (!pending_) return;
  pending_ = false;
  try {
    if (fd_ >= 0) fs_.close(fd_);
    fs_.unlink(privatePath_);
  } catch (...) {
    // Only a test's file system can throw here; the old file is untouched either way.
  }
  fd_ = -1;
}

void Replacement::commit() {
  // The bits first, so the one sync makes them durable along with the bytes.
  SysResult step = fs_.fchmod(fd_, mode_);
  if (!step.failed()) step = fs_.fsync(fd_);
  if (!step.failed()) {
    step = fs_.close(fd_);
    fd_ = -1;
  }
  if (!step.failed()) step = fs_.rename(privatePath_, targetPath_);
  if (step.failed()) {
    discard();
    raiseErrno(step.error);
  }
  pending_ = false;
  syncDirectory();
}

// Makes the rename itself durable. A directory that cannot be opened or does not take
// a sync is left to the system; the new bytes are in place already.
void Replacement::syncDirectory() {
  const std::string directory = directoryPart(targetPath_);
  const SysResult opened =
      fs_.open(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) return;
  const int fd = static_cast<int>(opened.value);
  const SysResult synced = fs_.fsync(fd);
  fs_.close(fd);
  if (synced.failed() && synced.error != EINVAL && synced.error != ENOTSUP) {
    raiseErrno(synced.error);
  }
}

}  // namespace qv
