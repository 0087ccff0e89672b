// The backup of a file about to be replaced: its bytes under another name, bounded by
// what the file held when it was opened, and never wider open than the file itself.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "files/replacement.h"

namespace qv {

class FileSystem;

// Copies at most `limit` bytes of `in`, from its start, to `out` at its offset; returns
// how many. A file that grows meanwhile, or never ends, adds nothing past the limit.
off_t copyAtMost(FileSystem& fs, int in, int out, off_t limit);

// Puts the bytes of the file open as `in` (found at `source`, with status `info`) at
// `backupPath`, by a rename over whatever is there, so a link there is replaced, never
// followed. With `renamedNext` (the file will be replaced by a rename, so its inode is
// never written again), the backup is that inode under the new name, no byte copied;
// the name is returned then. Otherwise a private copy ends with the file's mode and,
// where the pad can give them, its owner and group. Raises the mapped errno.
std::optional<Replacement::BackupLink> keepBackupOf(FileSystem& fs, int in, const struct stat& info,
                                                    const std::string& source,
                                                    const std::string& backupPath,
                                                    bool renamedNext);

}  // namespace qv
