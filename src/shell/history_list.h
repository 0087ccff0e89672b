// The texts keys took off pages, as the history in the state directory keeps them, for
// a script or grep: what Ctrl+Z on a page would walk back through.
#pragma once

#include "shell/shell_run.h"

namespace qv {

// Newest first, one a line, PAGE<TAB>WHEN<TAB>WHY<TAB>TEXT in UTF-8; nothing where none
// is kept. 0, or 1 with the reason on standard error.
int listHistory(ShellRun& run);

}  // namespace qv
