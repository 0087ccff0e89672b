// A short text of the pad's own, such as the key just read or the separator line under
// every page: its bytes live in the value itself, so it takes no record and is none of
// the live texts the limit counts. That limit is the notes' room, and the keys that turn
// the page, empty a note and save must work however full it is.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "values/failure.h"

namespace qv {

template <std::size_t Capacity>
class InlineText {
 public:
  InlineText() = default;
  explicit InlineText(std::string_view bytes) {
    if (bytes.size() > Capacity) raiseError(kErrTextTooLong);
    for (const char c : bytes) bytes_[size_++] = c;
  }
  static InlineText ofCode(int code) {
    InlineText text;
    text.appendCode(code);
    return text;
  }

  std::string_view bytes() const { return {bytes_.data(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }
  int firstCode() const {  // error 5 on the empty text
    if (empty()) raiseError(kErrIllegalCall);
    return at(0);
  }

  // Error 5 outside 0..255, 15 when the text is full; the text is then as it was.
  void appendCode(int code) {
    if (code < 0 || code > 255) raiseError(kErrIllegalCall);
    if (size_ == Capacity) raiseError(kErrTextTooLong);
    bytes_[size_++] = static_cast<char>(code);
  }

  friend bool operator==(const InlineText& a, const InlineText& b) {
    return a.bytes() == b.bytes();
  }

 private:
  std::array<char, Capacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace qv
