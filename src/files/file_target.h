// Where a name leads, and the only kind of file the pad opens there. Links are followed
// here rather than by the kernel, because a save replaces the file at their end; so
// the rule that keeps a shared directory safe is applied here too.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qv {

class FileSystem;

// The file itself, no link left on the way to it: follows the links at `path`, each only where the
// kernel's protected-symlinks rule would (the link is the pad user's own, or its directory's
// owner's, or the directory is not both sticky and world-writable). Throws a Refusal for a link it
// may not follow, a dangling link, a loop, and anything at the end that is not a regular file.
std::string followToFile(FileSystem& fs, const std::string& path);

// Opens a file followToFile found, with `access` (O_RDONLY or O_RDWR), never blocking
// and never following a link put there since. Throws a Refusal for anything but a
// regular file, raises the mapped errno otherwise. `info` is the open file's status.
// Returns -1 when there is no such file: an open, not a look, says so.
int openRegular(FileSystem& fs, const std::string& path, int access, struct stat& info);

}  // namespace qv
