// The one way the pad goes through a file's bytes: a block at a time with pread, one
// block size for every copy, hash and read. Blocks start where they are asked to, and
// a block of a whole number of pages keeps every page within one block.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "disk/file_system.h"
#include "disk/read_buffer.h"

namespace qv {

class ContentHash;

inline constexpr std::size_t kBlockSize = std::size_t{256} << 10;

// Up to `size` bytes at `at` into `into`, going on after a short read: fewer only where
// the file ends. value: how many; or the errno of the read that failed.
SysResult readFull(FileSystem& fs, int fd, char* into, std::size_t size, off_t at);

// `use(bytes, at)` for each block of [from, to) in turn, read into `block`; stops where
// the file ends. value: where it stopped; or the errno of a read that failed. `use`
// returns 0 to go on, or an errno that stops the loop and is returned.
template <typename Use>
SysResult forEachBlock(FileSystem& fs, int fd, off_t from, off_t to, const ReadBuffer& block,
                       Use&& use) {
  off_t at = from;
  while (at < to) {
    const auto want =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(block.size()), to - at));
    const SysResult got = readFull(fs, fd, block.data(), want, at);
    if (got.failed()) return got;
    if (got.value == 0) break;
    const std::string_view bytes(block.data(), static_cast<std::size_t>(got.value));
    if (const int error = use(bytes, at)) return SysResult::fail(error);
    at += static_cast<off_t>(got.value);
    if (static_cast<std::size_t>(got.value) < want) break;
  }
  return SysResult::ok(static_cast<long>(at));
}

// Copies `count` bytes of `from` at `fromAt` to `to` at `toAt` through `block`, adding
// them to `hash` where one is given. With `keepHoles`, a block of zeros is not written:
// the destination reads as zeros there already (a hole, or bytes cut and grown again).
// 0, or the errno; a source shorter than `count` is EIO.
int copyBlocks(FileSystem& fs, int from, off_t fromAt, int to, off_t toAt, off_t count,
               const ReadBuffer& block, ContentHash* hash = nullptr, bool keepHoles = false);

bool allZero(std::string_view bytes);

}  // namespace qv
