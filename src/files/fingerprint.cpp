#include "files/fingerprint.h"

#include <bit>
#include <cstring>
#include <vector>

#include "files/file_system.h"
#include "files/os_error.h"

namespace qv {
namespace {

constexpr std::size_t kReadBlock = 256 * 1024;
constexpr std::uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;

}  // namespace

void ContentHash::mix(std::uint64_t word) {
  state_ = (state_ ^ word) * kMultiplier;
  state_ ^= state_ >> 31;
}

void ContentHash::add(std::string_view bytes) {
  length_ += bytes.size();
  std::size_t at = 0;
  while (pendingBytes_ != 0 && at < bytes.size()) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(bytes[at++])} << (8 * pendingBytes_);
    if (++pendingBytes_ == 8) {
      mix(pending_);
      pending_ = 0;
      pendingBytes_ = 0;
    }
  }
  // The lowest byte first, as the pending bytes are taken.
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    mix(word);
  }
  for (; at < bytes.size(); ++at) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * pendingBytes_);
    ++pendingBytes_;
  }
}

std::uint64_t ContentHash::value() const {
  ContentHash last = *this;
  // The length goes in too, so trailing zero bytes still change the value.
  last.mix(last.pending_ ^ (std::uint64_t{0xA5} << 56));
  last.mix(last.length_);
  return last.state_;
}

Fingerprint takeFingerprint(FileSystem& fs, int fd, const ContentHash& start, off_t from) {
  struct stat info {};
  const SysResult looked = fs.fstat(fd, info);
  if (looked.failed()) raiseErrno(looked.error);
  Fingerprint print;
  print.exists = true;
  print.device = info.st_dev;
  print.inode = info.st_ino;
  ContentHash hash = start;
  std::vector<char> block(kReadBlock);
  off_t offset = from;
  for (;;) {
    const SysResult got = fs.pread(fd, block.data(), block.size(), offset);
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) break;
    hash.add(std::string_view(block.data(), static_cast<std::size_t>(got.value)));
    offset += static_cast<off_t>(got.value);
  }
  // What was read, not what the stat said: the bytes are what the hash is of.
  print.size = offset;
  print.hash = hash.value();
  return print;
}

}  // namespace qv
