#include "store/notes_back.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "disk/note_journal.h"
#include "files/channels.h"
#include "files/pad_form.h"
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

// Applies one entry: 1 where the page changed, 0 where it already held the text, -1 where
// it was not applied. A page whose note changed since the entry's note was read keeps a
// trace: the notes as they were go to a version once, before anything is written over;
// where no version can be made, the note saved since stays and the entry is not applied.
int apply(Pad& pad, const JournalEntry& entry, bool& versionKept) {
  const Number page = static_cast<Number>(entry.page);
  Text& note = pad.notes.element(page);
  if (note.bytes() == entry.text) return 0;
  if (digestOf(note.bytes()).hash != entry.from && !versionKept) {
    const KeptFile kept =
        pad.channels.keepFor(kDataFileName, "before-journal", pad.notesFileBytes());
    if (kept.where.empty()) return -1;
    pad.notices.push_back(
        "notes a pad stored and never saved replaced notes saved since; "
        "those are kept in " +
        kept.where);
    versionKept = true;
  }
  pad.noteToChange(page).assign(entry.text);
  return 1;
}

}  // namespace

void bringNotesBack(Pad& pad) {
  try {
    pad.journal.attach(pad.channels.placeOfFile(kDataFileName), pad.channels.stateDirectory());
  } catch (const Failure&) {
    return;  // the notes are read: a file that cannot be placed has no journals to find
  }
  bool versionKept = false;
  for (const DeadJournal& dead : pad.journal.findDead()) {
    if (dead.othersOwn) {
      pad.notices.push_back(dead.where +
                            " is another user's journal of notes: it was not "
                            "applied, and is left as it is");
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
        applied = apply(pad, entry, versionKept);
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
        elsewhere.push_back(entry);
      }
    }
    if (!elsewhere.empty()) {
      const KeptFile kept = pad.channels.keepFor(kDataFileName, "journal", asDataFile(elsewhere));
      if (kept.where.empty()) continue;  // the journal stays: nothing of it is lost
      pad.notices.push_back(std::string(dead.foreign ? "a journal of another data file"
                                                     : "notes a journal held that no page took") +
                            " are kept in " + kept.where);
    }
    pad.journal.removeDead(dead);
  }
  if (pad.notesBack > 0) {
    pad.console.addReport(std::to_string(pad.notesBack) +
                          (pad.notesBack == 1 ? " note" : " notes") +
                          " stored by a pad that ended unsaved came back; Esc saves them");
  }
}

}  // namespace qv
