// Where what cannot go beside the data file goes: the user's own state directory,
// $XDG_STATE_HOME/quorvane/, by default ~/.local/state/quorvane/.
#pragma once

#include <string>

#include "disk/file_system.h"

namespace qv {

// The path for these values of XDG_STATE_HOME and HOME (null when unset) and the home
// of the user's password entry: a relative XDG_STATE_HOME is ignored, as the convention
// says; an unset or relative HOME falls back to the password entry. Empty where none.
std::string stateDirectoryPath(const char* stateHome, const char* home, const char* passwordHome);

// From the environment and the password entry of the effective user.
std::string stateDirectoryFromEnvironment();

// Opens the directory at `path` for paths only, making it (0700) and what is missing of
// its parents where needed. Used only when it is the user's own, mode 0700 and not a
// link: anything else could be read or redirected by someone else. An invalid
// descriptor, never a failure, where it cannot be had.
Descriptor openStateDirectory(FileSystem& fs, const std::string& path);

}  // namespace qv
