// A data file's notes as plain bytes: whether a file holds exactly what the pad writes
// for its notes, and reading the file on disk whole, for the save's merge.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "disk/fingerprint.h"
#include "files/channels.h"
#include "store/save_merge.h"

namespace qv {

// Whether a file whose bytes have `form` is exactly what the pad writes for its count and
// the notes 1 to `top` of the count's table: the count in the file number format and
// one note for each of them.
bool isPadWritten(const PadForm& form, Number count, int top);

// Whether any of the notes holds a double quote, which a save writes as an apostrophe.
bool anyQuote(const std::vector<std::string>& notes);
bool anyQuote(TextArray& notes);

// The data file as it is now, read on `channel` by the same rules as at start-up. A file
// that ends early gives empty notes for the rest; other failures are raised, with the
// channel left for the trap routine to close. Whether it holds text its notes lack is
// looked into only where the pad did not write it.
NotesOnDisk readNotesOnDisk(Channels& files, int channel);

}  // namespace qv
