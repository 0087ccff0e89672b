/*
 * Gives each non-empty text one storage record and keeps liveTexts equal to the number of those
 * records. Copying, assigning, joining and appending go through store, which checks both limits
 * and allocates before it lets the old record go, so a throw leaves the text as it was. A kept
 * text adopts bytes already in a read area, and a move hands its record over without counting it
 * again.
 */
#include "values/text.h"

#include <cstring>

#include "values/failure.h"

namespace qv {
namespace {
long liveTexts = 0;

void checkLength(std::size_t length) {
  if (length > kMaxTextLength) raiseError(kErrTextTooLong);
}
}  // namespace

long Text::liveCount() {
  return liveTexts;
}

void Text::store(std::string_view head, std::string_view tail, text_storage::Placement placement) {
  const std::size_t length = head.size() + tail.size();
  checkLength(length);
  const bool wasLive = record_ != nullptr;
  // A text that already holds a record gives one back, so it passes even at the limit: with 30719
  // alive, a non-empty text can be replaced, while filling an empty one raises error 14.
  if (length != 0 && !wasLive && liveTexts >= kMaxLiveTexts) raiseError(kErrTooManyTexts);
  // The new record is filled before the old one goes: the bytes may be the text's own.
  char* record = nullptr;
  if (length != 0) {
    record = text_storage::allocate(length, placement);
    char* bytes = record + text_storage::kHeader;
    if (!head.empty()) std::memcpy(bytes, head.data(), head.size());
    if (!tail.empty()) std::memcpy(bytes + head.size(), tail.data(), tail.size());
  }
  release();
  record_ = record;
  if (record_ != nullptr) ++liveTexts;
}

void Text::release() {
  if (record_ == nullptr) return;
  text_storage::release(record_);
  record_ = nullptr;
  --liveTexts;
}

Text::Text(std::string_view bytes) {
  store(bytes, {}, text_storage::Placement::kOwn);
}

Text Text::packed(std::string_view bytes) {
  Text text;
  text.store(bytes, {}, text_storage::Placement::kPacked);
  return text;
}

Text Text::kept(text_storage::ReadArea& area, char* bytes, std::size_t length) {
  checkLength(length);
  Text text;
  if (length == 0) return text;
  if (liveTexts >= kMaxLiveTexts) raiseError(kErrTooManyTexts);
  text.record_ = area.keep(bytes, length);
  // The fallback copies the bytes and counts the text inside store, so the increment below is only
  // for a record kept in place.
  if (text.record_ == nullptr) return packed(std::string_view(bytes, length));
  ++liveTexts;
  return text;
}

Text::Text(const Text& other) {
  store(other.bytes(), {}, text_storage::Placement::kOwn);
}

// Without noexcept a growing vector would copy its texts, and each copy would count against the
// limit.
Text::Text(Text&& other) noexcept : record_(other.record_) {
  other.record_ = nullptr;
}

Text& Text::operator=(const Text& other) {
  if (this != &other) store(other.bytes(), {}, text_storage::Placement::kOwn);
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    release();
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

Text::~Text() {
  release();
}

void Text::assign(std::string_view bytes) {
  store(bytes, {}, text_storage::Placement::kOwn);
}

Text Text::joined(const Text& tail) const {
  Text text;
  text.store(bytes(), tail.bytes(), text_storage::Placement::kOwn);
  return text;
}

void Text::append(const Text& tail) {
  store(bytes(), tail.bytes(), text_storage::Placement::kOwn);
}

}  // namespace qv
