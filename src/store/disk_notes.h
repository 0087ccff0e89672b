// A data file's notes as plain bytes: whether a file holds exactly what the pad writes
// for its notes, and reading the file on disk whole, for the save's merge.
#pragma once

#include "files/channels.h"
#include "program/pad.h"

namespace qv {

// The bytes of `notes.print` are the count in the file number format, then each note
// between quotes, every record ended by CR LF, and nothing more.
bool isPadWritten(const NotesOnDisk& notes);

// The data file as it is now, read on `channel` by the same rules as at start-up. A file
// that ends early gives empty notes for the rest; other failures are raised, with the
// channel left for the trap routine to close.
NotesOnDisk readNotesOnDisk(Channels& files, int channel);

}  // namespace qv
