// A data file's notes as plain bytes: whether a file holds exactly what the pad writes
// for its notes, and reading the file on disk whole, for the save's merge.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "files/channels.h"
#include "program/pad.h"

namespace qv {

// Whether the bytes `print` describes are the count in the file number format, then
// notes 1 to `top` (as `noteAt` gives them) each between quotes, every record ended by
// CR LF, and nothing more.
bool isPadWritten(Number count, std::size_t top,
                  const std::function<std::string_view(std::size_t)>& noteAt,
                  const Fingerprint& print);

NoteDigest digestOf(std::string_view note);
// The digests of a file read whole, to merge against next time.
NotesAsRead digestsOf(const NotesOnDisk& disk);

// The data file as it is now, read on `channel` by the same rules as at start-up. A file
// that ends early gives empty notes for the rest; other failures are raised, with the
// channel left for the trap routine to close.
NotesOnDisk readNotesOnDisk(Channels& files, int channel);

}  // namespace qv
