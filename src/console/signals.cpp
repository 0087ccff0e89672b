#include "console/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace qv {
namespace {

// sig_atomic_t: the only type a signal handler may write safely.
volatile std::sig_atomic_t breakFlag = 0;
volatile std::sig_atomic_t terminateFlag = 0;
volatile std::sig_atomic_t resizeFlag = 0;

// Filled before rescueArmed is set, read only by a fatal signal's handler.
std::array<char, 256> rescueBytes;
std::size_t rescueLength = 0;
termios rescueModes;
int rescueInFd = -1;
int rescueOutFd = -1;
volatile std::sig_atomic_t rescueArmed = 0;

void onBreak(int) {
  breakFlag = 1;
}
void onTerminate(int signalNumber) {
  terminateFlag = signalNumber;
}
void onResize(int) {
  resizeFlag = 1;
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

// The flag setters, then every other signal whose default action ends the
// program. The real-time signals end it too; they follow the table, as their
// numbers are known only at run time.
constexpr std::array kHandled = {
    Handled{SIGINT, onBreak, false},
    Handled{SIGTERM, onTerminate, false},
    Handled{SIGHUP, onTerminate, false},
    Handled{SIGWINCH, onResize, false},
    // Default action: end with a core dump.
    Handled{SIGQUIT, onFatal, true},
    Handled{SIGSEGV, onFatal, true},
    Handled{SIGBUS, onFatal, true},
    Handled{SIGFPE, onFatal, true},
    Handled{SIGILL, onFatal, true},
    Handled{SIGABRT, onFatal, true},
    Handled{SIGSYS, onFatal, true},
    Handled{SIGTRAP, onFatal, true},
    Handled{SIGXCPU, onFatal, true},
    // Default action: end.
    Handled{SIGUSR1, onFatal, true},
    Handled{SIGUSR2, onFatal, true},
    Handled{SIGALRM, onFatal, true},
    Handled{SIGPIPE, onFatal, true},
    Handled{SIGVTALRM, onFatal, true},
    Handled{SIGPROF, onFatal, true},
    Handled{SIGIO, onFatal, true},
    Handled{SIGPWR, onFatal, true},
#ifdef SIGSTKFLT
    Handled{SIGSTKFLT, onFatal, true},
#endif
};

// What was there before, by signal number; an ignored fatal signal is left ignored.
std::array<struct sigaction, NSIG> replaced;
std::array<bool, NSIG> replacedHere{};
bool installed = false;

void take(int signalNumber, void (*handler)(int), bool fatal) {
  struct sigaction before {};
  if (sigaction(signalNumber, nullptr, &before) != 0) return;
  // Ignored when we started (nohup, a background job): its default never applies.
  if (fatal && before.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: an interrupted poll must return.
  action.sa_flags = fatal ? static_cast<int>(SA_RESETHAND) : 0;
  if (sigaction(signalNumber, &action, &replaced[signalNumber]) == 0)
    replacedHere[signalNumber] = true;
}

}  // namespace

void installSignalHandlers() {
  if (installed) return;
  for (const Handled& handled : kHandled)
    take(handled.signalNumber, handled.handler, handled.fatal);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    take(signalNumber, onFatal, true);
  }
  // A write past a file size limit then fails as too large, which a save reports and
  // may try again, instead of ending the pad.
  take(SIGXFSZ, SIG_IGN, false);
  installed = true;
}

void removeSignalHandlers() {
  if (!installed) return;
  for (int signalNumber = NSIG; signalNumber-- > 1;) {
    if (!replacedHere[signalNumber]) continue;
    sigaction(signalNumber, &replaced[signalNumber], nullptr);
    replacedHere[signalNumber] = false;
  }
  installed = false;
}

SignalsHeld::SignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&held, signalNumber);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

bool requestWaiting() noexcept {
  return breakFlag != 0 || terminateFlag != 0;
}

Signals takeSignals() noexcept {
  Signals taken;
  // Nearly always nothing has come; a flag set just after this look is seen
  // by the next take.
  if (breakFlag == 0 && terminateFlag == 0 && resizeFlag == 0) return taken;
  // Held, so no signal comes between a flag's read and its clear.
  const SignalsHeld held;
  if (breakFlag != 0) {
    breakFlag = 0;
    taken.breakRequested = true;
  }
  if (const int signalNumber = terminateFlag; signalNumber != 0) {
    terminateFlag = 0;
    taken.terminateSignal = signalNumber;
  }
  if (resizeFlag != 0) {
    resizeFlag = 0;
    taken.resized = true;
  }
  return taken;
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
