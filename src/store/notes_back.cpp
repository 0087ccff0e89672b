#include "store/notes_back.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "disk/note_journal.h"
#include "disk/shown_name.h"
#include "files/channels.h"
#include "files/pad_form.h"
#include "program/page_words.h"
#include "store/data_file.h"
#include "store/rescue.h"
#include "values/failure.h"

namespace qv {
namespace {

// A journal's notes in the data file's own form: the count of its highest page, each
// note on its page, the others empty.
std::string asDataFile(const std::vector<JournalEntry>& entries) {
  int top = 0;
  for (const JournalEntry& entry : entries) top = std::max(top, entry.page);
  std::vector<std::string_view> pages(static_cast<std::size_t>(top));
  for (const JournalEntry& entry : entries) {
    if (entry.page >= 1) pages[static_cast<std::size_t>(entry.page - 1)] = entry.text;
  }
  return padFormOf(std::to_string(top), pages);
}

// Pages a journal's entries could not simply take, for the report at the start.
struct Clashes {
  std::vector<int> journalNewer;  // the journal's note is on the page, the file's kept
  std::vector<int> fileNewer;     // the file's note stays, the journal's kept
};

void addPage(std::vector<int>& pages, int page) {
  if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
}

// Applies one entry: 1 where the page changed, 0 where it already held the text, -1 where
// the entry is not applied and is to be kept elsewhere. A page whose note changed since
// the dead pad read it takes the newer of the two, by when the entry was stored against
// when the data file was written: the file's note wins a tie. The notes as they were go
// to a version once, before the first note is written over; where none can be made, the
// note saved since stays.
int apply(Pad& pad, const JournalEntry& entry, std::map<int, long long>& written, bool& versionKept,
          Clashes& clashes) {
  const Number page = static_cast<Number>(entry.page);
  Text& note = pad.notes.element(page);
  if (note.bytes() == entry.text) return 0;
  const long long fileWritten = written[0];
  long long& noteWritten = written.try_emplace(entry.page, fileWritten).first->second;
  if (digestOf(note.bytes()).hash != entry.from) {
    if (entry.when <= noteWritten) {
      addPage(clashes.fileNewer, entry.page);
      return -1;
    }
    if (!versionKept) {
      const KeptFile kept =
          pad.channels.keepFor(kDataFileName, FileKind::kBeforeJournal, pad.notesFileBytes());
      if (kept.where.empty()) return -1;
      pad.notices.push_back(
          "notes a pad stored and never saved were newer than notes saved since; "
          "those are kept in " +
          kept.where);
      pad.journalVersion = kept.where;
      versionKept = true;
    }
    addPage(clashes.journalNewer, entry.page);
  }
  pad.noteToChange(page).assign(entry.text);
  noteWritten = entry.when;
  return 1;
}

}  // namespace

void bringNotesBack(Pad& pad) {
  try {
    pad.journal.attach(pad.channels.sharedFiles(kDataFileName));
  } catch (const Failure&) {
    return;  // the notes are read: a file that cannot be placed has no journals to find
  }
  if (pad.fromShell) return;
  // When each page's note was written: the file's time (kept under 0) until an entry
  // puts its own there.
  std::vector<DeadJournal> found = pad.journal.findDead();
  if (found.empty()) return;
  std::map<int, long long> written{{0, pad.journal.dataFileWritten()}};
  bool versionKept = false;
  Clashes clashes;
  std::string lostKeptIn;
  for (DeadJournal& dead : found) {
    // A network file system that maps owners shows the user's own file so as well: the
    // user is told where it can be applied, never by its header's word.
    if (dead.othersOwn) {
      pad.notices.push_back(dead.where +
                            " is another user's journal of notes: it was not "
                            "applied, and is left as it is; if it is yours (a network file "
                            "system may show your files as another user's), start the pad "
                            "where the file shows as yours, on the server or on a mount that "
                            "maps its owners to you");
      pad.console.addReport(lineNaming(
          "another user's journal, left as it is; start where it shows as yours: ", dead.where));
      continue;
    }
    if (dead.otherMachine) {
      const std::string before = "a pad on " + dead.machine + " has notes not yet saved in ";
      const std::string_view after = "; its next start there saves them";
      pad.notices.push_back(before + dead.where + std::string(after));
      pad.console.addReport(lineNaming(before, dead.where, after));
      continue;
    }
    std::vector<JournalEntry> elsewhere;
    for (const JournalEntry& entry : dead.entries) {
      if (dead.foreign || entry.page < 1 || entry.page > pad.notes.upperBound()) {
        elsewhere.push_back(entry);
        continue;
      }
      int applied = -1;
      try {
        applied = apply(pad, entry, written, versionKept, clashes);
      } catch (const Failure&) {
        // past the live-text limit: kept below, not lost
      }
      if (applied < 0) {
        elsewhere.push_back(entry);
        continue;
      }
      pad.notesBack += applied;
      // Copied, so a kill of this pad loses none of them either.
      if (pad.journal.append(entry) != 0) {
        pad.journalIncomplete = true;
        elsewhere.push_back(entry);
      }
    }
    if (!elsewhere.empty()) {
      const KeptFile kept =
          pad.channels.keepFor(kDataFileName, FileKind::kJournalNotes, asDataFile(elsewhere));
      if (kept.where.empty()) {
        dead.file.reset();
        continue;  // the journal stays: nothing of it is lost
      }
      lostKeptIn = kept.where;
      pad.notices.push_back(std::string(dead.foreign ? "a journal of another data file"
                                                     : "notes a journal held that no page took") +
                            " are kept in " + kept.where);
    }
    pad.journal.removeDead(dead);
  }
  // Which pages took the newer of two texts first: the count of notes back after.
  if (!clashes.journalNewer.empty()) {
    pad.console.addReport(
        lineNaming(pageWords(clashes.journalNewer) + ": a newer note came back; the file's is in ",
                   pad.journalVersion));
  }
  if (!clashes.fileNewer.empty() && !lostKeptIn.empty()) {
    pad.console.addReport(lineNaming(
        pageWords(clashes.fileNewer) + ": the file's note is newer and stays; the other is in ",
        lostKeptIn));
  }
  if (pad.notesBack > 0) {
    pad.console.addReport(std::to_string(pad.notesBack) +
                          (pad.notesBack == 1 ? " note" : " notes") +
                          " stored by a pad that ended unsaved came back; Esc saves them");
  }
}

}  // namespace qv
