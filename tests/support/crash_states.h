// What a power cut may leave on a disk. A file system that passes every call on to a
// memory file system writes down, per call, what the call did to the disk as a cut
// would find it; from that it builds the states a cut after any of its calls may leave,
// each as a file system of its own, as the machine finds it when it comes back.
//
// The durability model, what a POSIX file system is taken to promise and no more:
// - write, pwrite and ftruncate change a file's contents in the page cache, a 4 KiB
//   page at a time; fsync of the file makes its bytes and its size durable, and its
//   mode, owner and ACL.
// - open with O_CREAT, link, rename, unlink and mkdir change a directory's entries in
//   memory; fsync of the directory makes its entries durable.
// - A rename is atomic: it reaches the disk whole or not at all.
// - A new file whose entry is not durable is lost with its contents; a name that is
//   durable leads to whatever of its file's contents reached the disk.
// - Of what is not durable, any part may have reached the disk, but what happened to one
//   page, one file's size or one name reaches it in the order it happened: a page is
//   written whole, as it stands in the cache. So an fsync that makes an operation
//   durable makes the earlier ones on the same page, size or name durable with it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "support/memory_file_system.h"

namespace qv::testing {

inline constexpr std::size_t kPageSize = 4096;
// At a crash point every subset of the last this many pending operations is a state,
// with all the earlier ones reached; where more are pending, so is each in-order prefix
// of them.
inline constexpr std::size_t kSubsetLimit = 5;

// One thing a call did that a cut may undo.
struct PendingOperation {
  enum Kind { kData, kSize, kAttributes, kEntries };
  struct EntryChange {
    ino_t directory = 0;
    std::string name;
    ino_t node = 0;  // 0: the entry is gone
  };

  Kind kind = kData;
  ino_t node = 0;                         // kData, kSize, kAttributes: the file
  off_t at = 0;                           // kData: where the bytes go; kSize: the new length
  std::string bytes;                      // kData
  MemoryFileSystem::TreeNode attributes;  // kAttributes: mode, owner, group, ACL
  std::vector<EntryChange> changes;       // kEntries, made together
  time_t time = 0;                        // the file system's clock at the call
  long call = 0;                          // 1-based, of the calls recorded
  std::string what;                       // for a failure message
  // What it must keep the order of: its pages, its file's size, its names.
  std::vector<std::string> keys;
};

// A state a cut may leave.
struct CrashState {
  // The most calls a cut that leaves it may come after: a cut any time until the next
  // call that changes the disk leaves what one right after the last such call leaves.
  long lastCall = 0;
  std::string what;  // the cut, and what of the pending operations reached the disk
  MemoryFileSystem::Tree tree;
};

// How the machine comes back after the cut.
enum class Restart {
  kReboot,    // a new boot, a minute on: nothing of the old one runs, no lock is held
  kSameBoot,  // the pad alone is gone: a later process of the same boot starts, seconds on
};

inline void PrintTo(Restart restart, std::ostream* out) {
  *out << (restart == Restart::kReboot ? "reboot" : "same boot");
}

// The seam's calls, declared in the class below: every query is passed on as it is.
#define QV_FS_CALL(returns, name, parameters, arguments, counted) returns name parameters override;
#define QV_FS_QUERY(returns, name, parameters, arguments) \
  returns name parameters override {                      \
    return inner_.name arguments;                         \
  }

class CrashRecorder : public FileSystem {
 public:
  // Everything `inner` holds now is taken as durable.
  explicit CrashRecorder(MemoryFileSystem& inner);

  // From now on the calls pass without being written down.
  void stop() { stopped_ = true; }
  long calls() const { return calls_; }
  const std::vector<PendingOperation>& operations() const { return operations_; }

  // Every distinct state, from a cut before the first call to one after the last;
  // `crashPoints` gets how many cuts they come from.
  std::vector<CrashState> states(long* crashPoints = nullptr) const;
  // A fresh file system that holds the state, restarted as `restart` says.
  std::unique_ptr<MemoryFileSystem> afterCut(const CrashState& state, Restart restart) const;

#include "disk/file_system_calls.def"

 private:
  // What the disk held at a cut after call `afterCall`: the durable tree and, in the
  // order they were made, the operations that may or may not have reached it.
  struct CrashPoint {
    long afterCall = 0;
    std::string call;
    MemoryFileSystem::Tree durable;
    std::vector<std::size_t> pending;  // into operations_
  };

  bool recording() const {
    return !stopped_;
  }
  // A call that changes nothing on the disk still counts, so marks line up with calls.
  void counted() {
    if (recording()) ++calls_;
  }
  // Names changed by a call: the entries that differ between the trees before and after.
  void recordEntries(const MemoryFileSystem::Tree& before, const std::string& what);
  void recordData(int fd, off_t at, const char* bytes, std::size_t size, off_t sizeBefore,
                  const std::string& call);
  void recordAttributes(int fd, const std::string& call);
  void add(PendingOperation operation);
  void makeDurable(int fd);
  void forgetUnnamed();
  void crashPoint(const std::string& call);
  std::string pathOfNode(ino_t node) const;
  off_t sizeOf(int fd);
  ino_t nodeOf(int fd);

  MemoryFileSystem& inner_;
  bool stopped_ = false;
  long calls_ = 0;
  MemoryFileSystem::Tree durable_;
  // Each node as it was when it came to be, empty: where a cut leaves it when only its
  // name reached the disk.
  MemoryFileSystem::Tree born_;
  std::vector<PendingOperation> operations_;
  std::vector<std::size_t> pending_;
  std::vector<CrashPoint> points_;
};

}  // namespace qv::testing
