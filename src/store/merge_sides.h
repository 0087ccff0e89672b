// The one page-and-count rule of a three-way merge of pad files: the merge driver for
// git and the conflict copies a start finds both merge by it.
#pragma once

#include <string>
#include <vector>

#include "disk/file_system.h"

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

// The notes of the regular file open as `fd`: not usable where it is empty or has no
// count that gives a table. Raises nothing; a read that fails ends the notes there.
MergeSide readMergeSide(FileSystem& fs, int fd);

// Page `page` (from 1) of a side; the empty note past its notes.
const std::string& noteOfSide(const MergeSide& side, std::size_t page);

}  // namespace qv
