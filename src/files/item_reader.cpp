#include "files/item_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "disk/file_system.h"
#include "disk/os_error.h"
#include "files/file_number.h"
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
  for (int c = in.peek(); c == kSpace || c == kTab || (c == kLineFeed && !in.lineFeedEnds());
       c = in.peek()) {
    in.advance();
  }
  const int c = in.peek();
  if (c == kComma) {
    in.advance();
  } else if (c == kLineFeed) {
    in.meetRecordEnd(c);
    in.advance();
  } else if (c == kReturn) {
    in.meetRecordEnd(c);
    in.advance();
    if (in.peek() == kLineFeed) in.advance();
  }
}

// A byte an unquoted item drops: a TAB, and a lone LF where it ends no record.
bool droppedInItem(const ReadAhead& in, int c) {
  return c == kTab || (c == kLineFeed && !in.lineFeedEnds());
}

// Takes a run of text bytes as if one at a time: past the length limit the byte that
// does not fit is taken too, then the limit is raised.
void collectRun(ReadAhead& in, std::string& bytes, std::string_view run) {
  if (run.size() > kMaxTextLength - bytes.size()) {
    in.skip(kMaxTextLength - bytes.size() + 1);
    raiseError(kErrTextTooLong);
  }
  bytes.append(run);
  in.skip(run.size());
}

// Bytes that carry no text where no item is read: blanks, line ends, more marks.
constexpr bool isFiller(int c) {
  return c == kSpace || c == kTab || c == kReturn || c == kLineFeed || c == kEndMark;
}

// Whether a byte ends an unquoted text: a separator, the mark.
bool endsUnquoted(const ReadAhead& in, unsigned char c) {
  return c == kComma || c == kReturn || c == kEndMark || (c == kLineFeed && in.lineFeedEnds());
}

// To its closing quote or the end of the file, which ends it too.
void readQuoted(ReadAhead& in, std::string& bytes) {
  in.advance();
  for (std::string_view span = in.span(); !span.empty(); span = in.span()) {
    const void* quote = std::memchr(span.data(), kQuote, span.size());
    const std::size_t run =
        quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - span.data())
                         : span.size();
    collectRun(in, bytes, span.substr(0, run));
    if (quote != nullptr) {
      finishItem(in, true);
      return;
    }
  }
  in.endDataHere(false, true);
}

// To a separator, the mark or the end of the file; the bytes an item drops are dropped.
void readUnquoted(ReadAhead& in, std::string& bytes) {
  for (std::string_view span = in.span(); !span.empty(); span = in.span()) {
    std::size_t run = 0;
    while (run < span.size() && !endsUnquoted(in, static_cast<unsigned char>(span[run]))) ++run;
    for (std::string_view rest = span.substr(0, run); !rest.empty();) {
      std::size_t dropped = 0;
      while (dropped < rest.size() && !droppedInItem(in, static_cast<unsigned char>(rest[dropped])))
        ++dropped;
      collectRun(in, bytes, rest.substr(0, dropped));
      if (dropped == rest.size()) break;
      in.skip(1);
      rest.remove_prefix(dropped + 1);
    }
    if (run == span.size()) continue;
    if (span[run] != static_cast<char>(kEndMark)) finishItem(in, false);
    return;
  }
}

// Into `bytes`, emptied first.
void readTextBytes(ReadAhead& in, std::string& bytes) {
  bytes.clear();
  skipLeadingSpaces(in);
  if (in.peek() == kQuote) {
    readQuoted(in, bytes);
  } else {
    readUnquoted(in, bytes);
  }
}

}  // namespace

std::size_t readBlockFor(off_t size, std::size_t largest) {
  const auto whole = static_cast<std::size_t>(std::max<off_t>(size, 1));
  return std::max<std::size_t>(std::min(whole, largest), 1);
}

ReadAhead::ReadAhead(FileSystem& fs, int fd, std::size_t blockSize, off_t size,
                     std::size_t largestArea)
    : fs_(fs), fd_(fd), blockSize_(blockSize), size_(size), largestArea_(largestArea) {
  area_ = std::make_unique<text_storage::ReadArea>(areaFor(0));
  fill();
  passByteOrderMark();
}

