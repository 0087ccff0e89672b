// A merge driver for git: BASE, OURS and THEIRS merged page by page, as Esc merges, into
// OURS, which stays a pad's file (never conflict markers). Nothing else is written in the
// work tree; THEIRS's text of a page both sides changed goes to the history of the data
// file at PATH, where PATH is given.
#pragma once

#include <string>
#include <vector>

#include "shell/shell_run.h"

namespace qv {

// A data file's notes as a side of a merge: every record, past the count too, so no
// text a side holds falls out of the result.
struct MergeSide {
  bool usable = false;  // a pad's file: a count that gives a table
  int count = 0;
  std::vector<std::string> notes;  // from page 1
};

struct MergeResult {
  int count = 0;
  std::vector<std::string> notes;  // from page 1
  std::vector<int> conflicts;      // pages both changed apart: OURS's text kept
};

// The page and count rule: a page only one side changed takes that side's, one both
// changed alike takes it, one both changed apart keeps OURS's. The count is the side's
// that changed it (the larger where both did), then raised to the highest page holding
// text. Without a usable base every page that differs is a conflict.
MergeResult mergeSides(const MergeSide& base, const MergeSide& ours, const MergeSide& theirs);

// `files`: BASE OURS THEIRS [PATH]. 0 where no page conflicted; 1 where one did, and
// for a side that is no pad's file or a failure (OURS then as it was), with a line on
// standard error.
int mergeDriver(ShellRun& run, const std::vector<std::string>& files);

}  // namespace qv
