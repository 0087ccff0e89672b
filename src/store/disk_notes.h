// A data file's notes as plain bytes: whether a file holds exactly what the pad writes
// for its notes, and reading the file on disk whole, for the save's merge.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "files/channels.h"
#include "files/fingerprint.h"
#include "program/pad.h"

namespace qv {

// What the pad would write for a count and its notes (the count in the file number
// format, then each note between quotes, every record ended by CR LF), hashed as the
// notes are given, to tell whether a file's bytes are exactly that.
class PadWrittenCheck {
 public:
  explicit PadWrittenCheck(Number count);
  void addNote(std::string_view note);  // notes 1 to the top, in order
  bool matches(const Fingerprint& print) const;

 private:
  void add(std::string_view bytes);

  ContentHash hash_;
  off_t size_ = 0;
};

NoteDigest digestOf(std::string_view note);
// The digests of a file read whole, to merge against next time.
NotesAsRead digestsOf(const NotesOnDisk& disk);

// The data file as it is now, read on `channel` by the same rules as at start-up. A file
// that ends early gives empty notes for the rest; other failures are raised, with the
// channel left for the trap routine to close.
NotesOnDisk readNotesOnDisk(Channels& files, int channel);

}  // namespace qv
