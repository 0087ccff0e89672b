// The note store's steps: reading the count, reading the notes, saving.
#include "console/console.h"
#include "files/channels.h"
#include "files/quotes.h"
#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/program_text.h"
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
}  // namespace

Step runStoreStatement(Pad& pad, int statement) {
  Channels& files = pad.files;
  const Text name(kDataFileName);
  switch (statement) {
    case kOpenForCount:
      files.openTextFile(name, kDataChannel, FileMode::kInput, kRecordLength);
      return next();
    case kReadCount: pad.noteCount = toNumber(files.readNumberRecord(kDataChannel)); return next();
    case kCountIsRead: pad.countRead = 1; return next();
    case kCheckCount:
      if (!usableCount(pad.noteCount)) raiseError(kErrSubscript);
      return next();

    case kReadNotesHead:
      return loopHead<Number>(pad.noteIndex, pad.readLimit, 1, pad.noteCount, kCloseAfterRead);
    case kReadNote: {
      Text note = files.readTextRecord(kDataChannel);
      pad.notes.element(pad.noteIndex) = std::move(note);
      return next();
    }
    case kReadNotesNext: return loopNext(pad.noteIndex, pad.readLimit, kReadNote);
    case kCloseAfterRead: files.closeAll(); return next();
    case kNotesAreRead:
      pad.notesRead = 1;
      pad.console.setTerminateSaves(true);
      return next();

    case kSaveBegin: pad.savingNotes = 1; return next();
    case kSaveOpen:
      files.openTextFile(name, kDataChannel, FileMode::kOutput, kRecordLength);
      return next();
    case kSaveCount:
      files.writeNumber(kDataChannel, pad.noteCount);
      files.endRecord(kDataChannel);
      return next();
    case kSaveHead:
      return loopHead<Number>(pad.noteIndex, pad.saveLimit, 1, pad.noteCount, kSaveClose);
    case kSaveNote:
      files.writeText(kDataChannel, withoutQuotes(pad.notes.element(pad.noteIndex)));
      files.endRecord(kDataChannel);
      return next();
    case kSaveNext: return loopNext(pad.noteIndex, pad.saveLimit, kSaveNote);
    case kSaveClose: files.closeAll(); return next();
    case kSaveCheckOpen:
    case kSaveCheckCount:
    case kSaveCheckNote:
    case kSaveCheckClose: return pad.savingNotes == 2 ? jumpTo(kSaveFailed) : next();
    case kSaveEnd: pad.frame.endProgram(0);
    case kSaveFailed: pad.savingNotes = 0; return next();
    case kSaveBackToKeys: return jumpTo(kPoll);
    default: raiseError(kErrDamaged);
  }
}

}  // namespace qv
