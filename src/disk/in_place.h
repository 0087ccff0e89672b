// A file rewritten where it lies, for when a rename would change what the file is: its
// other names, its owner, a directory that takes no new files, a mount. Before its first
// byte is written, the old bytes the rewrite can change are copied to a journal and made
// durable, with what the new file will be; the next start that finds the journal of a
// pad that is gone puts the file back whole, old or new, before a note is read.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qv {

class FileSystem;
struct Place;

class InPlaceRewrite {
 public:
  // The file at `place`, open as `fd` for reading and writing. The
  // journal goes beside it, or into `stateDirectory` where its directory takes none.
  InPlaceRewrite(FileSystem& fs, Place& place, int fd, const std::string& stateDirectory);

  // Puts `bytes` at `at` and makes the file `length` long and durable. A file that grows
  // is extended before an old byte is written over, one that shrinks is cut only after
  // the new bytes are in. On failure the old bytes are put back and the mapped errno
  // raised; where they cannot be, the journal stays, and the place is marked for the next
  // open to put them back from it.
  void write(off_t at, std::string_view bytes, off_t length);

 private:
  FileSystem& fs_;
  Place& place_;
  int fd_;
  const std::string& stateDirectory_;
};

// Under the lock, before the file at `place` is read: a journal of a pad that is gone
// puts the file back whole: left as it is where it already holds the new bytes, given
// its old ones back otherwise. A journal cut short by a kill was not finished, so the
// file was not touched: it is only removed. Raises the mapped errno when the file
// cannot be put back, or a journal cannot be read (it stays).
void recoverInPlace(FileSystem& fs, const Place& place, const std::string& stateDirectory);

}  // namespace qv
