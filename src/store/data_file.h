// Where the notes live, beside the pad's working directory, and the rules of the count.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "disk/kept_file.h"
#include "files/channels.h"
#include "program/data_names.h"
#include "values/number.h"

namespace qv {

// Why a version of the data file is kept in a file of its own (kept_file.h): the other
// side of a merge that could not keep all of it, or text a save or repair drops.
inline constexpr FileKind kConflictVersion = FileKind::kConflict;
inline constexpr FileKind kDroppedVersion = FileKind::kDropped;
inline constexpr int kDataChannel = 1;
inline constexpr int kTheirChannel = 2;  // the save's second look at the file
inline constexpr int kRecordLength = 128;

// Every open of the data file: always the same name and record length. An append
// writes from dataEnd on.
void openDataFile(Channels& files, FileMode mode, int channel = kDataChannel, off_t dataEnd = -1);

// Keeps `bytes`, a version of the data file a save or repair will not keep in it, in a
// file of its own: raises the mapped errno when none could be made, for nothing may be
// written over them then.
KeptFile keepVersion(Channels& files, FileKind kind, std::string_view bytes);

// Counts that round to 0 or below give no page 1, and larger ones than the table can
// hold give no table; both become the default file.
bool usableCount(Number count);

// The last note a count gives: the top of its table where that is above the count, so
// every note a page can show is read and saved.
Number noteTop(Number count);

}  // namespace qv
