#include "disk/os_error.h"

#include <cerrno>

#include "values/failure.h"

namespace qv {
namespace {
thread_local int lastRaisedErrno = 0;
}  // namespace

//   ENOENT                        53 file not found (a missing directory is found out
//                                    before the open and raised as 76)
//   ENOTDIR ELOOP ENAMETOOLONG    76 path not found: the path cannot lead to a file
//   ENOSPC EDQUOT EFBIG           61 disk full (a short write is raised as 61 too)
//   EROFS ETXTBSY                 70 write-protected medium or sharing violation
//   EAGAIN ENOLCK                 70 lock violation: on a plain file only a lock or a
//                                    lease makes a call come back with these
//   EACCES EPERM EISDIR           75 access denied
//   EMFILE ENFILE                 67 too many open files
//   ENOMEM                         7 not enough memory
//   EBADF EFAULT                  51 invalid handle or internal inconsistency
//   EIO                           72 fault on the medium
//   ENXIO ENODEV                  68 invalid drive or unit
//   EBUSY ENOMEDIUM               71 drive not ready
//   anything else                 75
std::uint16_t errorForErrno(int error) {
  switch (error) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return kErrPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case EROFS:
    case ETXTBSY:
    case EAGAIN:
    case ENOLCK: return kErrWriteProtected;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case ENOMEM: return kErrOutOfMemory;
    case EBADF:
    case EFAULT: return kErrInternal;
    case EIO: return kErrMediumFault;
    case ENXIO:
    case ENODEV: return kErrBadDevice;
    case EBUSY:
    case ENOMEDIUM: return kErrNotReady;
    case EACCES:
    case EPERM:
    case EISDIR:
    default: return kErrAccessDenied;
  }
}

void raiseErrno(int error) {
  lastRaisedErrno = error;
  raiseError(errorForErrno(error));
}

int raisedErrno() noexcept {
  return lastRaisedErrno;
}

void clearRaisedErrno() noexcept {
  lastRaisedErrno = 0;
}

}  // namespace qv
