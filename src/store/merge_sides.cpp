/*
 * Reads pad files into plain lists of notes and decides, page by page, whose text and which count
 * a three-way merge takes. Both mergeSides overloads turn their base into a yes-or-no question
 * about a page's text and go through resultOf to mergePages, which picks sides but copies no text;
 * resultOf then builds the notes from the picks. Pages count from 1, the vectors from 0. The
 * inputs' lambdas refer to the sides, which must outlive the merge.
 */
#include "store/merge_sides.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "disk/blocks.h"
#include "files/file_number.h"
#include "files/item_reader.h"
#include "program/pad.h"
#include "store/data_file.h"
#include "values/failure.h"
#include "values/number.h"

namespace qv {
namespace {

constexpr int kMostRecords = 32767;

}  // namespace

// The reference points into the side, or to one shared empty string for page 0 and pages past the
// end, so it lasts only as long as the side is left unchanged.
const std::string& noteOfSide(const MergeSide& side, std::size_t page) {
  static const std::string kEmpty;
  return page >= 1 && page <= side.notes.size() ? side.notes[page - 1] : kEmpty;
}

MergeSide readMergeSide(FileSystem& fs, int fd, Fingerprint* print) {
  MergeSide side;
  struct stat info {};
  if (fs.fstat(fd, info).failed() || !S_ISREG(info.st_mode) || info.st_size == 0) return side;
  // Declared outside the try because the fingerprint below continues from the blocks it has
  // already hashed.
  std::optional<ReadAhead> reader;
  try {
    ReadAhead& in = reader.emplace(fs, fd, readBlockFor(info.st_size, kBlockSize));
    const Number count = toNumber(readNumberItem(in));
    if (!usableCount(count)) return side;
    side.count = static_cast<int>(*roundToIndex(count));
    side.usable = true;
    // Every record the file holds, past its count too: a side's text never falls out.
    for (int record = 1; record <= kMostRecords; ++record) {
      // A failure here ends only the list: the notes read before it stay and the side remains
      // usable.
      try {
        side.notes.push_back(readTextItemBytes(in));
      } catch (const Failure&) {
        break;  // the end of its data
      }
    }
  } catch (const Failure&) {
    if (!side.usable) return side;
  }
  while (!side.notes.empty() && side.notes.back().empty()) side.notes.pop_back();
  if (print != nullptr && reader) {
    try {
      *print = takeFingerprint(fs, fd, reader->hashOfBlocks(), reader->blocksEnd());
    } catch (const Failure&) {
      // No fingerprint: the caller takes the file for one it does not know.
    }
  }
  return side;
}

PageMerge mergePages(const MergeInputs& in) {
  PageMerge merge;
  merge.takes.reserve(in.pages);
  std::size_t highest = 0;  // the highest page holding text in the result
  for (std::size_t page = 1; page <= in.pages; ++page) {
    const std::string_view ours = in.ours(page);
    const std::string_view theirs = in.theirs(page);
    PageTake take = PageTake::kConflict;
    // With base "a", ours "b" and theirs "a", the file's side is unchanged, so ours stays. baseIs
    // is called only when the base is known.
    if (ours == theirs || (in.baseKnown && in.baseIs(page, theirs))) {
      take = PageTake::kOurs;
    } else if (in.baseKnown && in.baseIs(page, ours)) {
      take = PageTake::kTheirs;
    } else {
      merge.conflicts.push_back(static_cast<int>(page));
    }
    merge.takes.push_back(take);
    if (!(take == PageTake::kTheirs ? theirs : ours).empty()) highest = page;
  }
  // From a base count of 5, ours 5 and theirs 8 give 8; ours 3 and theirs 5 give 3; ours 3 and
  // theirs 8 give 8.
  if (!in.baseKnown || (in.ourCount != in.baseCount && in.theirCount != in.baseCount)) {
    merge.count = std::max(in.ourCount, in.theirCount);
  } else {
    merge.count = in.ourCount == in.baseCount ? in.theirCount : in.ourCount;
  }
  merge.top = roundToIndex(merge.count).value_or(0);
  // A count lowered to 3 goes back up to 5 if page 5 still holds text in the result.
  if (static_cast<int>(highest) > merge.top) {
    merge.top = static_cast<int>(highest);
    merge.count = static_cast<Number>(highest);
  }
  return merge;
}

namespace {

MergeResult resultOf(MergeInputs& in, const MergeSide& ours, const MergeSide& theirs) {
  in.pages = std::max({in.pages, ours.notes.size(), theirs.notes.size()});
  in.ourCount = static_cast<Number>(ours.count);
  in.theirCount = static_cast<Number>(theirs.count);
  in.ours = [&](std::size_t page) { return std::string_view(noteOfSide(ours, page)); };
  in.theirs = [&](std::size_t page) { return std::string_view(noteOfSide(theirs, page)); };
  const PageMerge merge = mergePages(in);
  MergeResult result;
  result.count = merge.top;
  result.conflicts = merge.conflicts;
  for (std::size_t page = 1; page <= merge.takes.size(); ++page) {
    const MergeSide& side = merge.takes[page - 1] == PageTake::kTheirs ? theirs : ours;
    // Pages with no text at the end are trimmed below, so the result's count can exceed its number
    // of notes.
    result.notes.push_back(noteOfSide(side, page));
  }
  while (!result.notes.empty() && result.notes.back().empty()) result.notes.pop_back();
  return result;
}

}  // namespace

MergeResult mergeSides(const MergeSide& base, const MergeSide& ours, const MergeSide& theirs) {
  MergeInputs in;
  in.pages = base.notes.size();
  in.baseKnown = base.usable;
  in.baseCount = static_cast<Number>(base.count);
  in.baseIs = [&](std::size_t page, std::string_view text) {
    return noteOfSide(base, page) == text;
  };
  return resultOf(in, ours, theirs);
}

MergeResult mergeSides(const DigestBase& base, const MergeSide& ours, const MergeSide& theirs) {
  MergeInputs in;
  in.baseKnown = true;
  in.baseCount = static_cast<Number>(base.count);
  in.baseIs = [&](std::size_t page, std::string_view text) {
    return baseHolds(base.digests, static_cast<int>(page), text);
  };
  return resultOf(in, ours, theirs);
}

bool baseHolds(const std::map<int, std::uint64_t>& digests, int page, std::string_view text) {
  const auto found = digests.find(page);
  // A page without a digest matches only empty text, so text found there counts as a change.
  return found != digests.end() ? digestOf(text).hash == found->second : text.empty();
}

}  // namespace qv
