// The save's checks after each step that can fail: the trap routine marks the save
// failed and resumes after the step, and the check then gives up on the save.
#pragma once

#include "frame/program.h"
#include "program/listing.h"
#include "program/pad.h"

namespace qv {

inline Step giveUpIfSaveFailed(const Pad& pad) {
  return pad.saveState == SaveState::kFailed ? jumpTo(kSaveFailed) : next();
}

}  // namespace qv
