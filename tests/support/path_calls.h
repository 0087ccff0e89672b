// The file system's calls by path from the working directory, for tests that lay out
// or look at a tree; the pad itself makes every call relative to a directory it opened.
#pragma once

#include <fcntl.h>

#include <string>
#include <vector>

#include "disk/file_system.h"

namespace qv {

inline SysResult openPath(FileSystem& fs, const std::string& path, int flags, mode_t mode) {
  return fs.openAt(kWorkingDirectory, path, flags, mode);
}
inline SysResult lstatPath(FileSystem& fs, const std::string& path, struct stat& info) {
  return fs.statAt(kWorkingDirectory, path, info);
}
inline SysResult renamePath(FileSystem& fs, const std::string& from, const std::string& to) {
  return fs.renameAt(kWorkingDirectory, from, to);
}
inline SysResult unlinkPath(FileSystem& fs, const std::string& path) {
  return fs.unlinkAt(kWorkingDirectory, path);
}
inline SysResult linkPath(FileSystem& fs, const std::string& from, const std::string& to) {
  return fs.linkAt(kWorkingDirectory, from, to);
}
inline SysResult readLinkPath(FileSystem& fs, const std::string& path, std::string& target) {
  return fs.readLinkAt(kWorkingDirectory, path, target);
}
inline SysResult listPath(FileSystem& fs, const std::string& path,
                          std::vector<std::string>& names) {
  const SysResult opened =
      fs.openAt(kWorkingDirectory, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) return opened;
  const SysResult listed = fs.listDirectory(static_cast<int>(opened.value), names);
  fs.close(static_cast<int>(opened.value));
  return listed;
}

}  // namespace qv
