#include "shell/directory.h"

#include <fcntl.h>

#include <cstring>

#include "disk/file_system.h"

namespace qv {

std::string enterDirectory(FileSystem& fs, const std::string& directory) {
  const SysResult opened =
      fs.openAt(kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) {
    return "cannot change to directory '" + directory + "': " + std::strerror(opened.error);
  }
  const Descriptor entered(fs, static_cast<int>(opened.value));
  if (const SysResult changed = fs.changeDirectory(entered.get()); changed.failed()) {
    return "cannot change to directory '" + directory + "': " + std::strerror(changed.error);
  }
  return {};
}

std::string shownFromDirectory(const std::string& directory) {
  if (directory.empty()) return {};
  return directory.ends_with('/') ? directory : directory + "/";
}

}  // namespace qv
