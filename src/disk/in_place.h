// A file rewritten where it lies, for when a rename would change what the file is: its
// other names, its owner, a directory that takes no new files, a mount. Before its first
// byte is written, a journal is made durable that names the file by its place (a device
// number does not survive a reboot, nor an inode number a remount), keeps the old bytes
// the rewrite can change, and hashes every 4 KiB page of the file as it is and as it will
// be: enough to tell the old file, the new one, and one torn between them by a kill or a
// power cut (which tears no page apart) from a file changed since. A mark appended once
// the new bytes are durable says the journal is no longer needed.
//
// Journal: magic | identity | old length, new length, start of the old bytes, page count
//          | per page: hash old, hash new | old bytes | hash of all before | ["done"]
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/kept_file.h"

namespace qv {

class FileSystem;
struct Place;

class InPlaceRewrite {
 public:
  // The file at `place`, open as `fd` for reading and writing. The journal goes beside
  // it, or into the state directory of `home` where its directory takes none.
  InPlaceRewrite(OwnFiles& home, const Place& place, int fd);

  // Puts `bytes` at `at` and makes the file `length` long and durable. A file that grows
  // is extended before an old byte is written over, one that shrinks is cut only after
  // the new bytes are in. On failure the old bytes are put back and the mapped errno
  // raised; where they cannot be, the journal stays for the next take of the lock.
  void write(off_t at, std::string_view bytes, off_t length);

 private:
  FileSystem& fs_;
  OwnFiles& home_;
  const Place& place_;
  int fd_;
};

// A journal of a rewrite cut short whose file was changed since: the file is left as it
// is, and the journal's old bytes are kept as a version.
struct ChangedSinceRewrite {
  std::string journal;  // where the journal is, for the user
  KeptFile kept;        // the version; `where` is empty when none could be made
  off_t from = 0;       // the version starts at this byte of the old file
};

// Under the lock, before the file at `place` is read, for every journal a pad died with:
// one whose rewrite finished is removed; one whose file is old, new or torn between
// them puts the old bytes back; one whose file changed since is kept as a version, and
// is removed only once that is durable. A journal cut short was made before the file was
// touched: it is only removed. With `lockHeld` (the pad holds the data lock, taken
// before this look) every journal found is a dead pad's; without, only one of a pad
// that is gone, or one older than any save. Returns the journals of files changed
// since. Raises the mapped errno when the file cannot be put back or a journal cannot
// be read (it stays); throws a Refusal naming a journal this user may not apply.
std::vector<ChangedSinceRewrite> recoverInPlace(OwnFiles& home, const Place& place, bool lockHeld);

// The same look under the lock, writing nothing: the bytes the file at `place` will hold
// once the next take puts a torn rewrite back; none where every journal leaves it as it
// is. Raises and refuses as recoverInPlace does.
std::optional<std::string> rolledBackInPlace(OwnFiles& home, const Place& place);

}  // namespace qv
