// Reading items from an input file: the read-ahead block and the rules that split the
// bytes into numbers and texts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "values/text.h"

namespace qv {

class FileSystem;

// Ends a file's text wherever it stands: reading stops at it, appending writes over it.
inline constexpr unsigned char kEndMark = 0x1A;

// Bytes of a file taken one at a time, fetched in blocks of a fixed size.
class ReadAhead {
 public:
  static constexpr int kEnd = -1;

  // Reads the first block at once; raises the mapped errno if that read fails.
  ReadAhead(FileSystem& fs, int fd, std::size_t blockSize);

  int peek();  // the next byte, or kEnd once a read has returned nothing
  void advance() { ++position_; }

 private:
  void fill(off_t offset);

  FileSystem& fs_;
  int fd_;
  std::vector<unsigned char> block_;
  off_t blockOffset_ = 0;
  std::size_t valid_ = 0;
  std::size_t position_ = 0;
  bool ended_ = false;
};

// Both raise 62 when the data ends before the item, and leave the position there.
double readNumberItem(ReadAhead& in);
Text readTextItem(ReadAhead& in);

}  // namespace qv
