/*
 * Carries a note's change to the places that must know of it, and settles unsaved notes when the
 * run ends. replaceNote has the text as read kept, changes the note and appends the old and new
 * texts to the journal. keepHistory copies the journal's taken texts to the history, and
 * endJournal calls it with the unsaved notes added before it removes the journal. A journal or
 * history that fails leads to a report or a notice, while the notes in memory stay as they are.
 */
#include "program/pad.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "disk/note_history.h"
#include "disk/note_journal.h"
#include "files/channels.h"
#include "files/file_number.h"
#include "files/pad_form.h"
#include "program/data_names.h"
#include "program/page_words.h"

namespace qv {

// The length is compared along with the hash, so notes of different lengths never count as equal
// even where their hashes do.
NoteDigest digestOf(std::string_view note) {
  ContentHash hash;
  hash.add(note);
  return NoteDigest{hash.value(), note.size()};
}

Text& Pad::noteToChange(Number page) {
  Text& note = notes.element(page);
  // Kept before the reference is handed out, since the caller may overwrite the note at once.
  keepAsRead(*this, *roundToIndex(page), note.bytes());
  return note;
}

void Pad::replaceNote(Number page, std::string_view bytes) {
  Text& note = notes.element(page);
  if (note.bytes() == bytes) return;
  const int index = *roundToIndex(page);
  const NoteDigest was = digestOf(note.bytes());
  keepAsRead(*this, index, note.bytes());
  // Built before the assignment, because `note` holds the old text only until then.
  JournalEntry stored{index, was.hash, std::string(bytes), 0, std::string(note.bytes())};
  note.assign(bytes);
  // Appended after the assignment: a text the table refuses raises there and never reaches the
  // journal. If the append fails, the note stays changed in memory.
  const int error = journal.append(stored);
  if (error != 0) {
    journalIncomplete = true;
    console.addReport("page " + std::to_string(index) + " is not safe from a crash until Esc (" +
                      std::strerror(error) + ")");
  }
}

std::string Pad::notesFileBytes() {
  std::vector<std::string_view> pages;
  const int top = notes.upperBound();
  // A negative bound would become a huge size in the cast. The views collected below point into
  // the notes, which must not change until padFormOf returns.
  pages.reserve(static_cast<std::size_t>(std::max(top, 0)));
  for (int i = 1; i <= top; ++i) pages.push_back(notes.element(static_cast<Number>(i)).bytes());
  return padFormOf(formatFileNumber(noteCount), pages);
}

bool Pad::keepHistory(const std::vector<HistoryEntry>& more) noexcept {
  // Building the list or a notice can run out of memory, and an exception leaving a noexcept
  // function would end the program.
  try {
    std::vector<HistoryEntry> entries = journal.takenTexts();
    entries.insert(entries.end(), more.begin(), more.end());
    // Nothing to keep counts as kept, so the result is true here.
    if (entries.empty()) return true;
    const std::shared_ptr<OwnFiles> home = channels.sharedFiles(kDataFileName);
    // Without a state directory (no home to put it in) there is no history to keep.
    if (home->statePath().empty()) return false;
    const int error = NoteHistory(home).append(entries);
    if (error == EPERM) {
      notices.push_back("the history of texts taken off pages is not yours alone: it was not used");
    } else if (error == EPROTO) {
      notices.push_back(
          "the history of texts taken off pages is of another version's form: it was left as it "
          "is");
    } else if (error != 0) {
      notices.push_back(
          std::string("the texts taken off pages could not be kept in the history (") +
          std::strerror(error) + ")");
    }
    return error == 0;
  } catch (...) {
    // Without memory or a place for the file, the notes themselves are what count.
    return false;
  }
}

void Pad::endJournal() {
  if (!journal.exists()) return;
  // The run ends with notes stored and not saved (Ctrl+\): say which, so it is no surprise,
  // and keep them in the history.
  const std::vector<int> unsaved = changedSinceRead(*this);
  std::vector<HistoryEntry> dropped;
  for (const int index : unsaved) {
    const std::string_view note = notes.element(static_cast<Number>(index)).bytes();
    // An emptied page has no text to keep but still counts as unsaved: with page 3 rewritten and
    // page 5 emptied, the notice names both and only page 3's text is added here.
    if (!note.empty()) {
      HistoryEntry left;
      left.page = index;
      left.text = std::string(note);
      left.by = TakenBy::kDropped;
      dropped.push_back(std::move(left));
    }
  }
  // Must come before the journal is removed below, since keepHistory takes this run's texts from
  // it.
  const bool inHistory = keepHistory(dropped);
  if (!unsaved.empty()) {
    notices.push_back(std::to_string(unsaved.size()) +
                      (unsaved.size() == 1 ? " note stored on " : " notes stored on ") +
                      pageWords(unsaved) + (unsaved.size() == 1 ? " was" : " were") +
                      " left unsaved: " + kDataFileName + " keeps the notes it had" +
                      (inHistory ? "; Ctrl+Z on those pages brings them back" : ""));
  }
  // Some of those pages may have come from a conflict copy, which stays for the next start.
  for (const MergedCopy& copy : copies) {
    notices.push_back("the conflict copy " + copy.name +
                      " was merged but not saved: it is left as it is, and the next start "
                      "merges it again");
  }
  // The kept file is written before the removal, and a failure to write it returns early, so these
  // notes are not dropped from both places.
  if (notesBack > 0) {
    const KeptFile kept =
        keepFile(channels.filesOf(kDataFileName), FileKind::kRecovered, notesFileBytes());
    if (kept.where.empty()) return;  // the journal stays for the next start
    notices.push_back("the notes that came back were not saved; they are kept in " + kept.where);
  }
  if (const int error = journal.remove(); error != 0) {
    notices.push_back("the journal of notes " + journal.where() + " could not be removed (" +
                      std::strerror(error) + "); the next start brings back the notes it holds");
  }
}

void Pad::reset() {
  noteCount = currentPage = noteIndex = countRead = 0;
  notesRead = false;
  saveState = SaveState::kNotSaving;
  readLimit = saveLimit = separatorCounter = separatorLimit = 0;
  appendCounter = appendLimit = defaultLimit = 0;
  skipCounter = skipLimit = skipTarget = scratchNumber = 0;
  notes.reset();
  separatorLine = {};
  keyText = {};
  typedRest = {};
  // 0 is a possible offset, the end of an empty file, so -1 stands for no end met yet.
  dataEnd = -1;
  dataEndsAtMark = false;
  dataEndsInQuote = false;
  dataLineFeedEnds = false;
  clearSaveMerge(*this);
  notices.clear();
  versionNotices.clear();
  typeFailed = false;
  firstStart = false;
  notesBack = 0;
  journalVersion.clear();
  rescueJournal.clear();
  journalIncomplete = false;
  copies.clear();
  saveWrote = false;
  pageNews.clear();
}

}  // namespace qv
