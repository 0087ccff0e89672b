// How every operation of the pad fails: it stops and raises an error number.
// The executor catches the failure at the statement boundary.
#pragma once

#include <cstdint>

namespace qv {

struct Failure {
  std::uint16_t number;
  int error = 0;  // the errno behind it, for the words; 0 where the system gave none
};

// Error numbers the pad can meet.
enum ErrorNumber : std::uint16_t {
  kErrIllegalCall = 5,
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrSubscript = 9,
  kErrRedimension = 10,
  kErrDivisionByZero = 11,
  kErrTooManyTexts = 14,
  kErrTextTooLong = 15,
  kErrNoResume = 19,
  kErrResumeWithoutFailure = 20,
  kErrInternal = 51,
  kErrChannelNotOpen = 52,
  kErrFileNotFound = 53,
  kErrBadFileMode = 54,
  kErrChannelOpen = 55,
  kErrDeviceFault = 57,
  kErrDiskFull = 61,
  kErrPastEnd = 62,
  kErrBadFileName = 64,
  kErrTooManyFiles = 67,
  kErrBadDevice = 68,
  kErrWriteProtected = 70,
  kErrNotReady = 71,
  kErrMediumFault = 72,
  kErrAccessDenied = 75,
  kErrPathNotFound = 76,
  kErrOutOfStack = 201,
  kErrDamaged = 242,
};

[[noreturn]] inline void raiseError(std::uint16_t number) {
  throw Failure{number};
}

}  // namespace qv
