// The one page-and-count rule of a three-way merge of pad files: the save at Esc, the
// merge driver for git and the conflict copies a start finds all merge by it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "values/number.h"

namespace qv {

// The three sides of a merge as the rule sees them, page by page from 1; a page past a
// side's notes is the empty note there. The base is asked only whether a page of it is
// a given text, so a base known by digests of its notes serves as well as one of texts.
struct MergeInputs {
  std::size_t pages = 0;   // no side holds text past it
  bool baseKnown = false;  // without a base, every page that differs is a conflict
  Number baseCount = 0;
  Number ourCount = 0;
  Number theirCount = 0;
  std::function<std::string_view(std::size_t page)> ours;
  std::function<std::string_view(std::size_t page)> theirs;
  std::function<bool(std::size_t page, std::string_view text)> baseIs;
};

// Whose text a page takes; a conflict keeps OURS's.
enum class PageTake : std::uint8_t { kOurs, kTheirs, kConflict };

struct PageMerge {
  std::vector<PageTake> takes;  // from page 1 to `pages`
  std::vector<int> conflicts;   // pages both changed apart
  Number count = 0;
  int top = 0;  // the highest page of the count's table
};

// The page and count rule: a page only one side changed takes that side's, one both
// changed alike takes it, one both changed apart keeps OURS's. The count is the side's
// that changed it (the larger where both did), then raised to the highest page holding
// text, so no text falls past it.
PageMerge mergePages(const MergeInputs& in);

// A data file's notes as a side of a merge: every record, past the count too, so no
// text a side holds falls out of the result.
struct MergeSide {
  bool usable = false;  // a pad's file: a count that gives a table
  int count = 0;
  std::vector<std::string> notes;  // from page 1
};

// A base known only by digests of its notes (as a save records what it had read): a
// page not named was empty.
struct DigestBase {
  int count = 0;
  std::map<int, std::uint64_t> digests;
};

// Whether page `page` of a base known by `digests` (a page not named was empty) was `text`.
bool baseHolds(const std::map<int, std::uint64_t>& digests, int page, std::string_view text);

struct MergeResult {
  int count = 0;
  std::vector<std::string> notes;  // from page 1
  std::vector<int> conflicts;      // pages both changed apart: OURS's text kept
};

// The rule over whole sides; an unusable base is no base.
MergeResult mergeSides(const MergeSide& base, const MergeSide& ours, const MergeSide& theirs);
MergeResult mergeSides(const DigestBase& base, const MergeSide& ours, const MergeSide& theirs);

// The notes of the regular file open as `fd`: not usable where it is empty or has no
// count that gives a table. Raises nothing; a read that fails ends the notes there.
// With `print`, of a usable side also its fingerprint, hashed as it was read and on to
// its end, so the file is read once; left as it was where a read failed.
MergeSide readMergeSide(FileSystem& fs, int fd, Fingerprint* print = nullptr);

// Page `page` (from 1) of a side; the empty note past its notes.
const std::string& noteOfSide(const MergeSide& side, std::size_t page);

}  // namespace qv
