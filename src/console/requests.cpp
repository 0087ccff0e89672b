/*
 * Holds each request in a flag until the pad polls it, so repeats before then merge into one.
 * Break and terminate stay set until cleared separately, while taking a repaint request also
 * clears it.
 */
#include "console/requests.h"

#include <csignal>

namespace qv {
namespace {
// sig_atomic_t: the only type a signal handler may write safely.
volatile std::sig_atomic_t breakFlag = 0;
volatile std::sig_atomic_t terminateFlag = 0;
volatile std::sig_atomic_t repaintFlag = 0;
}  // namespace

void requestBreak() noexcept {
  breakFlag = 1;
}
bool breakRequested() noexcept {
  return breakFlag != 0;
}
void clearBreakRequest() noexcept {
  breakFlag = 0;
}

void requestTerminate(int signalNumber) noexcept {
  // The signal number itself is the flag, and a later signal replaces an earlier one.
  terminateFlag = signalNumber;
}
int terminateSignal() noexcept {
  return terminateFlag;
}
void clearTerminateRequest() noexcept {
  terminateFlag = 0;
}

void requestRepaint() noexcept {
  repaintFlag = 1;
}
bool takeRepaintRequest() noexcept {
  const bool wanted = repaintFlag != 0;
  repaintFlag = 0;
  return wanted;
}

}  // namespace qv
