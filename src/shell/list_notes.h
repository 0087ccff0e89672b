// The notes as UTF-8 lines or JSON, for a script or grep: every note, or those that hold
// some words. Read under the lock a start takes, and nothing written, not even a repair.
#pragma once

#include <string>
#include <vector>

#include "shell/shell_run.h"

namespace qv {

struct ListAsked {
  bool all = false;  // the empty pages too
  bool json = false;
};

// 0, or 1 with the reason on standard error (a missing file among them).
int listNotes(ShellRun& run, const ListAsked& asked);

// The pages whose note holds every word, ignoring case: 0 when one does, 1 when none
// does, 2 on any failure.
int findNotes(ShellRun& run, const std::vector<std::string>& words, const ListAsked& asked);

}  // namespace qv
