// recoverNoteFile, the pad's trap routine: completes a short data file, puts
// the default file in place of a missing or unusable one, reports a failed
// save, and otherwise runs the failed statement again.
#include "console/console.h"
#include "files/channels.h"
#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/program_text.h"
#include "store/data_file.h"
#include "values/failure.h"

namespace qv {

Step runRecoveryStatement(Pad& pad, int statement) {
  Channels& files = pad.files;
  Frame& frame = pad.frame;
  const Text name(kDataFileName);
  const std::uint16_t error = frame.errorNumber();
  switch (statement) {
    case kRecoverClose: files.closeAll(); return next();
    case kRecoverTestRepeat:
      return frame.failureRepeats() >= kMaxRepeats ? next() : jumpTo(kRecoverTestSave);
    case kRecoverGiveUp: frame.setErrorTrap(kNoTrap); return next();

    // A failed save keeps the old file; the user sees why and may try again.
    case kRecoverTestSave: return pad.savingNotes == 1 ? next() : jumpTo(kRecoverTestShort);
    case kRecoverTestHangUp:
      return pad.console.terminateWaiting() ? next() : jumpTo(kRecoverReport);
    case kRecoverHangUpGiveUp: frame.setErrorTrap(kNoTrap); return next();
    case kRecoverReport: pad.console.writeStatusLine(frame.reportText()); return next();
    case kRecoverSaveFailed: pad.savingNotes = 2; return next();
    case kRecoverResumeSave: return frame.resumeAfterFailure();

    case kRecoverTestShort:
      return error == kErrPastEnd && pad.countRead == 1 ? next() : jumpTo(kRecoverTestDefault);
    case kRecoverAppendOpen:
      files.openTextFile(name, kDataChannel, FileMode::kAppend, kRecordLength);
      return next();
    // Appended notes must start a record of their own, or the last one swallows them.
    case kRecoverTestLineEnd:
      return files.atRecordStart(kDataChannel) ? jumpTo(kRecoverAppendHead) : next();
    case kRecoverLineEnd: files.endRecord(kDataChannel); return next();
    case kRecoverAppendHead:
      return loopHead(pad.recoveryCounter, pad.recoveryLimit, pad.noteIndex, pad.noteCount,
                      kRecoverAppendClose);
    case kRecoverAppendNote:
      files.writeText(kDataChannel, Text());
      files.endRecord(kDataChannel);
      return next();
    case kRecoverAppendNext:
      return loopNext(pad.recoveryCounter, pad.recoveryLimit, kRecoverAppendNote);
    case kRecoverAppendClose: files.closeAll(); return next();
    case kRecoverReopen:
      files.openTextFile(name, kDataChannel, FileMode::kInput, kRecordLength);
      return next();
    case kRecoverSkipCount:
      pad.scratchNumber = toNumber(files.readNumberRecord(kDataChannel));
      return next();
    case kRecoverSkipHead:
      return loopHead<Number>(pad.recoveryCounter, pad.recoveryLimit, 1, pad.noteIndex,
                              kRecoverResumeShort);
    case kRecoverSkipNote: pad.scratchText = files.readTextRecord(kDataChannel); return next();
    case kRecoverSkipNext:
      return loopNext(pad.recoveryCounter, pad.recoveryLimit, kRecoverSkipNote);
    case kRecoverResumeShort: return frame.resumeAfterFailure();

    // Only while the note table is still to be made: it is made for the count,
    // and the default file's eight notes need a table made for them.
    case kRecoverTestDefault:
      return (error == kErrFileNotFound || error == kErrSubscript || error == kErrPastEnd) &&
                     !pad.notes.dimensioned()
                 ? next()
                 : jumpTo(kRecoverTestReadFault);
    // A damaged file's notes can still be rescued by hand from the backup.
    case kRecoverKeepBackup: files.keepBackup(name, Text(kBackupFileName)); return next();
    case kRecoverCountIsEight: pad.noteCount = 8; return next();
    case kRecoverIndexIsOne: pad.noteIndex = 1; return next();
    case kRecoverDefaultOpen:
      files.openTextFile(name, kDataChannel, FileMode::kOutput, kRecordLength);
      return next();
    case kRecoverDefaultCount:
      files.writeNumber(kDataChannel, pad.noteCount);
      files.endRecord(kDataChannel);
      return next();
    case kRecoverDefaultHead:
      return loopHead<Number>(pad.noteIndex, pad.recoveryLimit, 1, pad.noteCount,
                              kRecoverDefaultClose);
    case kRecoverDefaultNote:
      files.writeText(kDataChannel, Text());
      files.endRecord(kDataChannel);
      return next();
    case kRecoverDefaultNext:
      return loopNext(pad.noteIndex, pad.recoveryLimit, kRecoverDefaultNote);
    case kRecoverDefaultClose: files.closeChannel(kDataChannel); return next();
    // A failure while reading, after the open, resumes on a closed channel:
    // open the new file again, past the count when that was already taken.
    case kRecoverTestReread:
      return error == kErrFileNotFound ? jumpTo(kRecoverResumeDefault) : next();
    case kRecoverRereadOpen:
      files.openTextFile(name, kDataChannel, FileMode::kInput, kRecordLength);
      return next();
    case kRecoverTestCountRead: return pad.countRead == 1 ? next() : jumpTo(kRecoverResumeDefault);
    case kRecoverRereadCount:
      pad.scratchNumber = toNumber(files.readNumberRecord(kDataChannel));
      return next();
    case kRecoverResumeDefault: return frame.resumeAtFailure();

    // Step 1 closed the file the failed read was using: open it again at the same
    // place, so the read runs again rather than failing on a closed channel.
    case kRecoverTestReadFault:
      return pad.notesRead == 0 && frame.failurePosition() > kOpenForCount
                 ? next()
                 : jumpTo(kRecoverResumeOther);
    case kRecoverFaultReopen:
      files.openTextFile(name, kDataChannel, FileMode::kInput, kRecordLength);
      return next();
    case kRecoverFaultTestCount: return pad.countRead == 1 ? next() : jumpTo(kRecoverResumeOther);
    case kRecoverFaultSkipCount:
      pad.scratchNumber = toNumber(files.readNumberRecord(kDataChannel));
      return next();
    case kRecoverFaultSkipHead:
      return loopHead<Number>(pad.recoveryCounter, pad.recoveryLimit, 1, pad.noteIndex - 1,
                              kRecoverResumeOther);
    case kRecoverFaultSkipNote: pad.scratchText = files.readTextRecord(kDataChannel); return next();
    case kRecoverFaultSkipNext:
      return loopNext(pad.recoveryCounter, pad.recoveryLimit, kRecoverFaultSkipNote);
    case kRecoverResumeOther: return frame.resumeAtFailure();
    default: raiseError(kErrDamaged);
  }
}

}  // namespace qv
