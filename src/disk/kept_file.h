// Notes kept for the user in a file no later save overwrites: a rescue of notes a save
// could not write, a version a save could not keep in the data file. Its name says
// when and why, "<data name>.<yyyymmdd-hhmmss>.<why>", and it goes beside the data
// file or, where that directory cannot take it, into the state directory (named there
// for the data file's directory too). Created exclusively: a name planted in advance
// only makes the pad take the next ("....<why>.2"). Never readable by more users than
// the data file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "disk/file_kinds.h"
#include "disk/file_system.h"
#include "disk/own_files.h"

namespace qv {

struct Place;

struct KeptFile {
  std::string name;  // in its directory; empty when nothing could be kept
  bool inState = false;
  std::string where;  // for the user: the name beside the data file, or the whole path
  int error = 0;      // why nothing could be kept
};

// Keeps `bytes` as described above, for the data file of `home`. Never raises: what
// failed is in `error`.
KeptFile keepFile(OwnFiles& home, FileKind kind, std::string_view bytes) noexcept;

// Removes what keepFile made: 0, or why it is still there. Never raises.
int removeKept(OwnFiles& home, const KeptFile& kept) noexcept;

// Where files of `kind` kept for the data file are now, as keepFile gives `where`: only
// regular files of the user's own (run as root, of the data file's owner too), so nothing
// another user planted is named as the user's.
std::vector<std::string> findKept(OwnFiles& home, FileKind kind) noexcept;

// The same where the home could not be had (null): nothing is kept, removed or found,
// and the error says only that the disk failed.
KeptFile keepFile(OwnFiles* home, FileKind kind, std::string_view bytes) noexcept;
int removeKept(OwnFiles* home, const KeptFile& kept) noexcept;
std::vector<std::string> findKept(OwnFiles* home, FileKind kind) noexcept;

}  // namespace qv
