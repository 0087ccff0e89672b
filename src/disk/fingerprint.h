// What a file is and holds, in a few words: its identity, its size and a hash of its
// bytes, so a later look can tell whether it is still the file that was read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace qv {

class FileSystem;

// Told every byte a fingerprint reads, in order, a run at a time.
class ByteWatcher {
 public:
  virtual void add(std::string_view bytes) = 0;

 protected:
  ~ByteWatcher() = default;
};

// A 64-bit hash of a run of bytes; the same bytes give the same value however they are
// cut into pieces. It tells changed files apart, nothing more: it is no protection
// against someone who wants two files to look alike.
class ContentHash {
 public:
  void add(std::string_view bytes);
  std::uint64_t value() const;

 private:
  // Four words at a time, one to a lane: the lanes do not wait on each other.
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kStripe = kLanes * 8;

  void mixStripe(const char* stripe);

  std::uint64_t lanes_[kLanes] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                  0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  char pending_[kStripe] = {};  // bytes not yet a whole stripe
  std::size_t pendingBytes_ = 0;
  std::uint64_t length_ = 0;
};

struct Fingerprint {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::uint64_t hash = 0;

  bool sameIdentity(const Fingerprint& other) const {
    return exists == other.exists && device == other.device && inode == other.inode;
  }
  // Same size and hash: the same bytes, wherever they are.
  bool sameContent(const Fingerprint& other) const {
    return exists == other.exists && size == other.size && hash == other.hash;
  }
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// A client of a network file system may answer with attributes it cached at an earlier
// look, before another client changed the file, and stop every read at the old size.
// Setting the mode the file already has makes it ask the server; only the owner (or
// root) may. True where it did, with `info` as the server gave it.
bool refreshAttributes(FileSystem& fs, int fd, struct stat& info);

// The fingerprint of the open file `fd`, every byte of it read; the bytes before `from`
// were read already and are in `start`, and `watcher`, when one is given, is told the
// rest. Raises the mapped errno.
Fingerprint takeFingerprint(FileSystem& fs, int fd, const ContentHash& start = {}, off_t from = 0,
                            ByteWatcher* watcher = nullptr);

// What a second look at a file found, against the fingerprint taken when it was read.
enum class DiskState { kAsRead, kChanged, kMissing };

}  // namespace qv
