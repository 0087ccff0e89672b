// One record codec for every file of the pad's own: a record too large to hold whole is
// written and read in parts around a raw run, and is the same bytes, closed by the same
// hash, as one written whole.
#include "disk/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv {
namespace {

constexpr std::string_view kMark = "test record\n";
const std::string kRun(5000, 'r');

// A text and a word, the run written apart, then two short words.
std::string recordInParts() {
  RecordWriter record(kMark);
  record.text("identity").word(42);
  std::string bytes = record.part();
  bytes += kRun;
  record.run(kRun);
  record.word(7, 4).word(9, 2);
  return bytes + record.close();
}

TEST(DiskRecord, ARecordInPartsIsTheRecordWrittenWhole) {
  // Written whole, the run is only bytes between the words: the same bytes result.
  std::string expected(kMark);
  putWord(expected, 8, 4);
  expected += "identity";
  putWord(expected, 42);
  expected += kRun;
  putWord(expected, 7, 4);
  putWord(expected, 9, 2);
  putWord(expected, hashOf(expected));
  EXPECT_EQ(recordInParts(), expected);
}

// Read back the way the journal reads it: the head, the run apart, the tail apart.
struct Read {
  bool closed = false;
  std::string identity;
  std::uint64_t word = 0;
  std::uint64_t runAt = 0;
  std::uint64_t tailAt = 0;
};
Read readParts(const std::string& bytes, std::size_t headSize) {
  Read read;
  const std::string head = bytes.substr(0, headSize);
  RecordReader record(head, kMark);
  record.text(read.identity, 64);
  record.word(read.word);
  read.runAt = record.at();
  record.run(std::string_view(bytes).substr(read.runAt, kRun.size()));
  read.tailAt = record.at();
  const std::string tail = bytes.substr(read.tailAt);
  record.resume(tail);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  record.word(a, 4);
  record.word(b, 2);
  read.closed = record.close() && a == 7 && b == 9 && record.rest().empty();
  return read;
}

TEST(DiskRecord, ARecordReadInPartsClosesOnlyOverEveryByte) {
  const std::string bytes = recordInParts();
  const std::size_t headSize = kMark.size() + 4 + 8 + 8;
  const Read read = readParts(bytes, headSize);
  EXPECT_TRUE(read.closed);
  EXPECT_EQ(read.identity, "identity");
  EXPECT_EQ(read.word, 42u);
  EXPECT_EQ(read.runAt, headSize);
  EXPECT_EQ(read.tailAt, headSize + kRun.size());
  // A byte changed anywhere, in the head, the run or the tail, and the record is torn.
  for (const std::size_t at : {kMark.size() + 5, headSize + 100, bytes.size() - 9}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(readParts(changed, headSize).closed) << "byte " << at;
  }
  // Cut short in the hash.
  EXPECT_FALSE(readParts(bytes.substr(0, bytes.size() - 1), headSize).closed);
}

}  // namespace
}  // namespace qv
