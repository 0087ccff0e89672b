// The conflict copies sync tools leave beside the file when two machines changed it: a
// start merges each page by page into the notes, the first Esc saves the merge and
// removes each copy it holds whole. What the merge needs to tell which side changed a
// page is the record each save keeps of what it had read.
#pragma once

#include <string_view>

#include "program/pad.h"

namespace qv {

// Whether `name` is a conflict copy of the data file `dataName`, told without regard to
// case: the data file's stem and extension with one or two tags between them (a copy of
// a copy carries two). The tags: ".sync-conflict-<yyyymmdd>-<hhmmss>-<7 letters or
// digits>", "_conflict-<yyyymmdd>-<hhmmss>", and " (<anything>conflicted copy<anything>)".
bool isConflictCopyName(std::string_view name, std::string_view dataName);

// Once the notes are read and the journals applied, under the lock: each copy beside the
// file is merged into the notes before the first page is drawn, and row 25 says how many
// pages came from which copy, and names each copy left alone.
void mergeConflictCopies(Pad& pad);

// After the save wrote, still under the lock: the record of what it had read, keyed by
// the bytes it wrote; then each copy merged at the start whose every text the saved file
// holds, and which is still the file merged, is removed. Never raises.
void keepReadRecord(Pad& pad) noexcept;
void removeMergedCopies(Pad& pad) noexcept;

}  // namespace qv
