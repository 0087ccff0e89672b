// How long the rest of an escape sequence may take before a lone ESC counts as
// the Esc key.
#pragma once

#include <chrono>

namespace qv {

inline constexpr std::chrono::milliseconds kEscapeWaitLocal{25};
// A remote link may split a cursor key's bytes over several packets.
inline constexpr std::chrono::milliseconds kEscapeWaitRemote{100};
inline constexpr std::chrono::milliseconds kEscapeWaitShortest{1};
inline constexpr std::chrono::milliseconds kEscapeWaitLongest{10000};

// escDelay is ESCDELAY as set (null when unset), in milliseconds, [+]digits; a
// value that is not a whole number of them, or is negative, is ignored, and one
// outside the range is brought into it.
std::chrono::milliseconds escapeWait(const char* escDelay, bool remote) noexcept;

// From the environment: ESCDELAY, and SSH_CONNECTION for a remote link.
std::chrono::milliseconds escapeWaitFromEnvironment() noexcept;

// How long the rest of a character of several bytes may take: no lone Esc hangs on
// it, so it may wait as long as a slow link needs, and longer where ESCDELAY is.
inline constexpr std::chrono::milliseconds kCharacterWaitLeast{1000};
inline constexpr std::chrono::milliseconds characterWait(std::chrono::milliseconds escape) {
  return escape > kCharacterWaitLeast ? escape : kCharacterWaitLeast;
}

}  // namespace qv
