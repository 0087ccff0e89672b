// The one lock every pad takes before it writes a data file: a record lock on a lock
// file of its own beside the data file, ".<name>.lock", made once and never removed, and
// on the data file itself where it has other names (hard links reach it from
// directories whose lock files differ; such a file is rewritten in place, so its inode
// stays). Record locks reach other machines on NFS; no descriptor of the data file is
// held where it has one name, which a FUSE file system would move aside at a rename.
// Where record locks stay on one client (sshfs, FUSE SMB clients), only what the server
// itself enforces reaches the others: so the lock is also a file created exclusively,
// ".<name>.held", which records the machine and process holding it and is removed at the
// release; one whose process is gone, or that is older than any save takes, is stale.
#pragma once

#include <chrono>
#include <string>

#include "disk/file_system.h"

namespace qv {

struct Place;

class DataLock {
 public:
  // How long a pad waits for another one's save before its own save fails.
  static constexpr std::chrono::milliseconds kWait{3000};

  explicit DataLock(FileSystem& fs) : fs_(fs), file_(fs, -1), data_(fs, -1) {}
  ~DataLock() { release(); }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  // Takes the lock for the data file at `place`, trying again for a while; raises 70
  // when another pad still holds it then, or the mapped errno. A lock file that another
  // user planted, or one that cannot be made or opened for writing, is passed over for
  // the data file itself; where the file system has no locks, the pad goes on without.
  void take(Place& place);
  void release() noexcept;
  // The file system gave no locks at the latest take.
  bool unlocked() const { return unlocked_; }
  // This pad's held file is there: a lock that reaches every client of the server.
  bool holdsHeldFile() const { return heldIn_ != nullptr; }

  static std::string lockNameFor(const std::string& dataName) { return "." + dataName + ".lock"; }
  static std::string heldNameFor(const std::string& dataName) { return "." + dataName + ".held"; }

 private:
  Descriptor openLockFile(Place& place);
  Descriptor openDataFile(Place& place, bool needed);
  // 0 once the held file is this pad's, or where none can be made here; EAGAIN while
  // another pad's is there and not stale.
  int takeHeldFile(Place& place);
  bool staleHeldFile(Place& place, const std::string& name);

  FileSystem& fs_;
  Descriptor file_;  // the lock file, where one is used
  Descriptor data_;  // the data file, where it is locked itself
  bool held_ = false;
  Place* heldIn_ = nullptr;  // where this pad's held file is, once made
  bool unlocked_ = false;
};

}  // namespace qv
