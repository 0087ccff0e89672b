// Notes a hang-up could not save: written to a file of their own before the save is
// tried (a kill often follows a hang-up within seconds), removed once it went through.
#pragma once

#include <string>

#include "program/pad.h"

namespace qv {

// Keeps the notes in a rescue file, once a run, where a terminate request waits.
void rescueIfHangingUp(Pad& pad);
// The save went through: the rescue file has nothing the data file lacks.
void dropRescue(Pad& pad);
// At start: row 25 names a rescue file an earlier run left for this data file.
void noticeRescues(Pad& pad);

}  // namespace qv
