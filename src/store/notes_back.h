// Notes a pad stored and never saved, because a kill or a power cut ended it: at the
// next start they come back from its journal onto their pages, as if typed again.
#pragma once

#include "program/pad.h"

namespace qv {

// Once the notes are read: the journal is tied to the data file, and the journals of
// pads that are gone are applied, oldest first, their entries copied into this pad's
// own journal. Row 25 says how many notes came back.
void bringNotesBack(Pad& pad);

}  // namespace qv
