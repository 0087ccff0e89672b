/*
 * Opens the data file under its fixed names and turns its count into a note range.
 */
#include "store/data_file.h"

#include <optional>

namespace qv {
namespace {
constexpr Number kLowestUsableCount = 0.5f;
constexpr Number kHighestUsableCount = 32766.5f;
}  // namespace

void openDataFile(Channels& files, FileMode mode, int channel, off_t dataEnd) {
  files.nameBackup(kBackupFileName);
  files.openTextFile(kDataFileName, channel, mode, kRecordLength, dataEnd);
}

bool usableCount(Number count) {
  return count > kLowestUsableCount && count <= kHighestUsableCount;
}

// A count of 2.6 rounds to 3 and gives 3; 2.4 rounds down and stays 2.4, as does a count without
// an index.
Number noteTop(Number count) {
  const std::optional<std::int16_t> top = roundToIndex(count);
  return top && static_cast<Number>(*top) > count ? static_cast<Number>(*top) : count;
}

}  // namespace qv
