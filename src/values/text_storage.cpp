#include "values/text_storage.h"

#include <sys/mman.h>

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

long packedBlocksTaken() {
  return taken;
}

long packedBlocks() {
  return blocks - (current != nullptr && current->live == 0 ? 1 : 0);
}

}  // namespace qv::text_storage
