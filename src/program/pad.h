// The pad's state, global for the run, and the services its statements use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/key.h"
#include "console/line_entry.h"
#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "disk/note_history.h"
#include "files/end_notices.h"
#include "values/inline_text.h"
#include "values/number.h"
#include "values/text.h"
#include "values/text_array.h"

namespace qv {

class Frame;
class Console;
class LineEntry;
class Channels;
class NoteJournal;

// Where the save stands; the repair routine marks it failed, the save's own
// checks then give up and go back to the keys.
enum class SaveState { kNotSaving, kSaving, kFailed };

// A data file's notes as plain bytes, so that keeping them costs no live texts.
struct NotesOnDisk {
  bool usable = true;  // it has a count that gives a note table
  Number count = 0;
  std::vector<std::string> notes;  // 1 to the top of the count's table; 0 is unused
  int held = 0;                    // the notes the file held before it ended
  Fingerprint print;
  // It holds text a file of just these notes would lack: notes past the count, text
  // after an end-of-file mark, a double quote in a note (saved as an apostrophe); for a
  // file without a usable count, anything but blanks and line ends.
  bool dropsText = false;
};

// A note as the file held it, told by a hash of its bytes and their length: enough to
// see whether it changed since, for a fraction of the memory its bytes would take.
struct NoteDigest {
  std::uint64_t hash = 0;
  std::size_t length = 0;  // where the note's record ends, without a read of the file
  friend bool operator==(const NoteDigest&, const NoteDigest&) = default;
};
NoteDigest digestOf(std::string_view note);

// The data file as this pad last read it (at start, or in a merge): what a save checks
// the disk against and merges from. A note keeps a digest of itself as read only once
// it is about to change; until then the note itself is what was read.
struct NotesAsRead {
  Number count = 0;
  int top = 0;  // notes 1 to top were read
  std::map<int, NoteDigest> changed;
  Fingerprint print;
  bool dropsText = false;  // as for NotesOnDisk
  // The file held the count and notes 1 to top in the pad's own form, nothing else: where
  // each note's record lies follows from the notes' lengths.
  bool padWritten = false;

  // The digest of note `index` as read, or null while the note is still as read.
  const NoteDigest* keptBeforeChange(int index) const;
  // Note `index`, whose digest is `now`, is about to change.
  void keepBeforeChange(int index, const NoteDigest& now);
};

// What the save writes after a merge: the count and every note as plain bytes, so the
// merge never needs a live text, however many notes the other file brought.
struct MergedNotes {
  bool active = false;  // else the save writes the note table
  // The file on disk lacks nothing this pad changed, be it the file as read or another
  // one a merge found: it is left as it is, whatever its form. Set by the one rule of
  // store/merge.cpp for both.
  bool nothingNew = false;
  // Both sides together are more non-empty notes than a pad may hold: a file no pad
  // could read again, so this pad's notes are saved and the other's file kept whole.
  bool tooMany = false;
  Number count = 0;
  std::vector<std::string> notes;  // 1 to the top of the count's table; 0 is unused
};

// A version of the data file a save owes a file of its own before it writes: why, its
// bytes, told by their size and hash, and what happened; once kept, where it is and the
// line standard error gets when the save went through.
struct KeptVersion {
  FileKind why = FileKind::kConflict;  // or kDropped
  Fingerprint print;
  std::string words;
  // The file as the merge found it, held until kept: the disk may have moved on by a
  // save tried again. Empty with `bytesHeld` unset: the file as the look found it, read
  // when kept.
  std::string bytes;
  bool bytesHeld = false;
  std::string where;  // empty until kept
  std::string notice;
  std::string report;  // the shorter line for row 25, and for a run that ends unsaved
};

struct Pad {
  Pad(Frame& f, Console& c, LineEntry& e, Channels& ch, NoteJournal& j, EndNotices& n)
      : frame(f),
        console(c),
        entry(e),
        channels(ch),
        journal(j),
        notices(n, EndNotices::kPad),
        versionNotices(n, EndNotices::kVersions) {}

  Frame& frame;
  Console& console;
  LineEntry& entry;
  Channels& channels;
  NoteJournal& journal;  // the notes stored since the last save, safe from a kill
  // For standard error once the terminal is handed back: what the pad's steps found, and
  // where the versions a save kept are, should that save not go through.
  EndNotices::Into notices;
  EndNotices::Into versionNotices;

  Number noteCount = 0;
  Number currentPage = 0;
  Number noteIndex = 0;
  Number countRead = 0;
  bool notesRead = false;
  SaveState saveState = SaveState::kNotSaving;
  TextArray notes;
  // The pad's own texts are no live texts: however many notes there are, a key is read,
  // the page drawn and a note typed; only the note stored counts. The separator is one
  // row of the screen.
  InlineText<80> separatorLine;
  KeyText keyText;
  TypedField typedRest;

