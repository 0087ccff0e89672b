// The one lock every pad takes before it writes a data file: a record lock on a lock
// file of its own beside the data file, ".<name>.lock", made once and never removed, and
// on the data file itself where it has other names (hard links reach it from
// directories whose lock files differ; such a file is rewritten in place, so its inode
// stays). Record locks reach other machines on NFS; no descriptor of the data file is
// held where it has one name, which a FUSE file system would move aside at a rename.
// Where record locks stay on one client (sshfs, FUSE SMB clients), only what the server
// itself enforces reaches the others: so the lock is also a file created exclusively,
// ".<name>.held", which records the machine and process holding it and is removed at the
// release. Its holder writes its words again every kRenewEvery; one whose process is
// gone, or that has stayed as it was for kUnchangedFor of this pad's own clock, is stale.
//
// Pads take only write locks, so a read lock is a reader's: anyone who may read the
// file could hold one for ever. The pad then goes on under its held file alone, which is
// the only lock among pads while a reader holds the record; where it cannot have a held
// file of its own it waits, and fails as "held by a reader".
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "disk/file_kinds.h"
#include "disk/file_system.h"

namespace qv {

struct Place;

class DataLock {
 public:
  // How long a pad waits for another one's save before its own save fails.
  static constexpr std::chrono::milliseconds kWait{3000};
  // How often a holder writes its held file's words again, and how long one that no
  // holder wrote stays live.
  static constexpr std::chrono::milliseconds kRenewEvery{20000};
  static constexpr std::chrono::milliseconds kUnchangedFor{60000};

  explicit DataLock(FileSystem& fs) : fs_(fs), file_(fs, -1), data_(fs, -1), heldFile_(fs, -1) {}
  ~DataLock() { release(); }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  // Takes the lock for the data file at `place`, trying again for a while; raises 70
  // when another pad still holds it then (a Refusal, "held by a reader", where only a
  // reader does and this pad has no held file of its own), EINTR when a request ends
  // the wait, or the mapped errno. A lock file that another user planted, or one that
  // cannot be made or opened for writing, is passed over for the data file itself;
  // where the file system has no locks, the pad goes on without. Where its clients may
  // map owners, a lock or held file that shows as another user's may be the user's own
  // or another machine's, and is not taken for planted.
  void take(Place& place);
  void release() noexcept;
  // Keeps this pad's held file live through a save of any length: a look at the clock,
  // and its words written again once kRenewEvery has passed.
  void renew() noexcept;
  // A patient take (the start's) waits for as long as another pad's lock is live, not
  // kWait; `waiting` is told once per take, in a few words, what it waits for.
  void setPatient(bool patient) { patient_ = patient; }
  void onWaiting(std::function<void(const std::string&)> waiting) { waiting_ = std::move(waiting); }
  // The latest take opened the lock file for writing: the directory's file system is
  // not mounted read-only.
  bool lockFileOpen() const { return file_.valid(); }
  // The file system gave no locks at the latest take.
  bool unlocked() const { return unlocked_; }
  // Why the latest take could make no held file where one was tried for (an errno), or 0.
  int heldRefused() const { return heldRefused_; }
  // This pad's held file is there: a lock that reaches every client of the server.
  bool holdsHeldFile() const { return heldIn_ != nullptr; }
  // Some lock is held now: a record lock, or this pad's held file. Only without either do
  // the tags of what a dead pad left decide.
  bool holdsAny() const { return held_ && (!unlocked_ || heldIn_ != nullptr); }

  // The names the table of kinds gives them.
  static std::string lockNameFor(const std::string& dataName) {
    return fixedNameFor(FileKind::kLockFile, dataName);
  }
  static std::string heldNameFor(const std::string& dataName) {
    return fixedNameFor(FileKind::kHeldFile, dataName);
  }

 private:
  // What stands in the way at one try.
  enum class Busy {
    kFree,
    kPad,     // another pad's write lock or live held file
    kReader,  // a read lock, and no held file of this pad's own
    kAgain,   // something moved meanwhile: try again at once
  };
  enum class Held { kOwn, kNone, kForeign, kLive, kAgain, kFailed };

  // What this pad saw of a held file it does not own, kept from one take to the next:
  // staying as it was for kUnchangedFor of the pad's own clock makes it stale.
  struct Seen {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    std::string words;
    long long since = 0;
    int passedOver = 0;  // why a stale one shown as another's could not be removed, or 0
  };

  // `data`: the data file's status, or null where there is none.
  Descriptor openLockFile(Place& place, const struct stat* data);
  Descriptor openDataFile(Place& place, const struct stat* data, bool needed);
  void fitLockFile(int lock, const struct stat& info, int dir, const Place& place,
                   const struct stat* data, bool made);
  Held takeHeldFile(Place& place);
  Held lookAtHeldFile(Place& place, const std::string& name);
  bool trustedOwner(uid_t owner, int dir, const Place& place);
  std::string waitWords(Busy busy) const;

  FileSystem& fs_;
  Descriptor file_;      // the lock file, where one is used
  Descriptor data_;      // the data file, where it is locked itself
  Descriptor heldFile_;  // this pad's held file, open for writing its words again
  bool held_ = false;
  Place* heldIn_ = nullptr;  // where this pad's held file is, once made
  std::string heldWords_;
  long long renewedAt_ = 0;
  Seen seen_;
  std::string holder_;  // the machine named in the held file waited for
  // Its owner as the file system shows it, where that may be the user mapped to another id.
  std::optional<uid_t> shownOwner_;
  bool unlocked_ = false;
  int refusedCreates_ = 0;  // exclusive creates refused with no file under the name
  int heldRefused_ = 0;
  int heldError_ = 0;  // why another's held file could not be read, at kFailed
  bool patient_ = false;
  std::function<void(const std::string&)> waiting_;
};

}  // namespace qv
