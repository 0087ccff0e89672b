#include "store/merge_sides.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "files/file_number.h"
#include "files/item_reader.h"
#include "store/data_file.h"
#include "values/failure.h"
#include "values/number.h"

namespace qv {
namespace {

constexpr std::size_t kReadBlock = std::size_t{256} << 10;
constexpr int kMostRecords = 32767;

}  // namespace

const std::string& noteOfSide(const MergeSide& side, std::size_t page) {
  static const std::string kEmpty;
  return page >= 1 && page <= side.notes.size() ? side.notes[page - 1] : kEmpty;
}

MergeSide readMergeSide(FileSystem& fs, int fd) {
  MergeSide side;
  struct stat info {};
  if (fs.fstat(fd, info).failed() || !S_ISREG(info.st_mode) || info.st_size == 0) return side;
  try {
    ReadAhead in(fs, fd, readBlockFor(info.st_size, kReadBlock));
    const Number count = toNumber(readNumberItem(in));
    if (!usableCount(count)) return side;
    side.count = static_cast<int>(*roundToIndex(count));
    side.usable = true;
    // Every record the file holds, past its count too: a side's text never falls out.
    for (int record = 1; record <= kMostRecords; ++record) {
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
  return side;
}

MergeResult mergeSides(const MergeSide& base, const MergeSide& ours, const MergeSide& theirs) {
  MergeResult result;
  const std::size_t pages = std::max({base.notes.size(), ours.notes.size(), theirs.notes.size()});
  for (std::size_t page = 1; page <= pages; ++page) {
    const std::string_view b = noteOfSide(base, page);
    const std::string_view o = noteOfSide(ours, page);
    const std::string_view t = noteOfSide(theirs, page);
    if (o == t || (base.usable && t == b)) {
      result.notes.emplace_back(o);
    } else if (base.usable && o == b) {
      result.notes.emplace_back(t);
    } else {
      result.notes.emplace_back(o);
      result.conflicts.push_back(static_cast<int>(page));
    }
  }
  if (!base.usable || (ours.count != base.count && theirs.count != base.count)) {
    result.count = std::max(ours.count, theirs.count);
  } else {
    result.count = ours.count == base.count ? theirs.count : ours.count;
  }
  while (!result.notes.empty() && result.notes.back().empty()) result.notes.pop_back();
  result.count = std::max(result.count, static_cast<int>(result.notes.size()));
  return result;
}

}  // namespace qv
