#include "disk/kept_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "disk/backup.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/state_directory.h"
#include "disk/whole_io.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr int kMaxNameTries = 100;

std::string stamp(time_t when) {
  struct tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

namespace {

// Into the directory of `place` under a free name "<base>" or "<base>.<n>"; 0 or the
// errno, and `name` only once the file is there. The bytes are written under a private
// name given for `place` (the data file's), so a later save there removes one that a
// failed removal left, as it does its own.
int keepIn(FileSystem& fs, const Place& place, const struct stat* data, const std::string& dataAcl,
           std::string_view bytes, const std::string& base, std::string& name) {
  if (takesNoRenames(fs, place)) return EPERM;
  PrivateFile file(fs, place);
  const SysResult created = file.create();
  if (created.failed()) return created.error;
  if (const int error = writeAllAt(fs, file.fd(), bytes, 0)) return error;
  struct stat got {};
  if (data != nullptr && fs.effectiveUser() == 0 && data->st_uid != 0) {
    fs.fchown(file.fd(), data->st_uid, data->st_gid);
  }
  if (fs.fstat(file.fd(), got).failed()) return EIO;
  if (data != nullptr) {
    fs.fchmod(file.fd(), modeForCopy(*data, got) & 0666);
    giveCopyAcl(fs, file.fd(), *data, dataAcl);
  }
  if (const SysResult synced = fs.fsync(file.fd()); synced.failed()) return synced.error;
  // A name the directory may lose in a crash is no kept file: it goes again, and the
  // caller hears why.
  auto durable = [&](const std::string& candidate) {
    try {
      syncDirectory(fs, place);
    } catch (const Failure& failure) {
      fs.unlinkAt(place.directory.get(), candidate);
      return failure.error != 0 ? failure.error : EIO;
    }
    name = candidate;
    return 0;
  };
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string candidate = attempt == 1 ? base : base + '.' + std::to_string(attempt);
    // A second name made exclusively, so nothing already there is replaced.
    const SysResult linked = fs.linkAt(place.directory.get(), file.name(), candidate);
    if (!linked.failed()) {
      file.remove();
      return durable(candidate);
    }
    // A file system without hard links (FAT, a share): a rename to a name seen free, which
    // leaves a window where one planted that moment is replaced.
    if (inClass(linked.error, kCallRefused)) {
      struct stat taken {};
      const SysResult looked = fs.statAt(place.directory.get(), candidate, taken);
      if (!looked.failed()) continue;
      if (looked.error != ENOENT) return looked.error;
      const SysResult moved = file.renameOver(candidate);
      if (moved.failed()) return moved.error;
      return durable(candidate);
    }
    if (linked.error != EEXIST) return linked.error;
  }
  return EEXIST;
}

}  // namespace

KeptFile keepFile(OwnFiles& home, FileKind kind, std::string_view bytes) noexcept {
  FileSystem& fs = home.fs();
  const Place& data = home.data();
  KeptFile kept;
  try {
    struct stat info {};
    const bool dataThere = !fs.statAt(data.directory.get(), data.name, info).failed();
    std::string dataAcl;
    if (dataThere) {
      const SysResult opened = fs.openAt(data.directory.get(), data.name,
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
      if (!opened.failed()) {
        const Descriptor in(fs, static_cast<int>(opened.value));
        dataAcl = accessAclOf(fs, in.get());
      }
    }
    const std::string base =
        data.name + "." + stamp(fs.now()) + "." + std::string(kindRow(kind).suffix);
    // Beside the data file, else in the state directory, made for it then.
    for (const bool inState : {false, true}) {
      Place where = home.placeFor(kind, inState, StateUse::kMake);
      if (!where.directory.valid()) continue;
      const std::string start = inState ? home.stateStartOf() : std::string();
      const int error =
          keepIn(fs, where, dataThere ? &info : nullptr, dataAcl, bytes, start + base, kept.name);
      // The first failure says why: the state directory is only the fallback.
      if (!inState) kept.error = error;
      if (error != 0) continue;
      kept.error = 0;
      kept.inState = inState;
      kept.where = home.whereOf(inState, kept.name);
      return kept;
    }
  } catch (...) {
    kept.name.clear();
    kept.where.clear();
    if (kept.error == 0) kept.error = ENOMEM;
  }
  return kept;
}

int removeKept(OwnFiles& home, const KeptFile& kept) noexcept {
  if (kept.name.empty()) return 0;
  try {
    const Place where = home.placeFor(FileKind::kRescue, kept.inState);
    if (!where.directory.valid()) return ENOENT;  // the state directory cannot be had
    return home.fs().unlinkAt(where.directory.get(), kept.name).error;
  } catch (...) {
    // Only a test's file system throws; the file stays for the user.
    return EIO;
  }
}

std::vector<std::string> findKept(OwnFiles& home, FileKind kind) noexcept {
  std::vector<std::string> found;
  try {
    FileSystem& fs = home.fs();
    const std::string tail = std::string(".").append(kindRow(kind).suffix);
    auto matches = [&](const std::string& entry, const std::string& start) {
      if (!entry.starts_with(start) || entry.ends_with(".tmp")) return false;
      const std::size_t at = entry.find(tail, start.size());
      return at != std::string::npos &&
             (at + tail.size() == entry.size() || entry[at + tail.size()] == '.');
    };
    for (const bool inState : {false, true}) {
      const std::string start =
          (inState ? home.stateStartOf() : std::string()) + home.data().name + ".";
      for (const std::string& entry : home.listing(inState)) {
        if (!matches(entry, start)) continue;
        // Only a regular file of the user's own (run as root, of the data file's owner
        // too): nothing another user planted is named as the user's.
        const Place where = home.placeFor(kind, inState);
        struct stat info {};
        if (!where.directory.valid() || fs.statAt(where.directory.get(), entry, info).failed() ||
            !S_ISREG(info.st_mode)) {
          continue;
        }
        const Whose owner = home.whose(info);
        if (owner == Whose::kUser || (fs.effectiveUser() == 0 && owner == Whose::kDataOwner)) {
          found.push_back(home.whereOf(inState, entry));
        }
      }
    }
  } catch (...) {
    // Nothing found is said.
  }
  return found;
}

KeptFile keepFile(OwnFiles* home, FileKind kind, std::string_view bytes) noexcept {
  if (home != nullptr) return keepFile(*home, kind, bytes);
  KeptFile none;
  none.error = EIO;
  return none;
}

int removeKept(OwnFiles* home, const KeptFile& kept) noexcept {
  if (home != nullptr) return removeKept(*home, kept);
  return kept.name.empty() ? 0 : EIO;  // the file stays for the user
}

std::vector<std::string> findKept(OwnFiles* home, FileKind kind) noexcept {
  if (home != nullptr) return findKept(*home, kind);
  return {};
}

}  // namespace qv
