#include "disk/os_error.h"

#include <cerrno>

#include "values/failure.h"

namespace qv {
namespace {

struct ErrnoRow {
  int error;
  std::uint16_t number;
  const char* brief;    // nullptr: "error n"
  const char* shorter;  // nullptr: none
  unsigned classes;
};

// A missing directory is found out before the open and raised as 76; a short write is
// raised as 61; on a plain file only a lock or a lease makes a call come back with
// EAGAIN or ENOLCK, hence 70 for them. An errno not listed is 75, "error n" on row 25.
constexpr ErrnoRow kRows[] = {
    {ENOENT, kErrFileNotFound, "no such file", nullptr, 0},
    {ENOTDIR, kErrPathNotFound, "not a directory", nullptr, kNameCannotBeHad},
    {ELOOP, kErrPathNotFound, "too many links", nullptr, 0},
    {ENAMETOOLONG, kErrPathNotFound, "name too long", nullptr, kTakesNoFiles},
    {ENOSPC, kErrDiskFull, "disk full", nullptr, kNoNewFile | kTakesNoFiles},
    {EDQUOT, kErrDiskFull, "quota full", nullptr, kNoNewFile | kTakesNoFiles},
    {EFBIG, kErrDiskFull, "file too large", nullptr, 0},
    {EROFS, kErrWriteProtected, "read-only disk", nullptr,
     kNameCannotBeHad | kNotWritable | kTakesNoFiles},
    {ETXTBSY, kErrWriteProtected, "file busy", nullptr, 0},
    // The directory lock, held by another pad past the wait; "locked by another pad"
    // would not fit beside the keys.
    {EAGAIN, kErrWriteProtected, "held by another pad", "locked", 0},
    {ENOLCK, kErrWriteProtected, "no locks left", nullptr, kNoLocks},
    {EMFILE, kErrTooManyFiles, "too many files open", "too many files", 0},
    {ENFILE, kErrTooManyFiles, "too many files open", "too many files", 0},
    {ENOMEM, kErrOutOfMemory, "out of memory", nullptr, 0},
    {EBADF, kErrInternal, nullptr, nullptr, 0},
    {EFAULT, kErrInternal, nullptr, nullptr, 0},
    {EIO, kErrMediumFault, "disk error", nullptr, 0},
    {ENXIO, kErrBadDevice, "no such device", nullptr, 0},
    {ENODEV, kErrBadDevice, "no such device", nullptr, 0},
    {EBUSY, kErrNotReady, "busy", nullptr, 0},
    {ENOMEDIUM, kErrNotReady, "no medium", nullptr, 0},
    {EACCES, kErrAccessDenied, "no permission", nullptr,
     kNameCannotBeHad | kNoNewFile | kNotWritable | kTakesNoFiles},
    {EPERM, kErrAccessDenied, "no permission", nullptr,
     kCallRefused | kNameCannotBeHad | kNoNewFile | kNotWritable},
    {EISDIR, kErrAccessDenied, "is a directory", nullptr, kNameCannotBeHad},
    {EEXIST, kErrAccessDenied, nullptr, nullptr, kNameCannotBeHad},
    {ENOTEMPTY, kErrAccessDenied, nullptr, nullptr, kNameCannotBeHad},
    {ENOSYS, kErrAccessDenied, "not supported", nullptr,
     kCallRefused | kNoLocks | kNoDirectorySync},
    // ENOTSUP is the same number on this system.
    {EOPNOTSUPP, kErrAccessDenied, "not supported", nullptr,
     kCallRefused | kNoLocks | kNoDirectorySync | kTakesNoFiles},
    {EINVAL, kErrAccessDenied, nullptr, nullptr, kNoLocks | kNoDirectorySync | kTakesNoFiles},
    {ENOTCONN, kErrAccessDenied, "connection lost", nullptr, 0},
    {ESTALE, kErrAccessDenied, "stale file handle", "stale", 0},
    {EMLINK, kErrAccessDenied, "too many links", nullptr, kTakesNoFiles},
    {ETIMEDOUT, kErrAccessDenied, "timed out", nullptr, 0},
    {EINTR, kErrAccessDenied, "interrupted", nullptr, 0},
};

const ErrnoRow* rowOf(int error) noexcept {
  for (const ErrnoRow& row : kRows) {
    if (row.error == error) return &row;
  }
  return nullptr;
}

}  // namespace

bool inClass(int error, ErrnoClass which) noexcept {
  const ErrnoRow* row = rowOf(error);
  return row != nullptr && (row->classes & which) != 0;
}

std::uint16_t errorForErrno(int error) noexcept {
  const ErrnoRow* row = rowOf(error);
  return row != nullptr ? row->number : std::uint16_t{kErrAccessDenied};
}

std::vector<std::string> errnoBriefs(int error) {
  const ErrnoRow* row = rowOf(error);
  if (row == nullptr || row->brief == nullptr) return {"error " + std::to_string(error)};
  if (row->shorter == nullptr) return {row->brief};
  return {row->brief, row->shorter};
}

void raiseErrno(int error) {
  throw Failure{errorForErrno(error), error};
}

}  // namespace qv
