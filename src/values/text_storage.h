// Where the bytes of a text live: one record, its length in two bytes and then the
// bytes. A text of its own has a record from the heap; the many texts a file gives,
// most of which live as long as the pad, are packed side by side in large blocks, which
// costs them neither a heap header each nor the rounding of every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::text_storage {

enum class Placement { kOwn, kPacked };

inline constexpr std::size_t kHeader = sizeof(std::uint16_t);
// Lengths use the low 15 bits of the header; the top bit says the record is packed.
inline constexpr std::uint16_t kPackedBit = 0x8000;
inline constexpr std::size_t kMaxStoredLength = kPackedBit - 1;

// A record for `length` bytes (1 to kMaxStoredLength) with its header written; the
// caller fills in the bytes. Throws std::bad_alloc.
char* allocate(std::size_t length, Placement placement);
void release(char* record);

inline std::uint16_t headerOf(const char* record) {
  std::uint16_t header = 0;
  std::memcpy(&header, record, kHeader);
  return header;
}
inline std::size_t lengthOf(const char* record) {
  return headerOf(record) & kMaxStoredLength;
}
inline std::string_view bytesOf(const char* record) {
  return {record + kHeader, lengthOf(record)};
}

// For tests: the packed blocks that hold a text now, and how many were ever taken.
long packedBlocks();
long packedBlocksTaken();

}  // namespace qv::text_storage
