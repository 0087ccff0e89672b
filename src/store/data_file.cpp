#include "store/data_file.h"

namespace qv {

void openDataFile(Channels& files, FileMode mode) {
  files.openTextFile(Text(kDataFileName), kDataChannel, mode, kRecordLength);
}

}  // namespace qv
