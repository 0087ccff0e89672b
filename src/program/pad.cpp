#include "program/pad.h"

namespace qv {

void Pad::reset() {
  noteCount = currentPage = noteIndex = countRead = 0;
  notesRead = false;
  saveState = SaveState::kNotSaving;
  readLimit = saveLimit = separatorCounter = separatorLimit = 0;
  appendCounter = appendLimit = defaultLimit = 0;
  skipCounter = skipLimit = skipTarget = scratchNumber = 0;
  notes.reset();
  separatorLine = Text();
  keyText = Text();
  typedRest = Text();
  scratchText = Text();
  dataEnd = -1;
  dataEndsAtMark = false;
  backupKept = false;
  base = NotesAsRead();
  theirs = NotesOnDisk();
  diskState = DiskState::kAsRead;
  conflictPages.clear();
  countChanged = false;
  saveNotice.clear();
  notices.clear();
  typeFailed = false;
  reportWaiting.clear();
}

}  // namespace qv
