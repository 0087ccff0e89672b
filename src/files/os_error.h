// How the host's errno values become the pad's error numbers.
#pragma once

#include <cstdint>

namespace qv {

std::uint16_t errorForErrno(int error);

// Raises the error number that stands for this errno.
[[noreturn]] void raiseErrno(int error);

}  // namespace qv