ReadAhead::ReadAhead(FileSystem& fs, std::string_view bytes, std::size_t blockSize)
    : fs_(fs),
      fd_(-1),
      bytes_(bytes),
      blockSize_(blockSize),
      size_(static_cast<off_t>(bytes.size())),
      largestArea_(0) {
  area_ = std::make_unique<text_storage::ReadArea>(areaFor(0));
  fill();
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

// An area for the file from `offset` on: whole blocks, as many as the rest of it as the
// open found it takes, and one where nothing is left but the end to find.
std::size_t ReadAhead::areaFor(off_t offset) const {
  const auto rest = size_ > offset
                        ? std::min(static_cast<std::size_t>(size_ - offset), largestArea_)
                        : std::size_t{0};
  return std::max<std::size_t>((rest + blockSize_ - 1) / blockSize_, 1) * blockSize_;
}

// A failed read changes nothing, so the same block is asked for again next time. The
// bytes before the one asked for are all taken: nothing but a kept text needs them.
void ReadAhead::fill() {
  const off_t offset = areaOffset_ + static_cast<off_t>(filled_);
  std::unique_ptr<text_storage::ReadArea> fresh;
  std::size_t at = area_->keeps() ? filled_ : 0;
  if (area_->keeps() && !keptSinceFill_) {
    // Texts were kept, but none of the last block: what follows the notes (more past
    // the count, or text no item takes) goes to a block of its own, read into again,
    // rather than into memory the notes hold for as long as they live.
    fresh = std::make_unique<text_storage::ReadArea>(blockSize_);
    at = 0;
  } else if (area_->size() - at < blockSize_) {
    fresh = std::make_unique<text_storage::ReadArea>(areaFor(offset));
    at = 0;
  }
  text_storage::ReadArea& into = fresh ? *fresh : *area_;
  // Pages only for the bytes the open said are there, not for the rest of the last block.
  const std::size_t expected =
      size_ > offset ? std::min(static_cast<std::size_t>(size_ - offset), blockSize_) : 0;
  into.prepare(at, at + expected);
  std::size_t delivered = 0;
  if (fd_ < 0) {
    const std::string_view rest =
        bytes_.substr(std::min(bytes_.size(), static_cast<std::size_t>(offset)));
    delivered = std::min(rest.size(), blockSize_);
    if (delivered > 0) std::memcpy(into.data() + at, rest.data(), delivered);
  } else {
    const SysResult got = fs_.pread(fd_, into.data() + at, blockSize_, offset);
    if (got.failed()) raiseErrno(got.error);
    delivered = static_cast<std::size_t>(got.value);
  }
  if (fresh) area_ = std::move(fresh);
  if (at == 0) areaOffset_ = offset;
  keptSinceFill_ = false;
  position_ = at;
  filled_ = at + delivered;
  const std::string_view bytes(area_->data() + at, delivered);
  hash_.add(bytes);
  form_.add(bytes);
  if (delivered == 0) ended_ = true;
}

bool ReadAhead::keepable(std::string_view bytes) const {
  return heldAt_ >= held_.size() && area_->canKeep(bytes.data());
}

Text ReadAhead::keep(std::string_view bytes) {
  keptSinceFill_ = true;
  char* at = area_->data() + (bytes.data() - area_->data());
  return Text::kept(*area_, at, bytes.size());
}

int ReadAhead::peekBlock() {
  if (position_ < filled_) return static_cast<unsigned char>(area_->data()[position_]);
  if (ended_) return kEnd;
  fill();
  return ended_ ? kEnd : static_cast<unsigned char>(area_->data()[position_]);
}

double readNumberItem(ReadAhead& in) {
  skipLeadingSpaces(in);
  std::string token;
  for (;;) {
    const int c = in.peek();
    if (c == kComma || c == kSpace || c == kReturn || (c == kLineFeed && in.lineFeedEnds())) {
      finishItem(in, false);
      break;
    }
    if (c == kEndMark || c == ReadAhead::kEnd) break;
    if (token.size() == kMaxToken) {
      finishItem(in, true);
      break;
    }
    in.advance();
    if (!droppedInItem(in, c)) token.push_back(static_cast<char>(c));
  }
  return convertNumberToken(token);
}

// A quoted text whole in the block stays where it was read: no copy, no record of its
// own. Anything else, and a text that would raise, takes the way of every item.
Text readTextItem(ReadAhead& in) {
  skipLeadingSpaces(in);
  if (in.peek() == kQuote) {
    const std::string_view span = in.span();
    const void* quote = std::memchr(span.data() + 1, kQuote, span.size() - 1);
    const std::size_t length =
        quote == nullptr
            ? 0
            : static_cast<std::size_t>(static_cast<const char*>(quote) - span.data()) - 1;
    const std::string_view text = span.substr(1, length);
    if (quote != nullptr && length <= kMaxTextLength &&
        (length == 0 || (Text::liveCount() < kMaxLiveTexts && in.keepable(text)))) {
      in.skip(length + 1);
      Text kept = length == 0 ? Text() : in.keep(text);
      finishItem(in, true);
      return kept;
    }
  }
  std::string& bytes = in.itemBytes();
  readTextBytes(in, bytes);
  return Text::packed(bytes);
}

std::string readTextItemBytes(ReadAhead& in) {
  std::string bytes;
  readTextBytes(in, bytes);
  return bytes;
}

bool textFollows(ReadAhead& in) {
  std::string& bytes = in.itemBytes();
  try {
    for (;;) {
      readTextBytes(in, bytes);
      if (!bytes.empty()) return true;
    }
  } catch (const Failure& failure) {
    if (failure.number == kErrTextTooLong) return true;
    if (failure.number != kErrPastEnd) throw;
  }
  if (!in.dataEnd().atMark) return false;
  // The items stop at the mark and leave it in place.
  in.advance();
  for (int c = in.peek(); c != ReadAhead::kEnd; c = in.peek()) {
    if (!isFiller(c)) return true;
    in.advance();
  }
  return false;
}

bool holdsText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return !isFiller(static_cast<unsigned char>(c)); });
}

}  // namespace qv
