/*
 * Checks a byte stream against the pad's file form and builds bytes in that form. The scan is a
 * state machine whose state outlives each call, so a piece may end anywhere; once out of form it
 * stays at kBroken and skips the rest.
 */
#include "files/pad_form.h"

#include <cstring>

#include "files/quotes.h"

namespace qv {

// The state a byte leads to where the form wants `wanted` next.
PadForm::State PadForm::after(char byte, char wanted, State next) {
  return byte == wanted ? next : State::kBroken;
}

void PadForm::add(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at != end && state_ != State::kBroken) {
    switch (state_) {
      case State::kCount: {
        const void* found = std::memchr(at, '\r', static_cast<std::size_t>(end - at));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
        // count_ never grows past kLongestCount, so the subtraction cannot wrap.
        const bool fits = static_cast<std::size_t>(stop - at) <= kLongestCount - count_.size();
        if (fits) count_.append(at, stop);
        const bool plain = fits && count_.find_first_of("\n\"") == std::string::npos;
        at = stop;
        if (!plain) {
          state_ = State::kBroken;
        } else if (at != end) {
          ++at;
          state_ = State::kCountLineFeed;
        }
        break;
      }
      case State::kCountLineFeed: state_ = after(*at++, '\n', State::kOpenQuote); break;
      // The same step as after the count, but here a note's record is complete: 1 CR LF "a" CR LF
      // gives notes_ = 1.
      case State::kLineFeed:
        state_ = after(*at++, '\n', State::kOpenQuote);
        if (state_ != State::kBroken) ++notes_;
        break;
      case State::kOpenQuote: state_ = after(*at++, '"', State::kNote); break;
      // Only a quote ends a note, so CR and LF inside it are accepted.
      case State::kNote: {
        const void* quote = std::memchr(at, '"', static_cast<std::size_t>(end - at));
        if (quote == nullptr) {
          at = end;
        } else {
          at = static_cast<const char*>(quote) + 1;
          state_ = State::kReturn;
        }
        break;
      }
      case State::kReturn: state_ = after(*at++, '\r', State::kLineFeed); break;
      case State::kBroken: break;
    }
  }
}

// No notes gives the count's record alone: "0" becomes 0 CR LF, which add also takes as whole.
std::string padFormOf(std::string_view count, const std::vector<std::string_view>& notes) {
  std::string bytes(count);
  bytes += "\r\n";
  for (const std::string_view note : notes) {
    bytes += '"';
    bytes += note.find('"') == std::string_view::npos ? std::string(note) : withoutQuotes(note);
    bytes += "\"\r\n";
  }
  return bytes;
}

}  // namespace qv
