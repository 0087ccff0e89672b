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
constexpr std::size_t kLongestPrefix = 150;

std::string stamp(time_t when) {
  struct tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// In the state directory a kept file carries the data file's directory in its name, so
// the next start there finds it: "/home/u/notes" becomes "%home%u%notes%".
}  // namespace

std::string stateNameFor(FileSystem& fs, const Place& data) {
  std::string path;
  if (fs.pathOf(data.directory.get(), path).failed()) return std::string();
  std::string prefix;
  for (const char c : path) {
    if (c == '%')
      prefix += "%%";
    else if (c == '/')
      prefix += '%';
    else
      prefix += c;
  }
  if (prefix.empty() || prefix.back() != '%') prefix += '%';
  // A deep directory would make too long a name; its start and a hash say enough.
  if (prefix.size() > kLongestPrefix) {
    unsigned long hash = 5381;
    for (const char c : prefix) hash = hash * 33 + static_cast<unsigned char>(c);
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%08lx%%", hash & 0xffffffffUL);
    prefix = prefix.substr(0, kLongestPrefix - 12) + tail;
  }
  return prefix;
}

namespace {

// Into the directory of `place` under a free name "<base>" or "<base>.<n>"; 0 or the
// errno, and `name` only once the file is there. The bytes are written under a private
// name given for `place` (the data file's), so a later save there removes one that a
// failed removal left, as it does its own.
int keepIn(FileSystem& fs, const Place& place, const struct stat* data, std::string_view bytes,
           const std::string& base, std::string& name) {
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
  if (data != nullptr) fs.fchmod(file.fd(), modeForCopy(*data, got) & 0666);
  if (const SysResult synced = fs.fsync(file.fd()); synced.failed()) return synced.error;
  // A name the directory may lose in a crash is no kept file: it goes again, and the
  // caller hears why.
  auto durable = [&](const std::string& candidate) {
    try {
      syncDirectory(fs, place);
    } catch (const Failure&) {
      fs.unlinkAt(place.directory.get(), candidate);
      return raisedErrno() != 0 ? raisedErrno() : EIO;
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
    if (linked.error == EPERM || linked.error == EOPNOTSUPP || linked.error == ENOSYS) {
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

KeptFile keepFile(FileSystem& fs, const Place& data, const std::string& stateDirectory,
                  FileKind kind, std::string_view bytes) noexcept {
  const std::string_view why = kindRow(kind).suffix;
  KeptFile kept;
  try {
    struct stat info {};
    const bool dataThere = !fs.statAt(data.directory.get(), data.name, info).failed();
    const std::string base = data.name + "." + stamp(fs.now()) + "." + std::string(why);
    {
      const SysResult opened = fs.openAt(data.directory.get(), ".", kDirectoryFlags, 0);
      if (opened.failed()) {
        kept.error = opened.error;
      } else {
        Place beside(fs, static_cast<int>(opened.value));
        beside.name = data.name;
        kept.error = keepIn(fs, beside, dataThere ? &info : nullptr, bytes, base, kept.name);
        if (kept.error == 0) {
          kept.where = kept.name;
          return kept;
        }
      }
    }
    Place state(fs, openStateDirectory(fs, stateDirectory, StateUse::kMake).release());
    if (!state.directory.valid()) return kept;
    const std::string prefix = stateNameFor(fs, data);
    state.name = prefix + data.name;
    const int error =
        keepIn(fs, state, dataThere ? &info : nullptr, bytes, prefix + base, kept.name);
    if (error != 0) return kept;
    kept.error = 0;
    kept.inState = true;
    kept.where = stateDirectory + "/" + kept.name;
  } catch (...) {
    kept.name.clear();
    kept.where.clear();
    if (kept.error == 0) kept.error = ENOMEM;
  }
  return kept;
}

int removeKept(FileSystem& fs, const Place& data, const std::string& stateDirectory,
               const KeptFile& kept) noexcept {
  if (kept.name.empty()) return 0;
  try {
    if (!kept.inState) return fs.unlinkAt(data.directory.get(), kept.name).error;
    const Descriptor state = openStateDirectory(fs, stateDirectory, StateUse::kFind);
    if (!state.valid()) return ENOENT;  // the state directory cannot be had
    return fs.unlinkAt(state.get(), kept.name).error;
  } catch (...) {
    // Only a test's file system throws; the file stays for the user.
    return EIO;
  }
}

std::vector<std::string> findKept(FileSystem& fs, const Place& data,
                                  const std::string& stateDirectory, FileKind kind) noexcept {
  std::vector<std::string> found;
  try {
    const std::string tail = std::string(".").append(kindRow(kind).suffix);
    struct stat dataInfo {};
    const bool dataThere = !fs.statAt(data.directory.get(), data.name, dataInfo).failed();
    auto own = [&](int dir, const std::string& entry) {
      struct stat info {};
      if (fs.statAt(dir, entry, info).failed() || !S_ISREG(info.st_mode)) return false;
      if (info.st_uid == fs.effectiveUser()) return true;
      return fs.effectiveUser() == 0 && dataThere && info.st_uid == dataInfo.st_uid;
    };
    auto matches = [&](const std::string& entry, const std::string& start) {
      if (!entry.starts_with(start)) return false;
      const std::size_t at = entry.find(tail, start.size());
      return at != std::string::npos &&
             (at + tail.size() == entry.size() || entry[at + tail.size()] == '.');
    };
    std::vector<std::string> entries;
    if (!fs.listDirectory(data.directory.get(), entries).failed()) {
      for (const std::string& entry : entries) {
        if (matches(entry, data.name + ".") && !entry.ends_with(".tmp") &&
            own(data.directory.get(), entry)) {
          found.push_back(entry);
        }
      }
    }
    const Descriptor state = openStateDirectory(fs, stateDirectory, StateUse::kFind);
    if (state.valid() && !fs.listDirectory(state.get(), entries).failed()) {
      const std::string start = stateNameFor(fs, data) + data.name + ".";
      for (const std::string& entry : entries) {
        if (matches(entry, start) && !entry.ends_with(".tmp") && own(state.get(), entry)) {
          found.push_back(stateDirectory + "/" + entry);
        }
      }
    }
  } catch (...) {
    // Nothing found is said.
  }
  return found;
}

}  // namespace qv
