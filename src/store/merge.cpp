// The save's look at the disk: whether the data file is still the one this pad read,
// and if it changed since (another pad's save, a hand edit), a merge note by note
// against the file as read. A version of the file the save cannot keep in it goes to a
// file of its own first.
#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/shown_name.h"
#include "files/channels.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/page_words.h"
#include "program/statements.h"
#include "store/data_file.h"
#include "store/disk_notes.h"
#include "store/merge_sides.h"
#include "store/save_checks.h"
#include "store/save_merge.h"
#include "values/failure.h"
#include "values/text.h"

namespace qv {
namespace {

const std::string kChangedSinceRead =
    std::string(kDataFileName) + " changed since this pad read it";

std::string conflictWords(const std::vector<int>& pages) {
  return kChangedSinceRead + ", on " + pageWords(pages) + " that this pad changed too";
}

const std::string kDroppedWords =
    std::string(kDataFileName) +
    " held text that is not among its notes (past the count, after an end-of-file mark, or a "
    "double quote)";

// The line standard error gets once the save went through, and the shorter one row 25
// shows should it fail.
std::string noticeOf(const KeptVersion& version) {
  if (version.why == kDroppedVersion) {
    return version.words + "; the file as it was is in " + version.where;
  }
  return version.words + "; this pad's notes were saved and the other version is in " +
         version.where;
}
std::string reportOf(const KeptVersion& version) {
  if (version.why == kDroppedVersion) return lineNaming("the file as it was is in ", version.where);
  return lineNaming("the other version of " + std::string(kDataFileName) + " is in ",
                    version.where);
}

// A version of the file `print` describes is owed, unless this run owes or kept one of
// the same bytes already. With `read`, its bytes are taken now, as the look under this
// hold of the lock read them, before the merge changes anything: a save tried again may
// find the disk moved on.
void oweVersion(Pad& pad, FileKind why, const Fingerprint& print, std::string words, bool read) {
  for (const KeptVersion& version : saveOf(pad).versions) {
    if (version.print.sameContent(print)) return;
  }
  KeptVersion version;
  version.why = why;
  version.print = print;
  version.words = std::move(words);
  if (read) {
    version.bytes = pad.channels.fileBytes(kDataFileName, &print);
    version.bytesHeld = true;
  }
  saveOf(pad).versions.push_back(std::move(version));
}

bool owesVersion(const Pad& pad) {
  return std::any_of(saveOf(pad).versions.begin(), saveOf(pad).versions.end(),
                     [](const KeptVersion& version) { return version.where.empty(); });
}

// The one rule for a save with nothing to write, whether the look found the file as
// read or a merge found another: the file holds already the count the save would write
// and, on every page this pad changed since it read the file, this pad's note. The
// content counts, not the form: a note changed and changed back is the one read. After
// a merge, the pages that lack this pad's note are those it put over the file's
// (`keptOverTheirs`).
bool nothingNew(Pad& pad, Number countSaved, Number countOnDisk,
                const std::map<int, NoteDigest>* keptOverTheirs = nullptr) {
  if (countSaved != countOnDisk) return false;
  if (keptOverTheirs != nullptr) return keptOverTheirs->empty();
  const int top = pad.notes.upperBound();
  for (const auto& [page, asRead] : saveOf(pad).base.changed) {
    if (page > top) break;
    if (digestOf(pad.notes.element(static_cast<Number>(page)).bytes()) != asRead) return false;
  }
  return true;
}

// A file without a usable count has no notes to merge with: this pad's are saved, and
// any text the file held goes to a version. A pad that changed nothing since it read the
// file writes nothing.
void mergeWithUnusable(Pad& pad) {
  NotesOnDisk& theirs = saveOf(pad).theirs;
  saveOf(pad).merged.nothingNew = nothingNew(pad, pad.noteCount, saveOf(pad).base.count);
  if (!saveOf(pad).merged.nothingNew && theirs.dropsText) {
    oweVersion(pad, kConflictVersion, theirs.print, kChangedSinceRead + " and has no usable count",
               true);
  }
  // The notes still come from the file read before; only the look is of this one.
  saveOf(pad).base.print = theirs.print;
  saveOf(pad).base.dropsText = theirs.dropsText;
}

// Live texts a merge leaves for the keys that follow a save that failed: the key, and
// the rest of a note typed after it.
constexpr long kRoomForKeys = 2;

// Takes the merged notes into the table, so the pages show them should the save fail and
// the pad go on. Notes that need no new live text go first; a page that the live-text
// limit (less the room for keys) or memory keeps out keeps this pad's note, and
// `adopted` says which did not. Returns whether every page took its merged note.
bool adopt(Pad& pad, const MergedNotes& merged, int top, std::vector<bool>& adopted) {
  try {
    pad.notes.resizeKeeping(static_cast<Number>(top));
    pad.noteCount = merged.count;
    if (pad.currentPage > pad.noteCount) pad.currentPage = pad.noteCount;
    for (const bool needsNewText : {false, true}) {
      for (int i = 1; i <= top; ++i) {
        if (adopted[static_cast<std::size_t>(i)]) continue;
        Text& note = pad.notes.element(static_cast<Number>(i));
        const std::string& mergedNote = merged.notes[static_cast<std::size_t>(i)];
        if (note.bytes() != mergedNote) {
          if (note.empty() != needsNewText) continue;
          if (needsNewText && !mergedNote.empty() &&
              Text::liveCount() >= kMaxLiveTexts - kRoomForKeys) {
            return false;
          }
          note.assign(mergedNote);
        }
        adopted[static_cast<std::size_t>(i)] = true;
      }
    }
    return true;
  } catch (const Failure&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// What this pad will have read once it saved: the base of a save tried again, the file
// the merge found being its notes as read. A page the table holds otherwise counts as
// changed since; where the merge put this pad's note over the file's, the file's is only
// its digest in `keptOverTheirs`. With `adopted`, a page that kept this pad's note
// against the merge keeps its base as read before.
NotesAsRead readOnceSaved(Pad& pad, const NotesOnDisk& theirs, const Fingerprint& print,
                          const std::map<int, NoteDigest>& keptOverTheirs,
                          const std::vector<bool>* adopted) {
  const MergedNotes& merged = saveOf(pad).merged;
  const int mergedTop = static_cast<int>(merged.notes.size()) - 1;
  NotesAsRead onDisk;
  onDisk.count = theirs.count;
  onDisk.top = pad.notes.upperBound();
  onDisk.print = print;
  onDisk.dropsText = theirs.dropsText;
  for (int i = 1; i <= onDisk.top; ++i) {
    if (i <= mergedTop && (adopted == nullptr || (*adopted)[static_cast<std::size_t>(i)])) {
      // Where this pad's note went into the merge, the other's is only its digest now.
      if (const auto kept = keptOverTheirs.find(i); kept != keptOverTheirs.end()) {
        onDisk.changed.emplace(i, kept->second);
        continue;
      }
      const std::string& other = merged.notes[static_cast<std::size_t>(i)];
      if (pad.notes.element(static_cast<Number>(i)).bytes() != other) {
        onDisk.changed.emplace(i, digestOf(other));
      }
    } else if (adopted != nullptr) {
      if (const NoteDigest* asRead = saveOf(pad).base.keptBeforeChange(i)) {
        onDisk.changed.emplace(i, *asRead);
      }
    }
  }
  return onDisk;
}

// This pad's note on `page`; the empty note past the table.
std::string_view ourNote(Pad& pad, std::size_t page) {
  return static_cast<int>(page) <= pad.notes.upperBound()
             ? pad.notes.element(static_cast<Number>(page)).bytes()
             : std::string_view();
}

// The notes as read, this pad's and the file's, as the one rule sees them.
MergeInputs sidesAtEsc(Pad& pad) {
  const NotesOnDisk& theirs = saveOf(pad).theirs;
  MergeInputs in;
  in.pages = std::max(static_cast<std::size_t>(pad.notes.upperBound()),
                      std::max<std::size_t>(theirs.notes.size(), 1) - 1);
  in.baseKnown = true;
  in.baseCount = saveOf(pad).base.count;
  in.ourCount = pad.noteCount;
  in.theirCount = theirs.count;
  in.ours = [&pad](std::size_t page) { return ourNote(pad, page); };
  in.theirs = [&theirs](std::size_t page) {
    return page < theirs.notes.size() ? std::string_view(theirs.notes[page]) : std::string_view();
  };
  // A note this pad has not changed is the one read; one past what it read was empty.
  in.baseIs = [&pad](std::size_t page, std::string_view text) {
    const int index = static_cast<int>(page);
    if (const NoteDigest* asRead = saveOf(pad).base.keptBeforeChange(index)) {
      return digestOf(text) == *asRead;
    }
    return index > saveOf(pad).base.top ? text.empty() : text == ourNote(pad, page);
  };
  return in;
}

// Each page is merged on its own, the page number being the note's identity; a page past
// a side's count is an empty note there. A note only the file on disk changed takes its
// text; one only this pad changed keeps this pad's; one both changed differently keeps
// this pad's, and the file goes to a version. The count saved is the side's that changed
// it, raised to the highest page holding text.
void mergeNotes(Pad& pad) {
  NotesOnDisk& theirs = saveOf(pad).theirs;
  const PageMerge merge = mergePages(sidesAtEsc(pad));

  MergedNotes& merged = saveOf(pad).merged;
  merged.count = merge.count;
  const int top = merge.top;
  merged.notes = std::move(theirs.notes);
  merged.notes.resize(static_cast<std::size_t>(top) + 1);
  // Where this pad's note is kept over the other's: the other's is what was read, for a
  // later merge.
  std::map<int, NoteDigest> keptOverTheirs;
  for (int page = 1; page <= std::min(top, static_cast<int>(merge.takes.size())); ++page) {
    const PageTake take = merge.takes[static_cast<std::size_t>(page) - 1];
    std::string& note = merged.notes[static_cast<std::size_t>(page)];
    const std::string_view ours = ourNote(pad, static_cast<std::size_t>(page));
    if (take == PageTake::kTheirs || ours == note) continue;
    if (take == PageTake::kConflict) {
      saveOf(pad).conflictPages.push_back(page);
      // The other side stays a key away on its page, besides in the version.
      HistoryEntry theirsText;
      theirsText.page = page;
      theirsText.text = note;
      theirsText.by = TakenBy::kConflict;
      if (!note.empty()) pad.mergeTaken.push_back(std::move(theirsText));
    }
    keptOverTheirs.emplace(page, digestOf(note));
    note.assign(ours);
  }
  merged.nothingNew = nothingNew(pad, merged.count, theirs.count, &keptOverTheirs);
  const auto nonEmpty = std::count_if(merged.notes.begin() + 1, merged.notes.end(),
                                      [](const std::string& note) { return !note.empty(); });
  if (nonEmpty > kMaxLiveTexts) {
    // Saved, the merge would be a file no pad could read again: this pad's notes are
    // saved, the other's file goes to a version whole, and every note of this pad's that
    // differs from it counts as changed, so a save tried again keeps them.
    merged.tooMany = true;
    oweVersion(pad, kConflictVersion, theirs.print,
               kChangedSinceRead + " and together with this pad's notes would hold more than " +
                   std::to_string(kMaxLiveTexts) + " non-empty notes",
               true);
    saveOf(pad).base = readOnceSaved(pad, theirs, theirs.print, keptOverTheirs, nullptr);
    return;
  }
  // Before anything of this pad's changes: a failure here leaves the merge to be made
  // again.
  if (!saveOf(pad).conflictPages.empty()) {
    oweVersion(pad, kConflictVersion, theirs.print, conflictWords(saveOf(pad).conflictPages), true);
  } else if (theirs.dropsText && !merged.nothingNew) {
    oweVersion(pad, kDroppedVersion, theirs.print, kDroppedWords, true);
  }

  std::vector<bool> adopted(static_cast<std::size_t>(top) + 1, false);
  const bool complete = adopt(pad, merged, top, adopted);
  // A page that kept this pad's note against the merge keeps its base as read before,
  // and the look is made to find a change, so that the next save merges again.
  saveOf(pad).base =
      readOnceSaved(pad, theirs, complete ? theirs.print : Fingerprint(), keptOverTheirs, &adopted);
}

}  // namespace

Step saveLook(Pad& pad) {
  saveOf(pad).diskState = pad.channels.lookAgain(kDataFileName, saveOf(pad).base.print);
  return next();
}
Step saveCheckLook(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
// The file is the one this pad read: where the notes and the count are still what it
// read, nothing is written, as after a merge that brought nothing new.
Step saveTestChanged(Pad& pad) {
  if (saveOf(pad).diskState != DiskState::kAsRead) return next();
  saveOf(pad).merged.nothingNew = nothingNew(pad, pad.noteCount, saveOf(pad).base.count);
  return jumpTo(kSaveTestTheirs);
}
// A file someone removed has nothing to merge or keep.
Step saveTestMissing(Pad& pad) {
  return saveOf(pad).diskState == DiskState::kMissing ? jumpTo(kSaveOpen) : next();
}
Step saveReadTheirs(Pad& pad) {
  saveOf(pad).theirs = readNotesOnDisk(pad.channels, kTheirChannel);
  return next();
}
Step saveCheckTheirs(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}

// On plain bytes, so the merge itself never meets the live-text limit; the table takes
// the result afterwards where it can. Afterwards the file on disk is the base, so a save
// tried again merges only what changed after it.
Step saveMerge(Pad& pad) {
  // A version owed of the file a look found as read, its bytes not yet taken, is of a
  // file no longer there: this pad wrote nothing over it.
  std::erase_if(saveOf(pad).versions, [](const KeptVersion& version) {
    return version.where.empty() && !version.bytesHeld;
  });
  saveOf(pad).conflictPages.clear();
  saveOf(pad).merged = MergedNotes();
  saveOf(pad).merged.active = true;
  if (saveOf(pad).theirs.usable) {
    mergeNotes(pad);
    // The save writes the table.
    if (saveOf(pad).merged.tooMany) saveOf(pad).merged.active = false;
  } else {
    // The save writes the table.
    mergeWithUnusable(pad);
    saveOf(pad).merged.active = false;
  }
  saveOf(pad).theirs = NotesOnDisk();
  return next();
}
Step saveCheckMerge(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
// The file on disk lacks nothing this pad changed, whether the look found it as read or
// a merge found another: it is not opened for writing, renamed or synced, whatever its
// form. A version still owed from a save tried before is kept first, and the save goes on.
Step saveTestTheirs(Pad& pad) {
  return saveOf(pad).merged.nothingNew && !owesVersion(pad) ? jumpTo(kSaveClose) : next();
}

// A file the look found as read is kept when the save would drop text it holds; the
// merge has said already what the file it found needs.
Step saveTestVersion(Pad& pad) {
  if (saveOf(pad).diskState == DiskState::kAsRead && saveOf(pad).base.dropsText) {
    oweVersion(pad, kDroppedVersion, saveOf(pad).base.print, kDroppedWords, false);
  }
  return owesVersion(pad) ? next() : jumpTo(kSaveOpen);
}
// Each owed version goes to a file of its own, whole, so the user can copy it back: the
// bytes the merge took, or those the look found, as it read them under this hold of the
// lock.
Step saveKeepVersion(Pad& pad) {
  for (KeptVersion& version : saveOf(pad).versions) {
    if (!version.where.empty()) continue;
    const std::string read =
        version.bytesHeld ? std::string() : pad.channels.fileBytes(kDataFileName, &version.print);
    const KeptFile kept =
        keepVersion(pad.channels, version.why, version.bytesHeld ? version.bytes : read);
    version.where = kept.where;
    version.notice = noticeOf(version);
    version.report = reportOf(version);
    version.bytes = std::string();
    version.bytesHeld = false;
    saveOf(pad).versionReport = version.report;
    pad.versionNotices.push_back(version.report);
  }
  return next();
}
Step saveCheckVersion(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}

}  // namespace qv
