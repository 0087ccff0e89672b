// The backup of a file about to be replaced: its bytes under another name beside it,
// bounded by what the file held when it was opened, and never readable by anyone who
// could not read the file itself.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace qv {

class Descriptor;
class FileSystem;
class OwnFiles;
struct Place;

// A name of the data file that is the pad's own backup of it, so not one of its names.
struct BackupLink {
  std::string name;  // in the data file's directory
  dev_t device = 0;
  ino_t inode = 0;
};

// The data file's permission bits for a copy of its bytes, less what the copy's group
// would give to people the data file keeps out: a group the pad could not give reads
// nothing, and others read only what that group could.
mode_t modeForCopy(const struct stat& data, const struct stat& copy);

// The data file's ACL (`dataAcl`, empty where it has none) for the copy open as `copy`,
// set after its owner and mode (a later mode change rewrites the mask): never readable by
// more than the data file. Where no ACL can be given, the copy keeps its owner's bits only.
void giveCopyAcl(FileSystem& fs, int copy, const struct stat& data, const std::string& dataAcl);
// The access ACL of `fd`; empty where it has none or the file system keeps none.
std::string accessAclOf(FileSystem& fs, int fd);

// Copies at most `limit` bytes of `in`, from its start, to `out` at its offset; returns
// how many. A file that grows meanwhile, or never ends, adds nothing past the limit.
off_t copyAtMost(FileSystem& fs, int in, int out, off_t limit);

// An older backup at `backupName` beside the data file of `home` that does not hold the
// bytes of `in` (status `info`), which are about to take its place, may hold notes found
// nowhere else: it is kept first under a version name of its own. A link there, or
// anything else but a regular file, is no backup of the pad's and holds none of its notes.
// False for another user's backup there, which is left alone: the new backup needs a name
// of its own then. Raises the mapped errno when it cannot be read or kept, an unreadable
// one too: nothing is put in its place then.
bool keepOlderBackup(OwnFiles& home, int in, const struct stat& info,
                     const std::string& backupName);

// Puts the bytes of the file at `data`, open as `in` with status `info`, under
// `backupName` beside it, by a rename over whatever is there, so a link there is
// replaced, never followed. With `renamedNext` (the file will be replaced by a rename, so
// its inode is never written again), the backup is that inode under the new name, no byte
// copied, and the name is returned. Raises the mapped errno.
// `in` is closed before a second name of the file is renamed into place: an SMB share
// refuses to rename a file that is open. `underLock`: a data lock is held, so a private
// name a copy left beside the backup is a dead pad's.
std::optional<BackupLink> keepBackupOf(FileSystem& fs, const Place& data, Descriptor& in,
                                       const struct stat& info, const std::string& backupName,
                                       bool renamedNext, bool underLock);

// The copy alone: for a backup that was the file's own inode and must now part from it.
void copyBackupOf(FileSystem& fs, const Place& data, int in, const struct stat& info,
                  const std::string& backupName, bool underLock);

}  // namespace qv
