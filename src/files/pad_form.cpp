#include "files/pad_form.h"

#include <cstring>

namespace qv {

void PadForm::add(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at != end && state_ != State::kBroken) {
    switch (state_) {
      case State::kCount: {
        const void* found = std::memchr(at, '\r', static_cast<std::size_t>(end - at));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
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
      case State::kCountLineFeed:
      case State::kLineFeed:
        if (*at != '\n') {
          state_ = State::kBroken;
          break;
        }
        if (state_ == State::kLineFeed) ++notes_;
        ++at;
        state_ = State::kOpenQuote;
        break;
      case State::kOpenQuote:
        state_ = *at == '"' ? State::kNote : State::kBroken;
        ++at;
        break;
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
      case State::kReturn:
        state_ = *at == '\r' ? State::kLineFeed : State::kBroken;
        ++at;
        break;
      case State::kBroken: break;
    }
  }
}

}  // namespace qv
