/*
 * Reads and copies byte ranges at explicit offsets: copyBlocks runs forEachBlock, which reads
 * through readFull, and allZero picks the blocks it may leave unwritten.
 */
#include "disk/blocks.h"

#include <algorithm>
#include <cerrno>

#include "disk/fingerprint.h"
#include "disk/whole_io.h"

namespace qv {

SysResult readFull(FileSystem& fs, int fd, char* into, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const SysResult got = fs.pread(fd, into + done, size - done, at + static_cast<off_t>(done));
    // Bytes read before the failure are not reported: the caller gets the error alone.
    if (got.failed()) return got;
    if (got.value == 0) break;
    done += static_cast<std::size_t>(got.value);
  }
  return SysResult::ok(static_cast<long>(done));
}

int copyBlocks(FileSystem& fs, int from, off_t fromAt, int to, off_t toAt, off_t count,
               const ReadBuffer& block, ContentHash* hash, bool keepHoles) {
  const SysResult copied =
      forEachBlock(fs, from, fromAt, fromAt + count, block, [&](std::string_view bytes, off_t at) {
        // Hashed before the zero check, so blocks left unwritten still count in the hash.
        if (hash != nullptr) hash->add(bytes);
        if (keepHoles && allZero(bytes)) return 0;
        // With fromAt 100 and toAt 0, the block read at 100 lands at 0.
        return writeAllAt(fs, to, bytes, toAt + (at - fromAt));
      });
  if (copied.failed()) return copied.error;
  // Shorter than it said: not what was journaled.
  return copied.value < fromAt + count ? EIO : 0;
}

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace qv
