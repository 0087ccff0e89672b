// The note store's steps: reading the count, reading the notes, saving.
#include "files/channels.h"
#include "files/quotes.h"
#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"
#include "store/data_file.h"
#include "values/failure.h"

namespace qv {
namespace {
// Counts that round to 0 or below give no page 1, and larger ones than the
// table can hold give no table; both become the default file.
constexpr Number kLowestUsableCount = 0.5f;
constexpr Number kHighestUsableCount = 32766.5f;

bool usableCount(Number count) {
  return count > kLowestUsableCount && count <= kHighestUsableCount;
}

Step giveUpIfSaveFailed(const Pad& pad) {
  return pad.saveState == SaveState::kFailed ? jumpTo(kSaveFailed) : next();
}
}  // namespace

// Reading the count

Step openForCount(Pad& pad) {
  openDataFile(pad.files, FileMode::kInput);
  return next();
}
Step readCount(Pad& pad) {
  pad.noteCount = toNumber(pad.files.readNumberRecord(kDataChannel));
  return next();
}
Step countIsRead(Pad& pad) {
  pad.countRead = 1;
  return next();
}
Step checkCount(Pad& pad) {
  if (!usableCount(pad.noteCount)) raiseError(kErrSubscript);
  return next();
}

// Reading the notes

Step readNotesHead(Pad& pad) {
  return loopHead<Number>(pad.noteIndex, pad.readLimit, 1, pad.noteCount, kCloseAfterRead);
}
Step readNote(Pad& pad) {
  Text note = pad.files.readTextRecord(kDataChannel);
  pad.notes.element(pad.noteIndex) = std::move(note);
  return next();
}
Step readNotesNext(Pad& pad) {
  return loopNext(pad.noteIndex, pad.readLimit, kReadNote);
}
Step closeAfterRead(Pad& pad) {
  pad.files.closeAll();
  return next();
}

// Save and end

Step saveBegin(Pad& pad) {
  pad.saveState = SaveState::kSaving;
  return next();
}
Step saveOpen(Pad& pad) {
  openDataFile(pad.files, FileMode::kOutput);
  return next();
}
Step saveCheckOpen(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveCount(Pad& pad) {
  pad.files.writeNumber(kDataChannel, pad.noteCount);
  pad.files.endRecord(kDataChannel);
  return next();
}
Step saveCheckCount(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveHead(Pad& pad) {
  return loopHead<Number>(pad.noteIndex, pad.saveLimit, 1, pad.noteCount, kSaveClose);
}
Step saveNote(Pad& pad) {
  pad.files.writeText(kDataChannel, withoutQuotes(pad.notes.element(pad.noteIndex)));
  pad.files.endRecord(kDataChannel);
  return next();
}
Step saveCheckNote(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveNext(Pad& pad) {
  return loopNext(pad.noteIndex, pad.saveLimit, kSaveNote);
}
Step saveClose(Pad& pad) {
  pad.files.closeAll();
  return next();
}
Step saveCheckClose(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveEnd(Pad& pad) {
  pad.frame.endProgram(0);
}
Step saveFailed(Pad& pad) {
  pad.saveState = SaveState::kNotSaving;
  return next();
}
Step saveBackToKeys(Pad&) {
  return jumpTo(kPoll);
}

}  // namespace qv
