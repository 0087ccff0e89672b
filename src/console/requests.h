// Requests that arrive from outside the pad's flow: set from signal handlers or
// the key decoder, read only at the pad's own check points.
#pragma once

namespace qv {

// Ctrl+Break: ends the pad without saving at the next check point.
void requestBreak() noexcept;
bool breakRequested() noexcept;
void clearBreakRequest() noexcept;

// SIGTERM or SIGHUP: the notes are saved as Esc saves them, then the pad ends.
void requestTerminate(int signalNumber) noexcept;
int terminateSignal() noexcept;  // 0 when none is waiting
void clearTerminateRequest() noexcept;

// The display changed size and must be repainted whole.
void requestRepaint() noexcept;
bool takeRepaintRequest() noexcept;

}  // namespace qv