  // Every loop keeps its own counter and the limit it took when it started.
  Number readLimit = 0;
  Number saveLimit = 0;
  Number separatorCounter = 0;
  Number separatorLimit = 0;
  Number appendCounter = 0;
  Number appendLimit = 0;
  Number defaultLimit = 0;
  Number skipCounter = 0;
  Number skipLimit = 0;
  Number skipTarget = 0;  // how many notes reopenDataFile reads past
  Number scratchNumber = 0;

  // Where reading the data file ran into its end, for the completion of a short file.
  off_t dataEnd = -1;
  bool dataEndsAtMark = false;
  bool dataEndsInQuote = false;   // the last note read ran to the end of the file
  bool dataLineFeedEnds = false;  // a lone LF ends a record in the file read

  // The save's check and merge: the file as read (the base), what is on disk now, what
  // the merge made of the two, and the pages both sides changed.
  NotesAsRead base;
  NotesOnDisk theirs;
  DiskState diskState = DiskState::kAsRead;
  MergedNotes merged;
  std::vector<int> conflictPages;
  // Versions of the file on disk with notes the save does not keep: owed until kept, and
  // kept before anything is written over them. In the order they were found.
  std::vector<KeptVersion> versions;
  std::string versionReport;  // for row 25 should this save fail after all

  // Notes a pad that ended unsaved had stored, put back on their pages at the start.
  int notesBack = 0;
  // Where the notes as they were went when a journal's newer notes replaced them.
  std::string journalVersion;
  // A note stored this run did not reach the journal: a kill would lose it.
  bool journalIncomplete = false;

  // The other side's texts of the pages a merge of this save kept this pad's over, for
  // the history once the save went through.
  std::vector<HistoryEntry> mergeTaken;

  // What a merge or a journal did to a page since the user last saw it, for row 25 the
  // first time the page is shown in this run.
  std::map<int, std::string> pageNews;

  // A walk through one page's history (Ctrl+Z, Ctrl+Y): the texts it took off the page,
  // newest first; `at` is the one shown, -1 for the text the page held when it began.
  struct HistoryWalk {
    bool active = false;
    int page = 0;
    std::vector<HistoryEntry> texts;
    int at = -1;
    std::string start;
  } walk;

  // A conflict copy a sync tool left beside the file, merged into the notes at the start:
  // the save removes it only where it holds nothing the saved file lacks and it is still
  // the file merged.
  struct MergedCopy {
    std::string name;
    Fingerprint print;
    std::vector<std::string> notes;  // from page 1
    // The notes a save of this host's had read before it wrote the copy or the file, by
    // page, as digests; a page not named was empty. Unset: no base was known.
    bool hasBase = false;
    std::map<int, std::uint64_t> base;
  };
  std::vector<MergedCopy> copies;
  // The save opened the data file for writing (not a save that found nothing new).
  bool saveWrote = false;

  // The notes kept when a hang-up came, until the save went through.
  KeptFile rescue;
  bool rescueTried = false;
  // At a hang-up the journal held every note, so no rescue file was made: its name.
  std::string rescueJournal;

  // A run from the shell: it holds the lock from its start to its save, so the pages it
  // chose from the notes it read are still free when it writes; and other pads' journals
  // are left for their next start to bring back, with its words on row 25.
  bool fromShell = false;

  // A typed note ran into a limit: the entry is dropped and the page drawn again.
  bool typeFailed = false;

  // There was no data file: the pad made it, and row 25 says the keys once.
  bool firstStart = false;

  // Every numeric variable 0, every text empty, every table undimensioned.
  void reset();

  // The note of `page`, for the user to change: the base keeps it as read first.
  // Raises as the table does for a page outside it.
  Text& noteToChange(Number page);
  // The note of `page` becomes `bytes` (Enter; "" for Delete) and the journal gets it
  // before the page is drawn again; a journal that fails says so on row 25. A note that
  // already holds them changes nothing. Raises as the table does for a page outside it,
  // or for a note past the live-text limit.
  void replaceNote(Number page, std::string_view bytes);

  // The bytes the save writes for the notes now.
  std::string notesFileBytes();
  // The texts this run's keys took off pages, and `more`, go to the history before the
  // journal that holds them goes. Never raises; what failed goes to the notices. False
  // where they are in no history (none can be kept, or it failed).
  bool keepHistory(const std::vector<HistoryEntry>& more = {}) noexcept;
  // The run ended without an error report: the journal is the user's no more, since a
  // save wrote its notes or Ctrl+\ dropped them; notes that came back from another
  // pad's journal and were not saved are kept as a version first.
  void endJournal();
};

}  // namespace qv
