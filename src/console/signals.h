// Signals while the pad holds the terminal. The handlers only raise requests;
// a fatal signal first hands the terminal back, then ends the program as the
// signal would have.
#pragma once

#include <termios.h>

#include <string_view>

namespace qv {

// SIGINT: break. SIGTERM, SIGHUP: terminate. SIGWINCH: repaint. None restarts
// an interrupted call, so a blocked wait returns and the flags are seen.
void installSignalHandlers();
// Puts back the handlers that installSignalHandlers replaced.
void removeSignalHandlers();

// What a fatal signal does to the terminal before the program dies: write
// bytes to outFd and set modes on inFd. Bytes beyond 255 are cut off.
void armTerminalRescue(int inFd, const termios& modes, int outFd, std::string_view bytes) noexcept;
void disarmTerminalRescue() noexcept;

}  // namespace qv
