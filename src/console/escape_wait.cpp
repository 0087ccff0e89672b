#include "console/escape_wait.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qv {

std::chrono::milliseconds escapeWait(const char* escDelay, bool remote) noexcept {
  const auto fallback = remote ? kEscapeWaitRemote : kEscapeWaitLocal;
  if (escDelay == nullptr) return fallback;
  // [+]digits, as any number may be written; the parse itself takes no sign.
  const char* digits = *escDelay == '+' ? escDelay + 1 : escDelay;
  if (*digits < '0' || *digits > '9') return fallback;
  const char* const end = digits + std::strlen(digits);
  long long value = 0;
  const auto [stop, error] = std::from_chars(digits, end, value);
  if (stop != end) return fallback;
  // Too many digits for any type is too long a wait, not junk.
  if (error == std::errc::result_out_of_range) return kEscapeWaitLongest;
  return std::chrono::milliseconds(
      std::clamp<long long>(value, kEscapeWaitShortest.count(), kEscapeWaitLongest.count()));
}

std::chrono::milliseconds escapeWaitFromEnvironment() noexcept {
  const char* connection = std::getenv("SSH_CONNECTION");
  return escapeWait(std::getenv("ESCDELAY"), connection != nullptr && *connection != '\0');
}

}  // namespace qv
