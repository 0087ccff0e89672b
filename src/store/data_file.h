// Where the notes live, beside the pad's working directory.
#pragma once

namespace qv {

inline constexpr const char* kDataFileName = "quorvane.ini";
inline constexpr const char* kBackupFileName = "quorvane.bak";
inline constexpr int kDataChannel = 1;
inline constexpr int kRecordLength = 128;

}  // namespace qv
