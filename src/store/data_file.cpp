/*
 * Opens the data file under its fixed names, keeps versions of it, and holds the arithmetic of the
 * note count.
 */
#include "store/data_file.h"

#include <cerrno>
#include <optional>

#include "disk/os_error.h"

namespace qv {
namespace {
constexpr Number kLowestUsableCount = 0.5f;
constexpr Number kHighestUsableCount = 32766.5f;
}  // namespace

void openDataFile(Channels& files, FileMode mode, int channel, off_t dataEnd) {
  files.nameBackup(kBackupFileName);
  files.openTextFile(kDataFileName, channel, mode, kRecordLength, dataEnd);
}

KeptFile keepVersion(Channels& files, FileKind kind, std::string_view bytes) {
  KeptFile kept = keepFile(files.filesOf(kDataFileName), kind, bytes);
  if (!kept.name.empty()) return kept;
  // EIO stands in where no error number was given, so a real error is raised.
  const int error = kept.error != 0 ? kept.error : EIO;
  files.recordFailure("keep a version of", kDataFileName, error);
  raiseErrno(error);
}

bool usableCount(Number count) {
  // NaN fails both comparisons and is unusable.
  return count > kLowestUsableCount && count <= kHighestUsableCount;
}

Number noteTop(Number count) {
  // 9.6 rounds to 10 and gives 10; 9.4 rounds to 9 and stays 9.4.
  const std::optional<std::int16_t> top = roundToIndex(count);
  return top && static_cast<Number>(*top) > count ? static_cast<Number>(*top) : count;
}

}  // namespace qv
