// A merge driver for git: BASE, OURS and THEIRS merged page by page, as Esc merges, into
// OURS, which stays a pad's file (never conflict markers). Nothing else is written in the
// work tree; THEIRS's text of a page both sides changed goes to the history of the data
// file at PATH, where PATH is given.
#pragma once

#include <string>
#include <vector>

#include "shell/shell_run.h"
#include "store/merge_sides.h"

namespace qv {

// `files`: BASE OURS THEIRS [PATH]. 0 where no page conflicted; 1 where one did, and
// for a side that is no pad's file or a failure (OURS then as it was), with a line on
// standard error.
int mergeDriver(ShellRun& run, const std::vector<std::string>& files);

}  // namespace qv
