#include "console/signals.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

#include "console/requests.h"

namespace qv {
namespace {

// Filled before rescueArmed is set, read only by a fatal signal's handler.
std::array<char, 256> rescueBytes;
std::size_t rescueLength = 0;
termios rescueModes;
int rescueInFd = -1;
int rescueOutFd = -1;
volatile std::sig_atomic_t rescueArmed = 0;

void onBreak(int) {
  requestBreak();
}
void onTerminate(int signalNumber) {
  requestTerminate(signalNumber);
}
void onResize(int) {
  requestRepaint();
}

void onFatal(int signalNumber) {
  if (rescueArmed != 0) {
    rescueArmed = 0;
    // Only async-signal-safe calls here; their results hardly matter as we die.
    [[maybe_unused]] const ssize_t written = write(rescueOutFd, rescueBytes.data(), rescueLength);
    tcsetattr(rescueInFd, TCSANOW, &rescueModes);
  }
  // SA_RESETHAND has put the default action back, so this ends the program
  // once the handler returns, as the signal would have.
  raise(signalNumber);
}

struct Handled {
  int signalNumber;
  void (*handler)(int);
  bool fatal;
};

constexpr std::array kHandled = {
    Handled{SIGINT, onBreak, false},     Handled{SIGTERM, onTerminate, false},
    Handled{SIGHUP, onTerminate, false}, Handled{SIGWINCH, onResize, false},
    Handled{SIGQUIT, onFatal, true},     Handled{SIGSEGV, onFatal, true},
    Handled{SIGBUS, onFatal, true},      Handled{SIGFPE, onFatal, true},
    Handled{SIGILL, onFatal, true},      Handled{SIGABRT, onFatal, true},
};

std::array<struct sigaction, kHandled.size()> replaced;
bool installed = false;

}  // namespace

void installSignalHandlers() {
  if (installed) return;
  for (std::size_t i = 0; i < kHandled.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = kHandled[i].handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: an interrupted poll must return.
    action.sa_flags = kHandled[i].fatal ? static_cast<int>(SA_RESETHAND) : 0;
    sigaction(kHandled[i].signalNumber, &action, &replaced[i]);
  }
  installed = true;
}

void removeSignalHandlers() {
  if (!installed) return;
  for (std::size_t i = kHandled.size(); i-- > 0;) {
    sigaction(kHandled[i].signalNumber, &replaced[i], nullptr);
  }
  installed = false;
}

void armTerminalRescue(int inFd, const termios& modes, int outFd, std::string_view bytes) noexcept {
  rescueArmed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  rescueLength = std::min(bytes.size(), rescueBytes.size());
  std::memcpy(rescueBytes.data(), bytes.data(), rescueLength);
  rescueModes = modes;
  rescueInFd = inFd;
  rescueOutFd = outFd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  rescueArmed = 1;
}

void disarmTerminalRescue() noexcept {
  rescueArmed = 0;
}

}  // namespace qv
