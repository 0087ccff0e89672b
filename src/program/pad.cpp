#include "program/pad.h"

namespace qv {

NoteDigest digestOf(std::string_view note) {
  ContentHash hash;
  hash.add(note);
  return NoteDigest{hash.value()};  // the length is in the hash
}

const NoteDigest* NotesAsRead::keptBeforeChange(int index) const {
  const auto kept = changed.find(index);
  return kept != changed.end() ? &kept->second : nullptr;
}

void NotesAsRead::keepBeforeChange(int index, std::string_view now) {
  if (index >= 1 && index <= top && !changed.contains(index)) changed.emplace(index, digestOf(now));
}

Text& Pad::noteToChange(Number page) {
  Text& note = notes.element(page);
  base.keepBeforeChange(*roundToIndex(page), note.bytes());
  return note;
}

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
  dataEndsInQuote = false;
  base = NotesAsRead();
  theirs = NotesOnDisk();
  diskState = DiskState::kAsRead;
  merged = MergedNotes();
  conflictPages.clear();
  versions.clear();
  versionReport.clear();
  notices.clear();
  typeFailed = false;
  reportWaiting.clear();
}

}  // namespace qv
