#include "files/item_reader.h"

#include <utility>

#include "files/file_number.h"
#include "files/file_system.h"
#include "files/os_error.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr int kTab = 0x09;
constexpr int kLineFeed = 0x0A;
constexpr int kReturn = 0x0D;
constexpr int kSpace = 0x20;
constexpr int kQuote = 0x22;
constexpr int kComma = 0x2C;
constexpr std::size_t kMaxToken = 255;

void skipLeadingSpaces(ReadAhead& in) {
  while (in.peek() == kSpace) in.advance();
  const int c = in.peek();
  if (c == ReadAhead::kEnd || c == kEndMark) {
    in.endDataHere(c == kEndMark);
    raiseError(kErrPastEnd);
  }
}

// What follows an item: one separator is eaten, anything else starts the next item.
void finishItem(ReadAhead& in, bool passQuote) {
  if (passQuote && in.peek() == kQuote) in.advance();
  for (int c = in.peek(); c == kSpace || c == kTab; c = in.peek()) in.advance();
  const int c = in.peek();
  if (c == kComma || c == kLineFeed) {
    in.advance();
  } else if (c == kReturn) {
    in.advance();
    if (in.peek() == kLineFeed) in.advance();
  }
}

void collect(std::string& bytes, int c) {
  if (bytes.size() == kMaxTextLength) raiseError(kErrTextTooLong);
  bytes.push_back(static_cast<char>(c));
}

std::string readTextBytes(ReadAhead& in) {
  skipLeadingSpaces(in);
  std::string bytes;
  if (in.peek() == kQuote) {
    in.advance();
    for (int c = in.peek(); c != ReadAhead::kEnd; c = in.peek()) {
      if (c == kQuote) {
        finishItem(in, true);
        break;
      }
      in.advance();
      collect(bytes, c);
    }
    return bytes;
  }
  for (;;) {
    const int c = in.peek();
    if (c == kComma || c == kReturn || c == kLineFeed) {
      finishItem(in, false);
      break;
    }
    if (c == kEndMark || c == ReadAhead::kEnd) break;
    in.advance();
    if (c != kTab) collect(bytes, c);
  }
  return bytes;
}

}  // namespace

ReadAhead::ReadAhead(FileSystem& fs, int fd, std::size_t blockSize)
    : fs_(fs), fd_(fd), block_(blockSize) {
  fill(0);
  passByteOrderMark();
}

// Taken through the blocks like any byte, so the file is still read block after block.
void ReadAhead::passByteOrderMark() {
  static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
  std::string head;
  while (head.size() < sizeof kMark && peek() == kMark[head.size()]) {
    head.push_back(static_cast<char>(kMark[head.size()]));
    advance();
  }
  if (head.size() < sizeof kMark) held_ = std::move(head);
}

// A failed read changes nothing, so the same block is asked for again next time.
void ReadAhead::fill(off_t offset) {
  const SysResult got = fs_.pread(fd_, block_.data(), block_.size(), offset);
  if (got.failed()) raiseErrno(got.error);
  blockOffset_ = offset;
  valid_ = static_cast<std::size_t>(got.value);
  position_ = 0;
  if (valid_ == 0) ended_ = true;
}

int ReadAhead::peekBlock() {
  if (position_ < valid_) return block_[position_];
  if (ended_) return kEnd;
  fill(blockOffset_ + static_cast<off_t>(valid_));
  return ended_ ? kEnd : block_[position_];
}

double readNumberItem(ReadAhead& in) {
  skipLeadingSpaces(in);
  std::string token;
  for (;;) {
    const int c = in.peek();
    if (c == kComma || c == kSpace || c == kReturn || c == kLineFeed) {
      finishItem(in, false);
      break;
    }
    if (c == kEndMark || c == ReadAhead::kEnd) break;
    if (token.size() == kMaxToken) {
      finishItem(in, true);
      break;
    }
    in.advance();
    if (c != kTab) token.push_back(static_cast<char>(c));
  }
  return convertNumberToken(token);
}

Text readTextItem(ReadAhead& in) {
  return Text(readTextBytes(in));
}

std::string readTextItemBytes(ReadAhead& in) {
  return readTextBytes(in);
}

}  // namespace qv
