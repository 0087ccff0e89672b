// A new file beside a target: "<name>.<16 random hex digits>.<tag>.tmp", created
// exclusively, readable only by its owner until it is done, and removed unless it was
// renamed into place. The tag says which process on which machine made it, so a file
// left by a dead pad can be told from one a live pad, here or on another machine
// sharing the directory, is still writing.
//
//   none --create--> open --close--> closed --renameOver--> renamed
//   none --linkTo--> closed (a second name of an existing file)
//   open, closed --remove or destruction--> removed
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>

#include "disk/file_system.h"
#include "disk/place.h"

namespace qv {

class PrivateFile {
 public:
  PrivateFile(FileSystem& fs, const Place& beside) : fs_(fs), beside_(beside) {}
  ~PrivateFile() { remove(); }
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // none -> open. The errno of the create when the directory refuses it; the state stays
  // none then.
  SysResult create();
  // none -> closed: a private name for the file named `existing` beside the target, open
  // as `fd`. The errno of the link when it cannot be made.
  SysResult linkTo(const std::string& existing, int fd);

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // open -> closed. Raises the mapped errno; the file is removed then.
  void close();
  // open or closed -> renamed: closes first, so no descriptor of it is open while it is
  // renamed. Returns the rename's result; the file is still there when it failed.
  SysResult renameOver(const std::string& target);
  // -> removed. Never raises.
  void remove() noexcept;
  // The file stays under its name and its descriptor is the caller's now: the state
  // machine lets go of it.
  void keep() noexcept {
    fd_ = -1;
    state_ = State::kRenamed;
  }

 private:
  enum class State { kNone, kOpen, kClosed, kRenamed, kRemoved };

  FileSystem& fs_;
  const Place& beside_;
  State state_ = State::kNone;
  std::string name_;
  int fd_ = -1;
};

// Whether the directory of `place` lets nothing in it be renamed or removed (append-only
// or immutable): a private file made there could never take a name or go again. Asked
// before anything is made there; a directory that cannot say is taken to allow both.
bool takesNoRenames(FileSystem& fs, const Place& place);

// Whether `entry` is a private name given beside a target named `base`, and whether it
// has a tag (the oldest form has none), which goes into `tag`.
enum class PrivateName { kNone, kUntagged, kTagged };
PrivateName privateNameOf(std::string_view entry, std::string_view base, NameTag& tag);
// Whether `entry` is a private name given beside a target named `base`; its tag, where
// it has one, in `tag`.
bool isPrivateNameOf(std::string_view entry, std::string_view base, NameTag* tag = nullptr);

// Removes the private files beside `target` that no pad can still be writing, but
// `current`. They live only while their pad holds the data lock: with `underLock`, every
// one found is a dead pad's; without any lock, one whose tag says its pad is gone, or one
// older than a save can take by the file system's own clock (the time `current`, made
// just now, got). Only files of the user, the directory's owner or the target's owner
// are touched. Never raises.
void removeStalePrivateFiles(FileSystem& fs, const Place& target, const PrivateFile& current,
                             bool underLock) noexcept;

// Removes the private files beside a target named `base` in the directory of `place` that
// no pad can still be writing, by the same rule: a kill between making a second name of
// the data file and renaming it would otherwise leave the file with one name more for
// good. Never raises.
void removeLeftoversOf(FileSystem& fs, const Place& place, std::string_view base,
                       bool underLock) noexcept;

// Removes `name` in `dir`, waiting out the moment a network share says busy while it
// finishes closing a file just handed back; the result of the last try.
SysResult unlinkWhenFree(FileSystem& fs, int dir, const std::string& name);

// Makes a rename in the directory of `place` durable. A directory that cannot be opened
// for it or does not take a sync is left to the system; the rename itself has happened.
void syncDirectory(FileSystem& fs, const Place& place);

// `bytes` take the place of the file `place` names, whole: written to a private file
// beside it and synced, renamed over it, and the rename made durable, so a kill leaves
// the old file or the new. 0, or the errno of the step that failed; a directory sync
// that fails raises, as syncDirectory does.
int replaceWhole(FileSystem& fs, const Place& place, std::string_view bytes);

}  // namespace qv
