// Where the notes live, beside the pad's working directory.
#pragma once

#include "files/channels.h"

namespace qv {

inline constexpr const char* kDataFileName = "quorvane.ini";
inline constexpr const char* kBackupFileName = "quorvane.bak";
inline constexpr int kDataChannel = 1;
inline constexpr int kRecordLength = 128;

// Every open of the data file: always the same name, channel and record length.
void openDataFile(Channels& files, FileMode mode);

}  // namespace qv
