// The save's look at the disk: whether the data file is still the one this pad read,
// and if another pad saved in between, a merge note by note against the file as read.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "files/channels.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"
#include "store/data_file.h"
#include "store/disk_notes.h"
#include "store/save_checks.h"

namespace qv {
namespace {

const std::string kKeptElsewhere =
    std::string("this pad's notes were saved and the other version is in ") + kBackupFileName;

std::string conflictNotice(const std::vector<int>& pages) {
  std::string text = pages.size() == 1 ? "page " : "pages ";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(pages[i]);
  }
  text += pages.size() == 1 ? " was" : " were";
  text += " changed by another pad too; ";
  return text + kKeptElsewhere;
}

}  // namespace

Step saveLook(Pad& pad) {
  pad.diskState = pad.channels.lookAgain(kDataFileName, pad.base.print);
  return next();
}
Step saveCheckLook(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}
Step saveTestChanged(Pad& pad) {
  return pad.diskState == DiskState::kAsRead ? jumpTo(kSaveTestBackup) : next();
}
// A file someone removed has nothing to merge or keep.
Step saveTestMissing(Pad& pad) {
  return pad.diskState == DiskState::kMissing ? jumpTo(kSaveOpen) : next();
}
Step saveReadTheirs(Pad& pad) {
  pad.theirs = readNotesOnDisk(pad.channels, kTheirChannel);
  return next();
}
Step saveCheckTheirs(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}

// A note only the other pad changed takes its text; one this pad changed keeps this
// pad's; one both changed differently keeps this pad's, and the other's goes to the
// backup. Afterwards the file on disk is the base, so a save tried again merges only
// what changed after it. Where the other pad's count differs, or its notes would give
// more non-empty notes than there may be live texts, nothing is merged: this pad's
// notes are saved and the other's file goes to the backup whole. The notes change only
// once the whole merge is known to fit, so a merge never stops part way at the limit.
Step saveMerge(Pad& pad) {
  NotesOnDisk& theirs = pad.theirs;
  // What this pad will have read once it saved: the base of a save tried again.
  NotesAsRead onDisk;
  onDisk.usable = theirs.usable;
  onDisk.count = theirs.count;
  onDisk.top = std::max(static_cast<int>(theirs.notes.size()) - 1, 0);
  onDisk.print = theirs.print;
  onDisk.padWritten = theirs.padWritten;
  pad.conflictPages.clear();
  pad.notMerged = false;
  pad.saveNotice.clear();
  const bool sameCount =
      theirs.usable && theirs.count == pad.noteCount && pad.base.count == pad.noteCount;
  if (!sameCount) {
    pad.notMerged = true;
    pad.saveNotice = std::string("the number of notes in ") + kDataFileName +
                     " was changed by another pad; " + kKeptElsewhere;
  } else {
    const int top = std::min(onDisk.top, pad.base.top);
    std::vector<int> taken;  // the pages that take the other pad's note
    long growth = 0;         // non-empty notes the merge adds
    for (int i = 1; i <= top; ++i) {
      const Text& ours = pad.notes.element(static_cast<Number>(i));
      const std::string& onDiskNote = theirs.notes[static_cast<std::size_t>(i)];
      if (ours.bytes() == onDiskNote) continue;
      const NoteDigest* asRead = pad.base.keptBeforeChange(i);
      // This pad's note as read: whatever differs, the other pad changed.
      bool take = asRead == nullptr;
      if (!take) {
        const NoteDigest onDiskDigest = digestOf(onDiskNote);
        if (onDiskDigest != *asRead) {
          take = digestOf(ours.bytes()) == *asRead;
          if (!take) pad.conflictPages.push_back(i);
        }
      }
      if (take) {
        taken.push_back(i);
        growth += (onDiskNote.empty() ? 0 : 1) - (ours.empty() ? 0 : 1);
      }
    }
    if (growth > kMaxLiveTexts - Text::liveCount()) {
      pad.notMerged = true;
      pad.conflictPages.clear();
      taken.clear();
      pad.saveNotice = std::string("the notes another pad saved in ") + kDataFileName +
                       " and this pad's would be more than " + std::to_string(kMaxLiveTexts) +
                       " non-empty notes together; " + kKeptElsewhere;
    } else if (!pad.conflictPages.empty()) {
      pad.saveNotice = conflictNotice(pad.conflictPages);
    }
    // The notes that empty go first, so the rest always has room.
    std::stable_partition(taken.begin(), taken.end(),
                          [&](int i) { return theirs.notes[static_cast<std::size_t>(i)].empty(); });
    for (const int i : taken) {
      pad.notes.element(static_cast<Number>(i)).assign(theirs.notes[static_cast<std::size_t>(i)]);
    }
    // Where this pad's note is not the other's, the other's is what was read.
    for (int i = 1; i <= top; ++i) {
      const std::string& onDiskNote = theirs.notes[static_cast<std::size_t>(i)];
      if (pad.notes.element(static_cast<Number>(i)).bytes() != onDiskNote) {
        onDisk.changed.emplace(i, digestOf(onDiskNote));
      }
    }
  }
  pad.base = std::move(onDisk);
  theirs = NotesOnDisk();
  // These bytes are new to this pad: any backup it kept was of others.
  pad.backupKept = false;
  return next();
}
Step saveCheckMerge(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}

// Bytes the pad did not write are kept once before the pad's own take their place, and
// the other pad's version whenever the merge could not keep all of it.
Step saveTestBackup(Pad& pad) {
  const bool keep =
      !pad.conflictPages.empty() || pad.notMerged || (!pad.base.padWritten && !pad.backupKept);
  return keep ? next() : jumpTo(kSaveOpen);
}
Step saveKeepBackup(Pad& pad) {
  pad.channels.keepBackup(kDataFileName, kBackupFileName);
  pad.backupKept = true;
  return next();
}
Step saveCheckBackup(Pad& pad) {
  return giveUpIfSaveFailed(pad);
}

}  // namespace qv
