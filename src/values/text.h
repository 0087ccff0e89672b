// The text value: 0 to 32750 bytes, each 0 to 255. A bounded number of non-empty
// texts may be alive at once; going past either limit raises. The pad's own short
// texts are held inline (values/inline_text.h) and are none of them.
#pragma once

#include <cstddef>
#include <string_view>

#include "values/text_storage.h"

namespace qv {

inline constexpr std::size_t kMaxTextLength = 32750;
inline constexpr long kMaxLiveTexts = 30719;
static_assert(kMaxTextLength <= text_storage::kMaxStoredLength);

class Text {
 public:
  Text() = default;
  explicit Text(std::string_view bytes);
  // The same as Text(bytes), packed beside the other texts read from a file.
  static Text packed(std::string_view bytes);
  // The `length` bytes at `bytes` in `area`, left where they were read where the area
  // lets them stay (ReadArea::keep), else packed.
  static Text kept(text_storage::ReadArea& area, char* bytes, std::size_t length);

  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  std::string_view bytes() const {
    return record_ == nullptr ? std::string_view() : text_storage::bytesOf(record_);
  }
  std::size_t size() const { return record_ == nullptr ? 0 : text_storage::lengthOf(record_); }
  bool empty() const { return record_ == nullptr; }
  unsigned char at(std::size_t i) const {
    return static_cast<unsigned char>(record_[text_storage::kHeader + i]);
  }

  // In place, so a note that was not empty never counts twice against the limit.
  void assign(std::string_view bytes);

  Text joined(const Text& tail) const;
  void append(const Text& tail);

  friend bool operator==(const Text& a, const Text& b) { return a.bytes() == b.bytes(); }

  // Non-empty texts alive right now; the limit applies to this count.
  static long liveCount();

 private:
  // Checks the limits, then stores `head` followed by `tail` in place of what the text
  // held; on any failure the text is as it was.
  void store(std::string_view head, std::string_view tail, text_storage::Placement placement);
  void release();

  char* record_ = nullptr;  // null for the empty text
};

}  // namespace qv
