/*
 * Makes a chosen directory the working one, and rewrites report lines so the file names in them
 * can still be found from where the shell stands. The prefix that shownFromDirectory builds is
 * what namedFrom puts before each name.
 */
#include "shell/directory.h"

#include <fcntl.h>

#include <cstring>

#include "disk/file_system.h"

namespace qv {
namespace {

// The data file's name and what the pad's own files beside it start with.
constexpr std::string_view kOwnStart = "quorvane.";
constexpr std::string_view kHiddenStart = ".quorvane.";

}  // namespace

std::string enterDirectory(FileSystem& fs, const std::string& directory) {
  const SysResult opened =
      fs.openAt(kWorkingDirectory, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (opened.failed()) {
    return "cannot change to directory '" + directory + "': " + std::strerror(opened.error);
  }
  // The change goes through the descriptor just opened, so the directory that O_DIRECTORY checked
  // is the one entered.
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

std::string namedFrom(std::string_view line, std::string_view shownFrom) {
  if (shownFrom.empty()) return std::string(line);
  std::string out;
  for (std::size_t at = 0; at < line.size(); ++at) {
    // A name counts only at the start of a word. With "DIR/", ".quorvane.ini.lock" becomes
    // "DIR/.quorvane.ini.lock"; the "quorvane." inside it follows a dot and gets no second prefix.
    const bool wordStart =
        at == 0 || std::string_view(" ('\"").find(line[at - 1]) != std::string_view::npos;
    const std::string_view rest = line.substr(at);
    if (wordStart && (rest.starts_with(kOwnStart) || rest.starts_with(kHiddenStart))) {
      out += shownFrom;
    }
    out += line[at];
  }
  return out;
}

}  // namespace qv
