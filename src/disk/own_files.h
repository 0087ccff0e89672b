// The home of the pad's own files for one data file: the directory beside it and the
// state directory, where each kind of file (file_kinds.h) is made, found and removed.
// The state directory is made only when something is written there. Each directory is
// listed once per phase (a phase starts at each take of the lock, so a journal a pad
// made and died with is never missed), and an entry's owner is told by one rule.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/file_kinds.h"
#include "disk/file_system.h"
#include "disk/place.h"
#include "disk/process_tag.h"
#include "disk/state_directory.h"

namespace qv {

// Whose a file is, as far as trusting it goes.
enum class Whose { kUser, kDirectoryOwner, kDataOwner, kOther };

class OwnFiles {
 public:
  OwnFiles(FileSystem& fs, Place data, std::string statePath);
  OwnFiles(const OwnFiles&) = delete;
  OwnFiles& operator=(const OwnFiles&) = delete;

  FileSystem& fs() { return fs_; }
  const Place& data() const { return data_; }
  const std::string& statePath() const { return statePath_; }

  // A new phase: what the directories hold is read again when next asked.
  void newPhase() { listings_[0].reset(), listings_[1].reset(); }

  // A place in the directory beside the data file, or in the state directory (made with
  // kMake), named for `kind`: the base of its private names, or its fixed name (the
  // history's whole name, too). Its
  // directory is invalid where it cannot be had, and its error says why.
  Place placeFor(FileKind kind, bool inState, StateUse use = StateUse::kFind);
  // The start of a name in the state directory for a file of the data file's: its
  // directory's path, "/home/u/notes" as "%home%u%notes%"; empty where the path cannot
  // be told. The data file's name follows.
  const std::string& stateStartOf();
  // The path the data file's directory has, asked once; empty where it cannot be told.
  const std::string& directoryPath();
  // For the user: a name beside the data file as it is, one in the state directory whole.
  std::string whereOf(bool inState, const std::string& name) const;

  // The errno of the failed read of this phase's listing of that directory; 0 where it
  // was read, or there is no such directory.
  int listingError(bool inState) const { return listingErrors_[inState ? 1 : 0]; }
  // The private files of `kind` in both directories, from this phase's listings.
  struct Found {
    std::string name;
    bool inState = false;
    bool tagged = false;  // names of the oldest form have no tag
    NameTag tag;
  };
  std::vector<Found> privateFiles(FileKind kind);

  // Every entry of a directory, from this phase's listing; empty where it cannot be read.
  const std::vector<std::string>& listing(bool inState);
  // Whether this phase's listing of the state directory holds the one file of `kind` a
  // data file has (the history): a look that costs no call once the directory is listed.
  bool listedInState(FileKind kind);

  // One rule for every kind: the user's, the directory owner's, the data file's owner's.
  Whose whose(const struct stat& info);

 private:
  std::string baseFor(FileKind kind) const;

  FileSystem& fs_;
  Place data_;
  std::string statePath_;
  std::optional<std::vector<std::string>> listings_[2];  // beside, in state
  int listingErrors_[2] = {0, 0};                        // why one came out empty
  std::optional<std::string> path_;
  std::optional<std::string> stateStart_;
};

}  // namespace qv
