#include "values/text.h"

#include <utility>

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

void Text::adopt(std::string bytes) {
  checkLength(bytes.size());
  const bool wasLive = !bytes_.empty();
  const bool willBeLive = !bytes.empty();
  if (willBeLive && !wasLive && liveTexts >= kMaxLiveTexts) raiseError(kErrTooManyTexts);
  liveTexts += static_cast<long>(willBeLive) - static_cast<long>(wasLive);
  bytes_ = std::move(bytes);
}

Text::Text(std::string_view bytes) {
  adopt(std::string(bytes));
}

Text Text::taking(std::string&& bytes) {
  Text text;
  text.adopt(std::move(bytes));
  return text;
}

Text Text::ofCode(int code) {
  if (code < 0 || code > 255) raiseError(kErrIllegalCall);
  return Text(std::string(1, static_cast<char>(code)));
}

Text::Text(const Text& other) {
  adopt(other.bytes_);
}

Text::Text(Text&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

Text& Text::operator=(const Text& other) {
  if (this != &other) adopt(other.bytes_);
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    if (!bytes_.empty()) --liveTexts;
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Text::~Text() {
  if (!bytes_.empty()) --liveTexts;
}

int Text::firstCode() const {
  if (bytes_.empty()) raiseError(kErrIllegalCall);
  return at(0);
}

void Text::assign(std::string_view bytes) {
  adopt(std::string(bytes));
}

Text Text::joined(const Text& tail) const {
  checkLength(bytes_.size() + tail.bytes_.size());
  return Text(bytes_ + tail.bytes_);
}

void Text::append(const Text& tail) {
  checkLength(bytes_.size() + tail.bytes_.size());
  adopt(bytes_ + tail.bytes_);
}

}  // namespace qv
