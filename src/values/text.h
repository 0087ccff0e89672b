// The text value: 0 to 32750 bytes, each 0 to 255. A bounded number of non-empty
// texts may be alive at once; going past either limit raises.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t kMaxTextLength = 32750;
inline constexpr long kMaxLiveTexts = 30719;

class Text {
 public:
  Text() = default;
  explicit Text(std::string_view bytes);
  static Text ofCode(int code);  // error 5 outside 0..255
  // The same as Text(bytes), keeping the bytes' own storage rather than a copy.
  static Text taking(std::string&& bytes);

  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }
  int firstCode() const;  // error 5 on the empty text

  // In place, so a note that was not empty never counts twice against the limit.
  void assign(std::string_view bytes);

  Text joined(const Text& tail) const;
  void append(const Text& tail);

  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }

  // Non-empty texts alive right now; the limit applies to this count.
  static long liveCount();

 private:
  void adopt(std::string bytes);  // checks the limits, then takes the bytes
  std::string bytes_;
};

}  // namespace qv
