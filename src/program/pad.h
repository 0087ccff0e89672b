// The pad's state, global for the run, and the services its statements use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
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

// A note as the file held it, told by a hash of its bytes and their length: enough to
// see whether it changed since, for a fraction of the memory its bytes would take.
struct NoteDigest {
  std::uint64_t hash = 0;
  std::size_t length = 0;  // where the note's record ends, without a read of the file
  friend bool operator==(const NoteDigest&, const NoteDigest&) = default;
};
NoteDigest digestOf(std::string_view note);

// The save's check and merge, and the versions it owes, are the store's
// (store/save_merge.h): the pad holds them, made and dropped by the store, unseen.
struct SaveMerge;
struct SaveMergeDrop {
  void operator()(SaveMerge* save) const noexcept;
};
SaveMerge* newSaveMerge();

struct Pad {
  Pad(Frame& f, Console& c, LineEntry& e, Channels& ch, NoteJournal& j, EndNotices& n)
      : frame(f),
        console(c),
        entry(e),
        channels(ch),
        journal(j),
        notices(n, EndNotices::kPad),
        versionNotices(n, EndNotices::kVersions),
        saveMerge(newSaveMerge()) {}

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

  // The save's check and merge: the file as read, what is on disk now, what the merge
  // made of the two, the pages both sides changed, the versions owed.
  std::unique_ptr<SaveMerge, SaveMergeDrop> saveMerge;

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

// Defined in store/, as the statements are, since only the store knows the file as read.
// Note `index`, now `note`, is about to change: the file as read keeps its digest first,
// unless it has it already or read no such note.
void keepAsRead(Pad& pad, int index, std::string_view note);
// The pages whose notes differ from the file as read, in order.
std::vector<int> changedSinceRead(Pad& pad);
// The save's check and merge as they are before any file was read.
void clearSaveMerge(Pad& pad);

}  // namespace qv
