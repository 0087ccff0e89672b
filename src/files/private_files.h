// Private files beside a target: "<name>.<16 hex digits>.tmp", the digits from the
// kernel's random source, created exclusively and locked for as long as they are
// written. Nobody can plant one in advance, and one whose pad died holds no lock.
#pragma once

#include <string>
#include <string_view>

#include "files/file_system.h"

namespace qv {

// Creates a private file beside `target`, readable only by its owner, locked. value: the
// descriptor; path: its name. The errno of the create when the directory refuses it.
SysResult createPrivateFile(FileSystem& fs, const std::string& target, std::string& path);

// Gives the file open as `fd`, found at `existing`, a private name beside `target`.
// The errno of the link when it cannot be made (another file system, no permission).
SysResult linkPrivateName(FileSystem& fs, int fd, const std::string& existing,
                          const std::string& target, std::string& path);

// Whether `entry` is a name createPrivateFile gives beside a target named `base`.
bool isPrivateNameOf(std::string_view entry, std::string_view base);

// Removes the private files beside `target` that no living pad holds. Never raises.
void removeStalePrivateFiles(FileSystem& fs, const std::string& target) noexcept;

// Makes a rename in the directory of `path` durable. A directory that cannot be opened
// or does not take a sync is left to the system; the rename itself has happened.
void syncDirectoryOf(FileSystem& fs, const std::string& path);

}  // namespace qv
