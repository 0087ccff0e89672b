// What a start says once on row 25 besides the notes: another live pad with notes not
// yet saved for this file, a file that no Esc could save, and the versions kept of it
// in the last seven days.
#pragma once

#include "program/pad.h"

namespace qv {

// Once the notes are read and the journals looked at, under the lock.
void noticeAtStart(Pad& pad);

}  // namespace qv
