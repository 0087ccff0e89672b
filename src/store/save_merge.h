// The save's check and merge: the file as this pad read it, what is on disk now, what
// the merge made of the two, and the versions the save owes a file of their own. The pad
// holds them without knowing their form; only the store looks inside.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "program/pad.h"
#include "values/number.h"

namespace qv {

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

struct SaveMerge {
  NotesAsRead base;
  NotesOnDisk theirs;
  DiskState diskState = DiskState::kAsRead;
  MergedNotes merged;
  std::vector<int> conflictPages;
  // Versions of the file on disk with notes the save does not keep: owed until kept, and
  // kept before anything is written over them. In the order they were found.
  std::vector<KeptVersion> versions;
  std::string versionReport;  // for row 25 should this save fail after all
};

inline SaveMerge& saveOf(Pad& pad) {
  return *pad.saveMerge;
}
inline const SaveMerge& saveOf(const Pad& pad) {
  return *pad.saveMerge;
}

}  // namespace qv
