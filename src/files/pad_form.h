// Whether a file's bytes, given in pieces as they are read, have the form the pad
// writes: one record with the count, then notes between quotes, every record ended by
// CR LF, and nothing after the last. Told along with the file's hash, it costs a scan
// for quotes rather than a second hash of every note; which count and how many notes
// make the form the pad's own is for the caller to check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fingerprint.h"

namespace qv {

class PadForm final : public ByteWatcher {
 public:
  void add(std::string_view bytes) override;

  // The bytes so far end after a whole record and nothing was out of form.
  bool whole() const { return state_ == State::kOpenQuote; }
  std::string_view countText() const { return count_; }
  long notes() const { return notes_; }

 private:
  enum class State { kCount, kCountLineFeed, kOpenQuote, kNote, kReturn, kLineFeed, kBroken };
  // No number the pad writes is longer.
  static constexpr std::size_t kLongestCount = 255;

  static State after(char byte, char wanted, State next);

  State state_ = State::kCount;
  std::string count_;
  long notes_ = 0;
};

// The bytes of a file in that form: the count's text, then each note between quotes (a
// quote inside one goes as the save writes it), CR LF after each record.
std::string padFormOf(std::string_view count, const std::vector<std::string_view>& notes);

}  // namespace qv
