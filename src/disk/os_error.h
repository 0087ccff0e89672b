// How the host's errno values become the pad's error numbers, their words on row 25, and
// the classes of errno the pad acts on: one table, so each errno's meaning is said once.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// What the pad does differently for an errno; an errno may be in several classes.
enum ErrnoClass : unsigned {
  // The file system does not do the call at all (modes on FAT, hard links on a share).
  kCallRefused = 1U << 0,
  // Record locks are not kept here.
  kNoLocks = 1U << 1,
  // A name in this directory cannot be had (not allowed, taken, or not a directory).
  kNameCannotBeHad = 1U << 2,
  // No new file can be made here, though an existing one may still be rewritten.
  kNoNewFile = 1U << 3,
  // The file may be read but not written.
  kNotWritable = 1U << 4,
  // A directory that cannot be synced here (some network and FUSE file systems).
  kNoDirectorySync = 1U << 5,
  // What an exclusive create answers where the directory takes no new file at all; any
  // other answer (a network client's EPERM to the loser of two creates) may be a race lost.
  kTakesNoFiles = 1U << 6,
};

bool inClass(int error, ErrnoClass which) noexcept;

std::uint16_t errorForErrno(int error) noexcept;

// Row 25's words for an errno a save can meet, longest first; each fits beside any
// save's report and the keys. The long words are strerror's.
std::vector<std::string> errnoBriefs(int error);

// Raises the error number that stands for this errno, carrying the errno in the failure.
[[noreturn]] void raiseErrno(int error);

}  // namespace qv
