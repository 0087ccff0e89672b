// The note store's steps: reading the count, reading the notes, saving.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "disk/note_journal.h"
#include "files/channels.h"
#include "files/file_number.h"
#include "files/quotes.h"
#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"
#include "store/conflict_copies.h"
#include "store/data_file.h"
#include "store/disk_notes.h"
#include "store/notes_back.h"
#include "store/rescue.h"
#include "store/save_checks.h"
#include "store/save_merge.h"
#include "store/start_notices.h"
#include "values/failure.h"

namespace qv {
namespace {

// The count the save writes, and the note at `index`, from the note's own bytes: a copy
// would be one live text more than a full count of notes leaves room for.
Number savedCount(const Pad& pad) {
  return saveOf(pad).merged.active ? saveOf(pad).merged.count : pad.noteCount;
}
void writeNoteAt(Pad& pad, Number index) {
  const std::string_view note =
      saveOf(pad).merged.active
          ? std::string_view(
                saveOf(pad).merged.notes[static_cast<std::size_t>(*roundToIndex(index))])
          : pad.notes.element(index).bytes();
  if (note.find('"') == std::string_view::npos) {
    pad.channels.writeText(kDataChannel, note);
  } else {
    pad.channels.writeText(kDataChannel, withoutQuotes(note));
  }
  pad.channels.endRecord(kDataChannel);
}
// Everything the save's steps write, made again for a save in place, which holds none
// of it: the same count, the same notes, by the same loop.
void writeAllAgain(Pad& pad) {
  pad.channels.writeNumber(kDataChannel, savedCount(pad));
  pad.channels.endRecord(kDataChannel);
  const Number limit = noteTop(savedCount(pad));
  for (Number index = 1; index <= limit; index = index + 1) writeNoteAt(pad, index);
}

// Where the save can differ from a file the look found as read in the pad's own form,
// from the notes' lengths alone: from the record of the first note changed to the end
// of the last one's, or to the end where the length changes. A quote is written as an
// apostrophe, so a note's record is as long as the note. None where that is not known.
std::optional<DifferingRange> differingRange(Pad& pad) {
  const NotesAsRead& base = saveOf(pad).base;
  if (saveOf(pad).diskState != DiskState::kAsRead || saveOf(pad).merged.active ||
      !base.padWritten || savedCount(pad) != base.count || pad.notes.upperBound() != base.top) {
    return std::nullopt;
  }
  constexpr off_t kFraming = 4;  // the quotes and the record's end
  const auto head = static_cast<off_t>(formatFileNumber(base.count).size() + 2);
  off_t oldEnd = head;
  off_t newEnd = head;
  off_t from = -1;
  off_t lastEnd = -1;
  for (int i = 1; i <= base.top; ++i) {
    const std::string_view note = pad.notes.element(static_cast<Number>(i)).bytes();
    const NoteDigest* was = base.keptBeforeChange(i);
    const auto oldLength = static_cast<off_t>(was != nullptr ? was->length : note.size());
    // A note changed and changed back is as it was.
    if (was != nullptr && digestOf(note) != *was) {
      if (from < 0) from = oldEnd;
      lastEnd = oldEnd + oldLength + kFraming;
    }
    oldEnd += oldLength + kFraming;
    newEnd += static_cast<off_t>(note.size()) + kFraming;
  }
  if (from < 0) return DifferingRange{0, 0, oldEnd, newEnd};
  return DifferingRange{from, newEnd == oldEnd ? lastEnd : std::max(oldEnd, newEnd), oldEnd,
                        newEnd};
}

// What the channels found on the way (a file changed after a save cut short), on row 25.
void showFileReports(Pad& pad) {
  for (const std::string& line : pad.channels.takeReports()) pad.console.addReport(line);
}

}  // namespace

// Reading the count

Step openForCount(Pad& pad) {
  openDataFile(pad.channels, FileMode::kInput);
  return next();
}
Step readCount(Pad& pad) {
  pad.noteCount = toNumber(pad.channels.readNumberRecord(kDataChannel));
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
  return loopHead<Number>(pad.noteIndex, pad.readLimit, 1, noteTop(pad.noteCount), kKeepBase);
}
// The notes that follow are read on in the same step: the loop's own steps around each
// cost more than the note. Where one fails, the index stands at it, as the loop would
// have left it.
Step readNote(Pad& pad) {
  for (;;) {
    Text note = pad.channels.readTextRecord(kDataChannel);
    pad.notes.element(pad.noteIndex) = std::move(note);
    if (pad.noteIndex + 1 > pad.readLimit) return next();
    pad.noteIndex = pad.noteIndex + 1;
  }
}
Step readNotesNext(Pad& pad) {
  return loopNext(pad.noteIndex, pad.readLimit, kReadNote);
}
// What the save will check the disk against and merge from. Only a file the pad did not
// write can hold text its notes lack; the look for it reads on from the last note.
Step keepBase(Pad& pad) {
  NotesAsRead base;
  base.count = pad.noteCount;
  const int top = pad.notes.upperBound();
  base.top = top;
  PadForm form;
  base.print = pad.channels.fingerprint(kDataChannel, &form);
  base.padWritten = isPadWritten(form, base.count, top);
  if (!base.padWritten) {
    base.dropsText = pad.channels.textPastData(kDataChannel) || anyQuote(pad.notes);
  }
  saveOf(pad).base = std::move(base);
  return next();
}
// The lock taken with the first open is held until here, so no save of another pad
// comes between reading a damaged file and repairing it, and two pads starting at once
// never both bring back the notes of a pad that is gone; a run from the shell keeps it.
Step closeAfterRead(Pad& pad) {
  pad.channels.closeAll();
  showFileReports(pad);
  noticeRescues(pad);
  bringNotesBack(pad);
  mergeConflictCopies(pad);
  if (!pad.fromShell) {
    noticeAtStart(pad);
    pad.channels.unlock();
  }
  return next();
}

// Save and end

// The Esc is done with. A hang-up is often followed by a kill within seconds: the notes
// go to a file of their own first, then the save is tried.
Step saveBegin(Pad& pad) {
  pad.saveState = SaveState::kSaving;
  pad.keyText = {};
  saveOf(pad).merged = MergedNotes();
  pad.mergeTaken.clear();
  saveOf(pad).versionReport.clear();
  pad.saveWrote = false;
  rescueIfHangingUp(pad);
  return next();
}
// Every pad checks and replaces the file under the same lock, so no two saves interleave.
Step saveLock(Pad& pad) {
  pad.channels.lockFile(kDataFileName);
  return next();
}
Step saveCheckLock(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveOpen(Pad& pad) {
  openDataFile(pad.channels, FileMode::kOutput);
  pad.saveWrote = true;
  pad.channels.writeAgainWith(
      kDataChannel, [&pad] { writeAllAgain(pad); }, differingRange(pad));
  return next();
}
Step saveCheckOpen(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveCount(Pad& pad) {
  pad.channels.writeNumber(kDataChannel, savedCount(pad));
  pad.channels.endRecord(kDataChannel);
  return next();
}
Step saveCheckCount(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveHead(Pad& pad) {
  return loopHead<Number>(pad.noteIndex, pad.saveLimit, 1, noteTop(savedCount(pad)), kSaveClose);
}
Step saveNote(Pad& pad) {
  writeNoteAt(pad, pad.noteIndex);
  return next();
}
Step saveCheckNote(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveNext(Pad& pad) {
  return loopNext(pad.noteIndex, pad.saveLimit, kSaveNote);
}
// What the save had read, and the copies it holds whole, are settled while no other save
// can come between.
Step saveClose(Pad& pad) {
  pad.channels.closeAll();
  keepReadRecord(pad);
  removeMergedCopies(pad);
  pad.channels.unlock();
  return next();
}
Step saveCheckClose(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
// Standard error says where each version of the file this run kept went; what a failed
// save said is no longer so, and a terminal without an alternate screen keeps the last
// page in sight.
Step saveEnd(Pad& pad) {
  pad.keepHistory(pad.mergeTaken);
  pad.mergeTaken.clear();
  dropRescue(pad);
  pad.notesBack = 0;  // saved: nothing comes back a second time
  if (const int error = pad.journal.remove(); error != 0) {
    pad.notices.push_back("the notes are saved, but the journal of notes " + pad.journal.where() +
                          " could not be removed (" + std::strerror(error) +
                          "); delete it, or the next start brings its notes back again");
  }
  pad.console.unpinReport();
  for (const KeptVersion& kept : saveOf(pad).versions) {
    if (!kept.where.empty()) pad.notices.push_back(kept.notice);
  }
  pad.frame.endProgram(0);
}
// A version kept on the way is named on row 25 once the page is drawn again.
Step saveFailed(Pad& pad) {
  pad.channels.unlock();
  pad.saveState = SaveState::kNotSaving;
  saveOf(pad).merged = MergedNotes();
  if (!saveOf(pad).versionReport.empty()) pad.console.addReport(saveOf(pad).versionReport);
  showFileReports(pad);
  return next();
}
Step saveBackToKeys(Pad&) {
  return jumpTo(kPoll);
}

}  // namespace qv
