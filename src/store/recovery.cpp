// recoverNoteFile, the pad's trap routine: completes a short data file, puts
// the default file in place of a missing or unusable one, reports a failed
// save, and otherwise runs the failed statement again.
#include <string>
#include <string_view>

#include "console/console.h"
#include "disk/shown_name.h"
#include "files/channels.h"
#include "files/item_reader.h"
#include "frame/frame.h"
#include "program/failure_report.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"
#include "store/data_file.h"
#include "values/failure.h"

namespace qv {
namespace {
void writeEmptyNote(Channels& files) {
  files.writeText(kDataChannel, Text());
  files.endRecord(kDataChannel);
}

// The default file stands where a file was that gave no notes: the first page says so,
// and standard error where its bytes went. An empty one had none to keep (the reading
// met the end at the first byte).
void tellReplaced(Pad& pad) {
  const bool empty =
      pad.frame.errorNumber() == kErrPastEnd && pad.dataEnd == 0 && !pad.dataEndsAtMark;
  const std::string data = kDataFileName;
  const std::string backup =
      pad.channels.backupWhere().empty() ? kBackupFileName : pad.channels.backupWhere();
  if (empty) {
    pad.console.addReport(data + " was empty: it is now 8 empty notes");
    pad.notices.push_back(data + " was empty; it now holds eight empty notes");
  } else {
    // The name where the old bytes went must show whole; standard error says the rest.
    std::string line = data + " could not be read as notes; now 8 empty notes, old in " + backup;
    if (line.size() > kReportColumns) line = lineNaming("now 8 empty notes, old in ", backup);
    pad.console.addReport(line);
    pad.notices.push_back(data + " could not be read as notes (it has no usable note count); " +
                          "it now holds eight empty notes, and its bytes are kept in " + backup);
  }
}
}  // namespace

// recoverNoteFile

// Taken before the close: only the open channel's reader knows where the data ended.
Step recoverDataEnd(Pad& pad) {
  const DataEnd end = pad.channels.dataEnd(kDataChannel);
  pad.dataEnd = end.at;
  pad.dataEndsAtMark = end.atMark;
  pad.dataEndsInQuote = end.inQuote;
  pad.dataLineFeedEnds = end.lineFeedEnds;
  return next();
}
Step recoverClose(Pad& pad) {
  pad.channels.closeAll();
  return next();
}
// A file that is no data file at all is given up on at once outside a save: trying
// again cannot change it, and a repair would write over it. A break or terminate request
// that cut a file call short (the wait for another pad's lock) ends the run before
// anything is repaired.
Step recoverTestRepeat(Pad& pad) {
  if (!pad.notesRead) pad.console.actOnWaitingRequests();
  const bool refused = !pad.channels.refusal().empty() && pad.saveState != SaveState::kSaving;
  return refused || pad.frame.failureRepeats() >= kMaxRepeats ? next() : jumpTo(kRecoverTestSave);
}
Step recoverGiveUp(Pad& pad) {
  pad.frame.setErrorTrap(kNoTrap);
  return next();
}

// A failed save keeps the old file; the user sees why and may try again.
Step recoverTestSave(Pad& pad) {
  return pad.saveState == SaveState::kSaving ? next() : jumpTo(kRecoverTestTyping);
}
Step recoverTestHangUp(Pad& pad) {
  return pad.console.terminateWaiting() ? next() : jumpTo(kRecoverReport);
}
Step recoverHangUpGiveUp(Pad& pad) {
  pad.frame.setErrorTrap(kNoTrap);
  return next();
}
// A refused file says what it is; otherwise the pad's words for the failure.
Step recoverReport(Pad& pad) {
  const int error = pad.channels.failureBehind().error;
  const auto reasons = briefReasons(pad.frame.errorNumber(), error, pad.channels.refusalBriefs());
  pad.console.pinReport(saveFailedLine(pad.frame.reportText(), reasons));
  return next();
}
Step recoverSaveFailed(Pad& pad) {
  pad.saveState = SaveState::kFailed;
  return next();
}
Step recoverResumeSave(Pad& pad) {
  return pad.frame.resumeAfterFailure();
}

// A limit met while a note is typed or stored costs that note, never the session: the
// entry ends, the report shows on the page drawn again, and Esc still saves.
Step recoverTestTyping(Pad& pad) {
  const int at = pad.frame.failurePosition();
  const std::uint16_t error = pad.frame.errorNumber();
  const bool typing = at == kTypeEntry || at == kTypeStore;
  const bool limit =
      error == kErrOutOfMemory || error == kErrTooManyTexts || error == kErrTextTooLong;
  return typing && limit ? next() : jumpTo(kRecoverTestShort);
}
Step recoverTypingReport(Pad& pad) {
  pad.console.addReport(pad.frame.reportText());
  return next();
}
// What was typed is dropped with the note.
Step recoverTypingFailed(Pad& pad) {
  pad.typeFailed = true;
  pad.keyText = {};
  pad.typedRest = {};
  return next();
}
Step recoverResumeTyping(Pad& pad) {
  return pad.frame.resumeAfterFailure();
}

Step recoverTestShort(Pad& pad) {
  return pad.frame.errorNumber() == kErrPastEnd && pad.countRead == 1 ? next()
                                                                      : jumpTo(kRecoverTestDefault);
}
// The completion writes where the data ended; a mark there and whatever follows it are
// dropped from the file, so the file is kept first in a version of its own, where text
// follows the mark. Standard error names it at the end, row 25 at once.
Step recoverTestMark(Pad& pad) {
  return pad.dataEnd >= 0 && pad.dataEndsAtMark ? next() : jumpTo(kRecoverAppendOpen);
}
Step recoverKeepMarked(Pad& pad) {
  const std::string bytes = pad.channels.fileBytes(kDataFileName);
  const auto after = static_cast<std::size_t>(pad.dataEnd) + 1;
  if (after > bytes.size() || !holdsText(std::string_view(bytes).substr(after))) return next();
  const KeptFile kept = keepVersion(pad.channels, kDroppedVersion, bytes);
  pad.notices.push_back("text after the end-of-file mark in " + std::string(kDataFileName) +
                        " is not among its notes; the file as it was is in " + kept.where);
  pad.console.addReport(lineNaming("the text after the end-of-file mark is in ", kept.where));
  return next();
}
Step recoverAppendOpen(Pad& pad) {
  openDataFile(pad.channels, FileMode::kAppend, kDataChannel, pad.dataEnd);
  return next();
}
// Appended notes must start a record of their own, or the last one swallows them; a
// quoted note the end of the file ended is closed first, or the quote that opens the
// next one closes it.
Step recoverTestLineEnd(Pad& pad) {
  return !pad.dataEndsInQuote && pad.channels.atRecordStart(kDataChannel, pad.dataLineFeedEnds)
             ? jumpTo(kRecoverAppendHead)
             : next();
}
Step recoverLineEnd(Pad& pad) {
  if (pad.dataEndsInQuote) pad.channels.closeQuote(kDataChannel);
  pad.channels.endRecord(kDataChannel);
  return next();
}
Step recoverAppendHead(Pad& pad) {
  return loopHead(pad.appendCounter, pad.appendLimit, pad.noteIndex, noteTop(pad.noteCount),
                  kRecoverAppendClose);
}
Step recoverAppendNote(Pad& pad) {
  writeEmptyNote(pad.channels);
  return next();
}
Step recoverAppendNext(Pad& pad) {
  return loopNext(pad.appendCounter, pad.appendLimit, kRecoverAppendNote);
}
Step recoverAppendClose(Pad& pad) {
  pad.channels.closeAll();
  return next();
}
// Past the note whose read failed: the resumption goes on after it.
Step recoverShortTarget(Pad& pad) {
  pad.skipTarget = pad.noteIndex;
  return next();
}
Step recoverShortReopen(Pad&) {
  return callRoutine(kReopenOpen);
}
Step recoverResumeShort(Pad& pad) {
  return pad.frame.resumeAfterFailure();
}

// Only while the note table is still to be made: it is made for the count,
// and the default file's eight notes need a table made for them.
Step recoverTestDefault(Pad& pad) {
  const std::uint16_t error = pad.frame.errorNumber();
  return (error == kErrFileNotFound || error == kErrSubscript || error == kErrPastEnd) &&
                 !pad.notes.dimensioned()
             ? next()
             : jumpTo(kRecoverTestReadFault);
}
// A damaged file's notes can still be rescued by hand from the backup.
Step recoverKeepBackup(Pad& pad) {
  pad.channels.keepBackup(kDataFileName, kBackupFileName);
  return next();
}
Step recoverCountIsEight(Pad& pad) {
  pad.noteCount = 8;
  return next();
}
Step recoverIndexIsOne(Pad& pad) {
  pad.noteIndex = 1;
  return next();
}
Step recoverDefaultOpen(Pad& pad) {
  openDataFile(pad.channels, FileMode::kOutput);
  return next();
}
Step recoverDefaultCount(Pad& pad) {
  pad.channels.writeNumber(kDataChannel, pad.noteCount);
  pad.channels.endRecord(kDataChannel);
  return next();
}
Step recoverDefaultHead(Pad& pad) {
  return loopHead<Number>(pad.noteIndex, pad.defaultLimit, 1, pad.noteCount, kRecoverDefaultClose);
}
Step recoverDefaultNote(Pad& pad) {
  writeEmptyNote(pad.channels);
  return next();
}
Step recoverDefaultNext(Pad& pad) {
  return loopNext(pad.noteIndex, pad.defaultLimit, kRecoverDefaultNote);
}
Step recoverDefaultClose(Pad& pad) {
  pad.channels.closeChannel(kDataChannel);
  if (pad.frame.errorNumber() != kErrFileNotFound)
    tellReplaced(pad);
  else
    pad.firstStart = true;
  return next();
}
// A failure while reading, after the open, resumes on a closed channel:
// open the new file again, past the count when that was already taken.
Step recoverTestReread(Pad& pad) {
  return pad.frame.errorNumber() == kErrFileNotFound ? jumpTo(kRecoverResumeDefault) : next();
}
Step recoverRereadTarget(Pad& pad) {
  pad.skipTarget = 0;
  return next();
}
Step recoverRereadReopen(Pad&) {
  return callRoutine(kReopenOpen);
}
Step recoverResumeDefault(Pad& pad) {
  return pad.frame.resumeAtFailure();
}

// The routine began by closing the file the failed read was using: open it again
// at the same place, so the read runs again rather than failing on a closed channel.
Step recoverTestReadFault(Pad& pad) {
  return !pad.notesRead && pad.frame.failurePosition() > kOpenForCount
             ? next()
             : jumpTo(kRecoverResumeOther);
}
Step recoverFaultTarget(Pad& pad) {
  pad.skipTarget = pad.noteIndex - 1;
  return next();
}
Step recoverFaultReopen(Pad&) {
  return callRoutine(kReopenOpen);
}
Step recoverResumeOther(Pad& pad) {
  return pad.frame.resumeAtFailure();
}

// reopenDataFile: called, not jumped to, so that each caller keeps its own
// resumption. A failure in here is fatal like any in the trap routine.

Step reopenOpen(Pad& pad) {
  openDataFile(pad.channels, FileMode::kInput);
  return next();
}
Step reopenTestCount(Pad& pad) {
  return pad.countRead == 1 ? next() : jumpTo(kReopenReturn);
}
Step reopenSkipCount(Pad& pad) {
  pad.scratchNumber = toNumber(pad.channels.readNumberRecord(kDataChannel));
  return next();
}
Step reopenSkipHead(Pad& pad) {
  return loopHead<Number>(pad.skipCounter, pad.skipLimit, 1, pad.skipTarget, kReopenReturn);
}
// The notes read past are in the table already: kept as a text, the last of them would
// count twice, and a full table would have no room to read again.
Step reopenSkipNote(Pad& pad) {
  pad.channels.readTextBytes(kDataChannel);
  return next();
}
Step reopenSkipNext(Pad& pad) {
  return loopNext(pad.skipCounter, pad.skipLimit, kReopenSkipNote);
}
Step reopenReturn(Pad&) {
  return returnFromRoutine();
}

}  // namespace qv
