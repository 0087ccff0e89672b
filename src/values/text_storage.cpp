#include "values/text_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace qv::text_storage {
namespace {

// Aligned to its size, so a record finds its block from its own address.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::align_val_t kBlockAlignment{kBlockSize};
constexpr std::size_t kRun = 64 * 1024;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the value the system has given it since 5.14
#endif

constexpr std::size_t kPage = 4096;
constexpr std::align_val_t kAreaAlignment{kPage};

struct Block {
  std::size_t used;  // bytes from the block's start, this head included
  long live;         // records handed out and not yet released
};

// The block new records go to. Every other block goes back once its last record does;
// this one starts again from its head instead, so a text read and dropped over and
// over does not take and give back a block each time.
Block* current = nullptr;
long blocks = 0;
long taken = 0;

Block* newBlock() {
  void* memory = ::operator new(kBlockSize, kBlockAlignment);
  ++blocks;
  ++taken;
  // Only the head is written: the rest is touched as records fill it.
  return new (memory) Block{sizeof(Block), 0};
}

void freeBlock(Block* block) {
  block->~Block();
  ::operator delete(static_cast<void*>(block), kBlockAlignment);
  --blocks;
}

Block* blockOf(char* record) {
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  return reinterpret_cast<Block*>(address & ~(std::uintptr_t{kBlockSize} - 1));
}

// A block is filled front to back, so its pages are asked for a run at a time just
// before records reach them: one call instead of a fault for every page, and never
// more than a run beyond what the records use.
void prepare(Block* block, std::size_t from, std::size_t to) {
  const std::size_t first = (from + kRun - 1) / kRun * kRun;
  for (std::size_t run = first; run < to; run += kRun) {
    // Where the system cannot, the pages come one fault at a time as before.
    madvise(reinterpret_cast<char*>(block) + run, kRun, kPopulateWrite);
  }
}

}  // namespace

// Kept out of the blocks' way: a record in an area finds it by its address in this
// list, which holds the area being read and those that still keep texts, a few at most.
struct Area {
  char* bytes;
  std::size_t size;
  std::size_t keptEnd = 0;  // the end of the last kept record, from the area's start
  long live = 0;            // kept records not yet released
  bool reading = true;      // its ReadArea still holds it
  Area* next = nullptr;
};

namespace {

Area* areas = nullptr;

void freeArea(Area* area) {
  for (Area** link = &areas; *link != nullptr; link = &(*link)->next) {
    if (*link == area) {
      *link = area->next;
      break;
    }
  }
  ::operator delete(area->bytes, kAreaAlignment);
  delete area;
}

// Null where the record is in a block.
Area* areaOf(const char* record) {
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  for (Area* area = areas; area != nullptr; area = area->next) {
    const auto start = reinterpret_cast<std::uintptr_t>(area->bytes);
    if (address >= start && address - start < area->size) return area;
  }
  return nullptr;
}

char* allocatePacked(std::size_t size) {
  static_assert(kHeader + kMaxStoredLength <= kBlockSize - sizeof(Block));
  if (current == nullptr || kBlockSize - current->used < size) current = newBlock();
  char* record = reinterpret_cast<char*>(current) + current->used;
  prepare(current, current->used, current->used + size);
  current->used += size;
  ++current->live;
  return record;
}

void releasePacked(char* record) {
  if (Area* area = areaOf(record)) {
    if (--area->live != 0) return;
    area->keptEnd = 0;
    if (!area->reading) freeArea(area);
    return;
  }
  Block* block = blockOf(record);
  if (--block->live != 0) return;
  if (block == current) {
    block->used = sizeof(Block);
  } else {
    freeBlock(block);
  }
}

}  // namespace

char* allocate(std::size_t length, Placement placement) {
  const std::size_t size = kHeader + length;
  const bool packed = placement == Placement::kPacked;
  char* record = packed ? allocatePacked(size) : static_cast<char*>(::operator new(size));
  const auto header = static_cast<std::uint16_t>(length | (packed ? kPackedBit : 0));
  std::memcpy(record, &header, kHeader);
  return record;
}

void release(char* record) {
  if ((headerOf(record) & kPackedBit) != 0) {
    releasePacked(record);
  } else {
    ::operator delete(record);
  }
}

ReadArea::ReadArea(std::size_t size) : size_(size) {
  bytes_ = static_cast<char*>(::operator new(size, kAreaAlignment));
  try {
    area_ = new Area{bytes_, size};
  } catch (...) {
    ::operator delete(bytes_, kAreaAlignment);
    throw;
  }
  area_->next = areas;
  areas = area_;
}

// As for a block: one call for a run of pages rather than a fault each, where the run is
// long enough to be worth the call.
void ReadArea::prepare(std::size_t from, std::size_t to) {
  if (to <= prepared_) return;
  const std::size_t start = std::max(from, prepared_) / kPage * kPage;
  if (to - start >= kRun) madvise(bytes_ + start, to - start, kPopulateWrite);
  prepared_ = to;
}

ReadArea::~ReadArea() {
  area_->reading = false;
  if (area_->live == 0) freeArea(area_);
}

bool ReadArea::keeps() const {
  return area_->live != 0;
}

bool ReadArea::canKeep(const char* bytes) const {
  const auto address = reinterpret_cast<std::uintptr_t>(bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(area_->bytes);
  return address >= start + area_->keptEnd + kHeader && address - start < area_->size;
}

char* ReadArea::keep(char* bytes, std::size_t length) {
  if (!canKeep(bytes)) return nullptr;
  const auto at = static_cast<std::size_t>(bytes - area_->bytes);
  char* record = bytes - kHeader;
  const auto header = static_cast<std::uint16_t>(length | kPackedBit);
  std::memcpy(record, &header, kHeader);
  area_->keptEnd = at + length;
  ++area_->live;
  return record;
}

long readAreas() {
  long count = 0;
  for (const Area* area = areas; area != nullptr; area = area->next) ++count;
  return count;
}

long packedBlocksTaken() {
  return taken;
}

long packedBlocks() {
  return blocks - (current != nullptr && current->live == 0 ? 1 : 0);
}

}  // namespace qv::text_storage
