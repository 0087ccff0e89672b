// Where the bytes of a text live: one record, its length in two bytes and then the
// bytes. A text of its own has a record from the heap; the many texts a file gives,
// most of which live as long as the pad, stay in the memory the file was read into
// (a read area) or, where they cannot, are packed side by side in large blocks: either
// way they cost neither a heap header each nor the rounding of every record.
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

struct Area;

// Memory a file is read into, from a page boundary. A text read from it can stay where
// it was read instead of being copied (`keep`); the memory then outlives the area
// until the last text kept in it is released.
class ReadArea {
 public:
  explicit ReadArea(std::size_t size);  // throws std::bad_alloc
  ~ReadArea();
  ReadArea(const ReadArea&) = delete;
  ReadArea& operator=(const ReadArea&) = delete;

  char* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  // Before a read into [from, to): its pages are taken in one go, since a read into
  // memory that is not there yet costs more in faults than in copying.
  void prepare(std::size_t from, std::size_t to);
  // Whether a text kept here is still alive, so no read may go over these bytes.
  bool keeps() const;
  // Whether a text whose bytes start at `bytes`, inside the area, can stay there: its
  // header goes over the two bytes before them, which must be the area's and no kept
  // text's. The reader must be done with those two bytes.
  bool canKeep(const char* bytes) const;
  // A packed record for the `length` bytes (1 to kMaxStoredLength) at `bytes`, which
  // canKeep allows; null where it does not, and the caller copies the bytes instead.
  char* keep(char* bytes, std::size_t length);

 private:
  Area* area_;
  char* bytes_;  // the area's, at hand for every byte read
  std::size_t size_;
  std::size_t prepared_ = 0;  // the bytes from the start whose pages were asked for
};

// For tests: the packed blocks that hold a text now, and how many were ever taken.
long packedBlocks();
long packedBlocksTaken();
// For tests: the read areas whose memory is still held, by a reader or a kept text.
long readAreas();

}  // namespace qv::text_storage
