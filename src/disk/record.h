// One record of the pad's own files: a mark, little-endian words and sized texts, closed
// by a hash of all of it. Every journal and the history are runs of these, so a torn tail
// (a kill mid-append) is one known state everywhere: a record that does not close. A
// record too large to hold whole (the old bytes of a rewrite in place) is written and
// read in parts, a raw run between them hashed where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "disk/fingerprint.h"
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
  // The bytes so far, to be written ahead of a run; the hash goes on over them.
  std::string part() {
    hash_.add(out_);
    return std::exchange(out_, {});
  }
  // Bytes written apart, next in the record.
  RecordWriter& run(std::string_view bytes) {
    hash_.add(bytes);
    return *this;
  }
  // The record, or its last part, with its closing hash.
  std::string close() {
    hash_.add(out_);
    putWord(out_, hash_.value());
    return std::move(out_);
  }

 private:
  std::string out_;
  ContentHash hash_;  // of the parts and runs given out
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
  // A run of eight-byte words, in order.
  template <std::size_t N>
  bool words(std::uint64_t (&values)[N]) {
    for (std::uint64_t& value : values) word(value);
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
  // Bytes of the record read apart, next after those taken: hashed, not taken.
  void run(std::string_view bytes) {
    fold();
    hash_.add(bytes);
    folded_ += bytes.size();
  }
  // The record goes on in `in`, read apart; what is left of the bytes before is not its.
  void resume(std::string_view in) {
    fold();
    start_ = in;
    in_ = in;
  }
  // Where the next take stands in the record, runs counted.
  std::uint64_t at() const { return folded_ + (start_.size() - in_.size()); }
  // Whether every take held and the hash closing the record is right; the record is
  // then off the front of what `rest()` gives.
  bool close() {
    fold();
    std::uint64_t sum = 0;
    ok_ = ok_ && takeWord(in_, sum) && sum == hash_.value();
    return ok_;
  }
  std::string_view rest() const { return in_; }

 private:
  // The bytes taken so far go into the hash.
  void fold() {
    const std::size_t size = start_.size() - in_.size();
    hash_.add(start_.substr(0, size));
    folded_ += size;
    start_ = in_;
  }

  std::string_view start_;
  std::string_view in_;
  bool ok_ = false;
  ContentHash hash_;  // of what was taken before `start_`, and the runs
  std::uint64_t folded_ = 0;
};

}  // namespace qv
