// Where a name really leads: the directory that holds the file, opened once, and the
// file's own name in it. Every later call goes through that directory's descriptor, so
// a link swapped in for any part of the way after the start cannot redirect a save.
// Links are followed here rather than by the kernel, because a save replaces the file
// at their end; so the rules that keep a shared directory safe are applied here too.
#pragma once

#include <sys/stat.h>

#include <string>

#include "disk/file_system.h"

namespace qv {

struct Place {
  Place(FileSystem& fs, int dir) : directory(fs, dir) {}

  Descriptor directory;  // opened for paths only: it may be searchable and not readable
  std::string name;      // the file's name in it
  std::string given;     // the name as the program gave it, for reports
  int error = 0;         // where `directory` could not be had: why
};

// Resolves `given` (a name, or a path of names) from the working directory. Every link on
// the way, in every part, is followed only where the kernel's protected-symlinks rule would
// (the link is the pad user's own, or its directory's owner's, or the directory is not both
// sticky and world-writable). A last name matches an entry that differs in case only, where
// the exact one is missing and the directory can be read. Throws a Refusal for a link it may
// not follow, a dangling link, a loop, anything at the end that is not a regular file, and
// a file in a sticky, world-writable directory that is neither the user's nor the directory
// owner's; raises 76 when a directory on the way is missing, the mapped errno otherwise.
Place resolvePlace(FileSystem& fs, const std::string& given);

// A directory anyone may put a file in, where only an entry's owner may remove it (/tmp).
bool sharedSticky(const struct stat& directory);

// A second place in the directory of `beside`: `name` there, matched without regard to
// case like any last name. Raises the mapped errno.
Place placeBeside(FileSystem& fs, const Place& beside, const std::string& name);

// Opens the file at `place` with `access` (O_RDONLY or O_RDWR), never blocking. A link
// found there since it was resolved is followed only when it is the user's own or the
// directory owner's (the place then moves to the link's end), else refused. Throws a
// Refusal for anything but a regular file; raises the mapped errno otherwise. `info` is
// the open file's status. Returns -1 when there is no such file.
int openAtPlace(FileSystem& fs, Place& place, int access, struct stat& info);

// Flags for a descriptor of a directory that is only walked through.
inline constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace qv
