/*
 * Turns a directory tree into text that two tests can compare. The walk lists a directory, sorts
 * the names and adds a line for each entry, going down into a directory right after its own line.
 * Failures become part of the text instead of stopping the walk, so an unreadable entry does not
 * hide its neighbours.
 */
#include "support/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/path_calls.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

// The mask drops the file type bits: 0100644 prints as 0644. Four digits and the terminator fit,
// as 07777 is the largest value left.
std::string octal(mode_t mode) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
  return digits;
}

std::string errnoText(int error) {
  return "errno " + std::to_string(error);
}

std::string contents(FileSystem& fs, const std::string& path) {
  const SysResult opened = openPath(fs, path, O_RDONLY, 0);
  if (opened.failed()) return errnoText(opened.error);
  const int fd = static_cast<int>(opened.value);
  std::string bytes;
  char block[4096];
  for (;;) {
    // The bytes gathered so far give the next offset, so a short read is simply continued; only a
    // read of 0 bytes ends the file.
    const SysResult got = fs.pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (got.failed()) {
      // Replaces what was read before, so a partial file is not shown as a whole one.
      bytes = errnoText(got.error);
      break;
    }
    if (got.value == 0) break;
    bytes.append(block, static_cast<std::size_t>(got.value));
  }
  fs.close(fd);
  return bytes;
}

void describe(FileSystem& fs, const std::string& directory, const std::string& prefix,
              std::string& out) {
  std::vector<std::string> names;
  const SysResult listed = listPath(fs, directory, names);
  if (listed.failed()) {
    out += prefix + " " + errnoText(listed.error) + "\n";
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Its bytes name the directory, which differs between two trees laid out alike.
    if (isNoteJournalName(name)) {
      // The 6 is the length of ".notes": at the top level "pad.notes.x" gives "pad.notes journal",
      // and further down the directory's own path stands in for the name.
      out += (prefix.empty() ? name.substr(0, name.find(".notes.") + 6) : prefix) + " journal\n";
      continue;
    }
    const std::string path = directory + "/" + name;
    const std::string shown = prefix.empty() ? name : prefix + "/" + name;
    struct stat info {};
    const SysResult looked = lstatPath(fs, path, info);
    if (looked.failed()) {
      out += shown + " " + errnoText(looked.error) + "\n";
    } else if (S_ISLNK(info.st_mode)) {
      std::string target;
      const SysResult read = readLinkPath(fs, path, target);
      out += shown + " link -> " + (read.failed() ? errnoText(read.error) : target) + "\n";
    } else if (S_ISDIR(info.st_mode)) {
      out += shown + " dir " + octal(info.st_mode) + "\n";
      describe(fs, path, shown, out);
    } else {
      out += shown + " file " + octal(info.st_mode) + " [" + contents(fs, path) + "]\n";
    }
  }
}

}  // namespace

std::string describeTree(FileSystem& fs, const std::string& directory) {
  std::string out;
  describe(fs, directory, "", out);
  return out;
}

}  // namespace qv::testing
