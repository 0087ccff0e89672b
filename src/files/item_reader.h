// Reading items from an input file: the read-ahead block and the rules that split the
// bytes into numbers and texts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "disk/fingerprint.h"
#include "files/pad_form.h"
#include "values/text.h"
#include "values/text_storage.h"

namespace qv {

class FileSystem;

// Ends a file's text wherever it stands: reading stops at it, appending writes over it.
inline constexpr unsigned char kEndMark = 0x1A;

// Where the data of a file ended for the reader: the offset of the end of the file or of
// the mark that ended it. `at` is -1 until a read has run into it.
struct DataEnd {
  off_t at = -1;
  bool atMark = false;        // the mark and whatever follows it are not data
  bool inQuote = false;       // the end of the file ended a quoted note, whose quote is still open
  bool lineFeedEnds = false;  // a lone LF ends a record in this file (its first record end was one)
};

// The block a regular file of `size` bytes is read in: the whole of it when it is no
// larger than `largest`, else `largest`; never less than one byte.
std::size_t readBlockFor(off_t size, std::size_t largest);

// Bytes of a file taken one at a time or a run at a time, fetched in blocks of a fixed
// size into one area of as many blocks as the file took at open (up to `largestArea`
// bytes), one block after the other, so a run of them is whole however the blocks fell. A text read
// whole from the area can stay there (keep); while none of them does, the same first
// block of the area is read into again. A UTF-8 byte-order mark at the start of the
// file is passed over.
class ReadAhead {
 public:
  static constexpr int kEnd = -1;

  // Reads the first block, of `blockSize`, at once; raises the mapped errno if that
  // read fails. `size` is the file's as the open found it, -1 where unknown.
  ReadAhead(FileSystem& fs, int fd, std::size_t blockSize, off_t size = -1,
            std::size_t largestArea = 0);
  // The same blocks taken from bytes read already, which must outlive the reader.
  ReadAhead(FileSystem& fs, std::string_view bytes, std::size_t blockSize);

  int peek() {  // the next byte, or kEnd once a read has returned nothing
    if (heldAt_ < held_.size()) return static_cast<unsigned char>(held_[heldAt_]);
    if (position_ < filled_) return static_cast<unsigned char>(area_->data()[position_]);
    return peekBlock();
  }
  void advance() {
    if (heldAt_ < held_.size()) {
      ++heldAt_;
    } else {
      ++position_;
    }
  }

  // The bytes from the next one on that are held already, after reading the next block
  // when none are; empty only at the end. `skip` takes the first `count` of them.
  std::string_view span() {
    if (heldAt_ < held_.size()) return std::string_view(held_).substr(heldAt_);
    if (position_ >= filled_ && peekBlock() == kEnd) return {};
    return {area_->data() + position_, filled_ - position_};
  }
  void skip(std::size_t count) {
    if (heldAt_ < held_.size()) {
      heldAt_ += count;
    } else {
      position_ += count;
    }
  }

  // Whether `bytes`, which span() gave and the reader has passed, can be a text that
  // stays where it was read; and that text.
  bool keepable(std::string_view bytes) const;
  Text keep(std::string_view bytes);

  // Room for the bytes of the item being read, kept from item to item.
  std::string& itemBytes() { return itemBytes_; }

  // Whether a lone LF ends a record. The first record end met decides, in a data file
  // the count's: after CR LF a lone LF is dropped like a TAB, so a stray one splits no
  // note; after a lone LF every one ends a record, or a file of LF lines would run
  // together into one item.
  bool lineFeedEnds() const { return lineEnds_ != LineEnds::kReturn; }
  void meetRecordEnd(int byte) {
    if (lineEnds_ == LineEnds::kUndecided)
      lineEnds_ = byte == 0x0A ? LineEnds::kLineFeed : LineEnds::kReturn;
  }

  // A read found no more data here; a read after it, at the same place, still knows
  // the quote the end left open.
  void endDataHere(bool atMark, bool inQuote = false) {
    const off_t at = offset();
    dataEnd_ =
        DataEnd{at, atMark, inQuote || (dataEnd_.at == at && dataEnd_.inQuote), lineFeedEnds()};
  }
  const DataEnd& dataEnd() const { return dataEnd_; }

  // The hash of every byte the blocks read so far delivered, and where they end: a
  // fingerprint of the file need not read them again.
  const ContentHash& hashOfBlocks() const { return hash_; }
  const PadForm& formOfBlocks() const { return form_; }
  off_t blocksEnd() const { return areaOffset_ + static_cast<off_t>(filled_); }

 private:
  int peekBlock();
  void fill();
  std::size_t areaFor(off_t offset) const;
  void passByteOrderMark();
  enum class LineEnds { kUndecided, kReturn, kLineFeed };
  off_t offset() const {
    return areaOffset_ + static_cast<off_t>(position_) - static_cast<off_t>(held_.size() - heldAt_);
  }

  FileSystem& fs_;
  int fd_;  // -1 when the blocks come from `bytes_`
  std::string_view bytes_;
  // Not cleared first: only the bytes a read delivered are ever looked at.
  std::unique_ptr<text_storage::ReadArea> area_;
  std::size_t blockSize_;
  off_t size_;
  std::size_t largestArea_;
  off_t areaOffset_ = 0;    // where in the file the area's first byte is
  std::size_t filled_ = 0;  // the bytes the reads delivered into it
  std::size_t position_ = 0;
  bool keptSinceFill_ = false;  // a text was kept from the bytes of the last read
  bool ended_ = false;
  // The start of a byte-order mark that turned out to be data: given out before the block.
  std::string held_;
  std::size_t heldAt_ = 0;
  DataEnd dataEnd_;
  ContentHash hash_;
  PadForm form_;
  std::string itemBytes_;
  LineEnds lineEnds_ = LineEnds::kUndecided;
};

// Both raise 62 when the data ends before the item, and leave the position there. A
// record ends at CR LF, a lone CR, or a lone LF where the first record end was one; a
// quoted text runs to its closing quote.
double readNumberItem(ReadAhead& in);
Text readTextItem(ReadAhead& in);
std::string readTextItemBytes(ReadAhead& in);  // the same, without making a live text

// After the items a reader wanted: whether text follows, which a file that holds only
// those items would lack. An item that is not empty is text (one too long for a text
// too), and after the end-of-file mark that ended the data, anything but blanks, line
// ends and more marks. Reads to the end; raises what a read raises, but 62 and 15.
bool textFollows(ReadAhead& in);

// Whether `bytes` hold anything but blanks, line ends and end-of-file marks (and a
// byte-order mark at their start): what a file with no usable count, or the bytes after
// a mark, would lose when replaced.
bool holdsText(std::string_view bytes);

}  // namespace qv
