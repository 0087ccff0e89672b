// One record of the pad's own files: a mark, little-endian words and sized texts, closed
// by a hash of all of it. Every journal and the history are runs of these, so a torn tail
// (a kill mid-append) is one known state everywhere: a record that does not close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "disk/words.h"

namespace qv {

class RecordWriter {
 public:
  explicit RecordWriter(std::string_view mark) : out_(mark) {}

  RecordWriter& word(std::uint64_t value, int bytes = 8) {
    putWord(out_, value, bytes);
    return *this;
  }
  // Its length in four bytes, then the bytes.
  RecordWriter& text(std::string_view bytes) {
    putWord(out_, bytes.size(), 4);
    out_ += bytes;
    return *this;
  }
  // The record with its closing hash.
  std::string close() {
    putWord(out_, hashOf(out_));
    return std::move(out_);
  }

 private:
  std::string out_;
};

// Takes one record off the front of `in`. Each take fails once anything before it did, so
// a caller takes every field and asks `close()` once.
class RecordReader {
 public:
  RecordReader(std::string_view in, std::string_view mark) : start_(in), in_(in) {
    ok_ = in_.starts_with(mark);
    if (ok_) in_.remove_prefix(mark.size());
  }

  bool word(std::uint64_t& value, int bytes = 8) {
    ok_ = ok_ && takeWord(in_, value, bytes);
    return ok_;
  }
  // A text of at most `longest` bytes.
  bool text(std::string& out, std::size_t longest) {
    std::uint64_t size = 0;
    ok_ = ok_ && takeWord(in_, size, 4) && size <= longest && size <= in_.size();
    if (!ok_) return false;
    out.assign(in_.substr(0, size));
    in_.remove_prefix(size);
    return true;
  }
  // Whether every take held and the hash closing the record is right; the record is
  // then off the front of what `rest()` gives.
  bool close() {
    std::uint64_t sum = 0;
    const std::size_t size = start_.size() - in_.size();
    ok_ = ok_ && takeWord(in_, sum) && sum == hashOf(start_.substr(0, size));
    return ok_;
  }
  std::string_view rest() const { return in_; }

 private:
  std::string_view start_;
  std::string_view in_;
  bool ok_ = false;
};

}  // namespace qv
