// How the host's errno values become the pad's error numbers.
#pragma once

#include <cerrno>
#include <cstdint>

namespace qv {

std::uint16_t errorForErrno(int error);

// Raises the error number that stands for this errno, and remembers the errno.
[[noreturn]] void raiseErrno(int error);

// The errno behind the error raiseErrno raised last, until cleared; 0 for none.
int raisedErrno() noexcept;
void clearRaisedErrno() noexcept;

// A mode change a file system that keeps no modes (FAT, some FUSE mounts) refuses.
inline bool modeCallRefused(int error) {
  return error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

}  // namespace qv
