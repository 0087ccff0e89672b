// The names of the pad's own files, for every room that names them.
#pragma once

namespace qv {

inline constexpr const char* kDataFileName = "quorvane.ini";
inline constexpr const char* kBackupFileName = "quorvane.bak";

}  // namespace qv
