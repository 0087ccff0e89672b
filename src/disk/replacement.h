// A file rewritten whole. The rule is a private file beside it that takes the old file's
// place by a rename only once it is complete and on disk. Where a rename would change
// what the file is (another name shares it, an owner, group or ACL the new file cannot
// be given, a directory that takes no new files, a mount point), the file is rewritten in
// place instead, its old bytes kept until the new ones are on disk. Either way the old
// bytes stay until commit, and owner, group, mode and ACL are kept.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "disk/backup.h"
#include "disk/private_file.h"

namespace qv {

class InPlaceRewrite;
struct DifferingRange;
class OwnFiles;

class FileSystem;
struct Place;

// The one rule for whether a file is replaced by a rename, before anything is tried: it
// has no other name than its own and the pad's backup (`ownNames`), and a new file of
// the pad's can be given its owner. Trying may still send the save in place.
bool renameKeepsFile(FileSystem& fs, const struct stat& info, nlink_t ownNames);

class Replacement {
 public:
  // What the channel writes: the whole file, or bytes over and past a point of the old
  // ones, which are kept up to their end.
  enum class Growth { kWhole, kAppend };

  // Refuses (75) an existing file that may not be written or has no write permission at
  // all, and prepares the new file. With `backup`, that name of the file does not count
  // as another. `modeIfNew` is what a file that does not exist yet gets. Raises the
  // mapped errno; throws a Refusal.
  // A rewrite in place journals beside the file or in the state directory of `home`, and
  // leftovers are judged under the lock of `underLock`.
  Replacement(FileSystem& fs, Place& target, mode_t modeIfNew, Growth growth,
              const BackupLink* backup, OwnFiles& home, bool underLock);
  ~Replacement();  // discards, unless committed
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Where the channel writes the new bytes: the private file; or, in place, where it
  // reads the old ones, its new bytes being handed over whole at commitInPlace.
  int fd() const { return fd_; }
  // Whether a file was there to be replaced when this began.
  bool replacesExisting() const { return replacesExisting_; }
  // Whether the file itself is written: its old bytes are in place already.
  bool inPlace() const { return inPlace_; }
  // The size of the old file when it was opened; 0 for a new file.
  off_t oldSize() const { return oldSize_; }

  // What follows `length` of the old bytes is not kept: an append from there ends the file
  // where it stops writing, on either path. Raises the mapped errno.
  void cutAt(off_t length);

  // Makes the new bytes durable and puts them in the file's place. On failure the old
  // file is left as it was, the private file is gone, and the mapped errno is raised.
  void commit();
  // The same in place: `bytes` go at `at`, journaled first.
  void commitInPlace(std::string_view bytes, off_t at);
  // In place, in two passes of the same bytes from `at` on (see in_place.h): none of
  // them is held. `lookInPlace` starts the first, `beginInPlace` ends it and journals,
  // false where nothing differs (the file is done with then); `finishInPlace` ends the
  // second. A failure puts the old bytes back, as a discard does once begun.
  InPlaceRewrite& lookInPlace(off_t at, std::optional<DifferingRange> differing);
  bool beginInPlace(off_t written);
  void finishInPlace();

  // After a commit: the errno of a directory sync that failed once the file was renamed
  // into place, or 0.
  int unsynced() const { return unsynced_; }

  // Drops the new bytes; the old file is left as it was. Never raises.
  void discard() noexcept;

 private:
  void prepare(mode_t modeIfNew, const BackupLink* backup);
  bool giveOwner();
  void goInPlace();
  void closeTarget() noexcept;
  void moveIntoPlace();
  bool giveModeAndAcl();
  void rewriteFromPrivate();
  off_t newLength(off_t written) const;

  FileSystem& fs_;
  Place& target_;
  Growth growth_;
  PrivateFile private_;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  off_t oldSize_ = 0;
  off_t keptOld_ = 0;  // how much of the old bytes an append keeps past what it writes
  std::string acl_;    // the old file's access ACL; empty where it has none
  bool replacesExisting_ = false;
  const BackupLink* backup_ = nullptr;  // the file's inode is also the backup made for it
  int targetFd_ = -1;                   // the old file, open for reading and writing
  int fd_ = -1;
  bool pending_ = false;
  bool inPlace_ = false;
  int unsynced_ = 0;
  OwnFiles& home_;
  bool underLock_;
  std::unique_ptr<InPlaceRewrite> rewrite_;  // between lookInPlace and finishInPlace
};

}  // namespace qv
