// Notes stored and the count set from the shell, through the pad's own start and save:
// the same lock, repair, merge, versions and kept files as a pad's Esc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell_run.h"

namespace qv {

// The longest note a pad can type, so that what --list prints can be added back.
inline constexpr std::size_t kLongestNote = 256;

// The notes as the pad's codes, each checked; false with the reason on standard error
// for the first that cannot be stored, which then stores none. With `lines` they are
// the lines of standard input: an empty one is passed over, and the reason names its
// line.
bool codeNotes(ShellRun& run, const std::vector<std::string>& utf8, bool lines,
               std::vector<std::string>& codes);

// Stores the notes in one save: on `page` (0: each on the first empty page, or past the
// count while a journal of this file is there), printing each page used. 0, or 1 with
// the reason on standard error and nothing written.
int addNotes(ShellRun& run, const std::vector<std::string>& codes, int page);

// The count becomes `pages`, silently; refused where that would drop a note.
int setPages(ShellRun& run, int pages);

}  // namespace qv
