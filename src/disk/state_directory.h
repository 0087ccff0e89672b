// Where what cannot go beside the data file goes: the user's own state directory,
// $XDG_STATE_HOME/quorvane/, by default ~/.local/state/quorvane/.
#pragma once

#include <string>

#include "disk/file_system.h"

namespace qv {

// The path for these values of XDG_STATE_HOME and HOME (null when unset) and the home
// of the user's password entry: a relative XDG_STATE_HOME is ignored, as the convention
// says; an unset or relative HOME falls back to the password entry, as does a HOME that
// is not the user's own (`homeIsOwn` false: root given another user's HOME). Empty
// where none.
std::string stateDirectoryPath(const char* stateHome, const char* home, const char* passwordHome,
                               bool homeIsOwn = true);

// From the environment and the password entry of the effective user.
std::string stateDirectoryFromEnvironment();

// To look in the state directory, or to write there.
enum class StateUse { kFind, kMake };

// Opens the directory at `path` for paths only. With kMake it is made (0700), with what is
// missing of its parents, each only inside a directory of the user's own: a look makes
// nothing, and root never makes a directory in another user's home. Used only when it is
// the user's own, mode 0700 and not a link: anything else could be read or redirected by
// someone else. An invalid descriptor, never a failure, where it cannot be had or, for a
// look, is not there; `why` then gets the errno of what failed, EPERM where it is not the
// user's own and private, ENOENT where there is no path.
Descriptor openStateDirectory(FileSystem& fs, const std::string& path, StateUse use,
                              int* why = nullptr);

}  // namespace qv
