// Signals while the pad holds the terminal. The handlers only set flags,
// which takeSignals reads and clears; every other signal that would end the
// program first hands the terminal back, then ends it as the signal would have.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace qv {

// SIGINT: break. SIGTERM, SIGHUP: terminate. SIGWINCH: resize. None restarts
// an interrupted call, so a blocked wait returns and the flags are seen. SIGXFSZ
// is ignored. Every other signal whose default action ends the program is fatal,
// unless it was ignored already.
void installSignalHandlers();
// Puts back the handlers that installSignalHandlers replaced.
void removeSignalHandlers();

// What the handlers have seen since the last take.
struct Signals {
  bool breakRequested = false;
  int terminateSignal = 0;  // the latest of SIGTERM and SIGHUP; 0 for none
  bool resized = false;
};
// The only reader of the flags; each take clears them.
Signals takeSignals() noexcept;
// Whether a break or terminate has come since the last take; looks, clears nothing.
bool requestWaiting() noexcept;

// Holds back the signals that set flags for as long as it lives. A wait set
// up under it lets them through atomically with before(), so one that comes
// just before the wait still interrupts it.
class SignalsHeld {
 public:
  SignalsHeld() noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

// What a fatal signal does to the terminal before the program dies: write
// bytes to outFd and set modes on inFd. Bytes beyond 255 are cut off.
void armTerminalRescue(int inFd, const termios& modes, int outFd, std::string_view bytes) noexcept;
void disarmTerminalRescue() noexcept;

}  // namespace qv
