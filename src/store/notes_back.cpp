#include "store/notes_back.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "disk/note_history.h"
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
          Clashes& clashes, std::vector<HistoryEntry>& replaced) {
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
      const KeptFile kept = keepFile(pad.channels.filesOf(kDataFileName), FileKind::kBeforeJournal,
                                     pad.notesFileBytes());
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
  // The text it replaces rides in the copy of the entry where it is the one the dead
  // pad's key replaced; else (a note saved since, a journal of the first form) it goes
  // to the history here.
  if (note.bytes() != entry.was && !note.empty()) {
    HistoryEntry other;
    other.page = entry.page;
    other.text = std::string(note.bytes());
    other.by = TakenBy::kCameBack;
    // Applied again after a kill, the same text off the same page is entered once.
    other.source = sourceOf("came back\n" + other.text);
    other.at = static_cast<std::uint64_t>(entry.page);
    replaced.push_back(std::move(other));
  }
  pad.pageNews[entry.page] =
      "page " + std::to_string(entry.page) + ": a note a pad left unsaved came back" +
      (note.empty() ? std::string() : " \xFA Ctrl+Z shows the text it replaced");
  pad.noteToChange(page).assign(entry.text);
  noteWritten = entry.when;
  return 1;
}

// Pages whose newest history entry is the other side of a merge that kept this pad's
// text, made after the file was last written: no save has been seen over it, so the
// page says so when it is first shown.
void findMergeNews(Pad& pad, const std::shared_ptr<OwnFiles>& home) {
  // Found from the listing the journals were looked for in: a start without a history
  // costs no call for it.
  if (home->statePath().empty() || !home->listedInState(FileKind::kHistory)) return;
  const long long fileWritten = pad.journal.dataFileWritten();
  std::map<int, HistoryEntry> newest;
  for (HistoryEntry& entry : NoteHistory(home).read()) {
    auto [at, added] = newest.try_emplace(entry.page, entry);
    if (!added && entry.when >= at->second.when) at->second = std::move(entry);
  }
  for (const auto& [page, entry] : newest) {
    if (entry.by != TakenBy::kConflict || entry.when <= fileWritten || page < 1 ||
        page > pad.notes.upperBound()) {
      continue;
    }
    pad.pageNews[page] = "page " + std::to_string(page) +
                         ": a merge kept this text over another pad's \xFA Ctrl+Z shows theirs";
  }
}

// The texts a gone pad's keys took off pages go to the history before its journal goes,
// whatever becomes of its notes: a note the file holds already (its save went through,
// then a kill came before its history did) copies nothing into this pad's journal.
// Each keeps its journal's name and place, so one entered already is not entered again.
// False where they are in no history.
bool keepTextsOf(Pad& pad, const std::shared_ptr<OwnFiles>& home, const DeadJournal& dead) {
  if (dead.foreign || home->statePath().empty()) return false;
  std::vector<HistoryEntry> taken;
  for (const JournalEntry& entry : dead.entries) {
    if (entry.was.empty()) continue;
    HistoryEntry text;
    text.page = entry.page;
    text.text = entry.was;
    text.when = entry.when;
    text.by = entry.text.empty() ? TakenBy::kErased : TakenBy::kReplaced;
    text.source = sourceOf(dead.name);
    text.at = entry.at;
    taken.push_back(std::move(text));
  }
  return pad.keepHistory(taken);
}

}  // namespace

void bringNotesBack(Pad& pad) {
  std::shared_ptr<OwnFiles> home;
  try {
    home = pad.channels.sharedFiles(kDataFileName);
    pad.journal.attach(home);
  } catch (const Failure&) {
    return;  // the notes are read: a file that cannot be placed has no journals to find
  }
  if (pad.fromShell) return;
  // When each page's note was written: the file's time (kept under 0) until an entry
  // puts its own there.
  std::vector<DeadJournal> found = pad.journal.findDead();
  findMergeNews(pad, home);
  if (found.empty()) return;
  std::map<int, long long> written{{0, pad.journal.dataFileWritten()}};
  std::vector<HistoryEntry> replaced;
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
    const bool textsKept = keepTextsOf(pad, home, dead);
    std::vector<JournalEntry> elsewhere;
    for (const JournalEntry& entry : dead.entries) {
      if (dead.foreign || entry.page < 1 || entry.page > pad.notes.upperBound()) {
        elsewhere.push_back(entry);
        continue;
      }
      int applied = -1;
      try {
        applied = apply(pad, entry, written, versionKept, clashes, replaced);
      } catch (const Failure&) {
        // past the live-text limit: kept below, not lost
      }
      if (applied < 0) {
        elsewhere.push_back(entry);
        continue;
      }
      pad.notesBack += applied;
      // Copied, so a kill of this pad loses none of them either; the text it replaced
      // rides along only where the history does not have it.
      JournalEntry copy = entry;
      if (textsKept) copy.was.clear();
      if (pad.journal.append(copy) != 0) {
        pad.journalIncomplete = true;
        elsewhere.push_back(entry);
      }
    }
    if (!elsewhere.empty()) {
      const KeptFile kept = keepFile(pad.channels.filesOf(kDataFileName), FileKind::kJournalNotes,
                                     asDataFile(elsewhere));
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
  // Before the journals that brought them go, as every text taken off a page; where the
  // history cannot take them, the version kept before the first was written over has them.
  if (!replaced.empty() && !home->statePath().empty()) pad.keepHistory(replaced);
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
