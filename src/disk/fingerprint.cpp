#include "disk/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "disk/blocks.h"
#include "disk/file_system.h"
#include "disk/os_error.h"
#include "disk/read_buffer.h"
#include "disk/words.h"

namespace qv {
namespace {

constexpr std::uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;

std::uint64_t mixed(std::uint64_t state, std::uint64_t word) {
  state = (state ^ word) * kMultiplier;
  return state ^ (state >> 31);
}

}  // namespace

void ContentHash::mixStripe(const char* stripe) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    lanes_[lane] = mixed(lanes_[lane], wordAt(stripe + 8 * lane));
  }
}

void ContentHash::add(std::string_view bytes) {
  if (bytes.empty()) return;
  length_ += bytes.size();
  if (pendingBytes_ != 0) {
    const std::size_t taken = std::min(kStripe - pendingBytes_, bytes.size());
    std::memcpy(pending_ + pendingBytes_, bytes.data(), taken);
    pendingBytes_ += taken;
    bytes.remove_prefix(taken);
    if (pendingBytes_ < kStripe) return;
    mixStripe(pending_);
    pendingBytes_ = 0;
  }
  // The lanes in locals while the run is mixed: the bytes may alias the members, so
  // mixing into those would store and load them again for every stripe.
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  static_assert(kLanes == 4);
  const char* at = bytes.data();
  for (const char* end = at + bytes.size() / kStripe * kStripe; at != end; at += kStripe) {
    a = mixed(a, wordAt(at));
    b = mixed(b, wordAt(at + 8));
    c = mixed(c, wordAt(at + 16));
    d = mixed(d, wordAt(at + 24));
  }
  lanes_[0] = a;
  lanes_[1] = b;
  lanes_[2] = c;
  lanes_[3] = d;
  bytes.remove_prefix(static_cast<std::size_t>(at - bytes.data()));
  if (!bytes.empty()) std::memcpy(pending_, bytes.data(), bytes.size());
  pendingBytes_ = bytes.size();
}

std::uint64_t ContentHash::value() const {
  std::uint64_t state = 0;
  for (const std::uint64_t lane : lanes_) state = mixed(state, lane);
  // The tail, zero-padded; the length goes in too, so trailing zero bytes still count.
  char tail[kStripe] = {};
  std::memcpy(tail, pending_, pendingBytes_);
  for (std::size_t at = 0; at < kStripe; at += 8) state = mixed(state, wordAt(tail + at));
  return mixed(mixed(state, 0xA5ull << 56), length_);
}

namespace {

// The file's identity, and its size as the stat says, from one stat.
Fingerprint identityOf(FileSystem& fs, int fd) {
  struct stat info {};
  const SysResult looked = fs.fstat(fd, info);
  if (looked.failed()) raiseErrno(looked.error);
  Fingerprint print;
  print.exists = true;
  print.device = info.st_dev;
  print.inode = info.st_ino;
  print.size = info.st_size;
  return print;
}

}  // namespace

bool refreshAttributes(FileSystem& fs, int fd, struct stat& info) {
  const uid_t user = fs.effectiveUser();
  if (user != 0 && user != info.st_uid) return false;
  struct stat fresh {};
  if (fs.fchmod(fd, info.st_mode & 07777).failed() || fs.fstat(fd, fresh).failed()) return false;
  info = fresh;
  return true;
}

Fingerprint takeFingerprint(FileSystem& fs, int fd, const ContentHash& start, off_t from,
                            ByteWatcher* watcher) {
  Fingerprint print = identityOf(fs, fd);
  ContentHash hash = start;
  // No larger than what is left, and not cleared: a small file costs no more pages
  // than its bytes. Read on to the end, past what the status said.
  const auto left = static_cast<std::size_t>(std::max<off_t>(print.size - from, 0));
  const ReadBuffer block(std::min(kBlockSize, left + 1));
  const SysResult read = forEachBlock(fs, fd, from, std::numeric_limits<off_t>::max(), block,
                                      [&](std::string_view bytes, off_t) {
                                        hash.add(bytes);
                                        if (watcher != nullptr) watcher->add(bytes);
                                        return 0;
                                      });
  if (read.failed()) raiseErrno(read.error);
  const auto offset = static_cast<off_t>(read.value);
  // What was read, not what the stat said: the bytes are what the hash is of.
  print.size = offset;
  print.hash = hash.value();
  return print;
}

std::uint64_t hashOf(std::string_view bytes) {
  ContentHash hash;
  hash.add(bytes);
  return hash.value();
}

}  // namespace qv
