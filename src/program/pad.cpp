#include "program/pad.h"

namespace qv {

void Pad::reset() {
  noteCount = currentPage = noteIndex = countRead = notesRead = savingNotes = 0;
  readLimit = saveLimit = separatorCounter = separatorLimit = 0;
  recoveryCounter = recoveryLimit = scratchNumber = 0;
  notes.reset();
  separatorLine = Text();
  keyText = Text();
  typedRest = Text();
  scratchText = Text();
}

}  // namespace qv
