/*
 * Works out where the pad's own files for one data file go, beside it or in the state directory,
 * and finds those already there. A kind first gets a base name from the data file's name; in the
 * state directory the encoded path of the data file's directory goes in front. Searches run over
 * listings kept until a new phase begins, or, for the state directory, until a place is asked for
 * with kMake. The directory path and its encoded form are worked out once and outlive the phases.
 */
#include "disk/own_files.h"

#include <algorithm>
#include <cstdio>

#include "disk/private_file.h"
#include "disk/state_directory.h"

namespace qv {
namespace {

constexpr std::size_t kLongestPrefix = 150;

bool fixedName(FileKind kind) {
  const Lifetime lifetime = kindRow(kind).lifetime;
  return lifetime == Lifetime::kLasting || lifetime == Lifetime::kHeld;
}

}  // namespace

namespace {

// In the state directory a file carries the data file's directory in its name, so the
// next start there finds it: "/home/u/notes" becomes "%home%u%notes%".
std::string stateNameOfPath(const std::string& path) {
  // An empty path means it could not be told, and stays empty; the root "/" becomes "%", so the
  // two stay apart.
  if (path.empty()) return std::string();
  std::string prefix;
  for (const char c : path) {
    // Doubling a real percent sign keeps "/a%b" ("%a%%b%") apart from "/a/b" ("%a%b%").
    if (c == '%')
      prefix += "%%";
    else if (c == '/')
      prefix += '%';
    else
      prefix += c;
  }
  if (prefix.empty() || prefix.back() != '%') prefix += '%';
  // A deep directory would make too long a name; its start and a hash say enough.
  if (prefix.size() > kLongestPrefix) {
    // The hash runs over the whole prefix before it is cut, so deep directories with the same
    // first 138 characters still get different names, barring a collision. The mask gives the same
    // 8 digits whatever the width of long.
    unsigned long hash = 5381;
    for (const char c : prefix) hash = hash * 33 + static_cast<unsigned char>(c);
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%08lx%%", hash & 0xffffffffUL);
    // 138 kept characters and a tail of 10 make 148, within the limit.
    prefix = prefix.substr(0, kLongestPrefix - 12) + tail;
  }
  return prefix;
}

}  // namespace

OwnFiles::OwnFiles(FileSystem& fs, Place data, std::string statePath)
    : fs_(fs), data_(std::move(data)), statePath_(std::move(statePath)) {}

// A failed look is kept as an empty path, so it is not tried again.
const std::string& OwnFiles::directoryPath() {
  if (!path_) {
    std::string path;
    if (fs_.pathOf(data_.directory.get(), path).failed()) path.clear();
    path_ = std::move(path);
  }
  return *path_;
}

const std::string& OwnFiles::stateStartOf() {
  if (!stateStart_) stateStart_ = stateNameOfPath(directoryPath());
  return *stateStart_;
}

std::string OwnFiles::whereOf(bool inState, const std::string& name) const {
  return inState ? statePath_ + "/" + name : name;
}

std::string OwnFiles::baseFor(FileKind kind) const {
  // The state's own kinds are one file a data file; every other kept kind is named at each
  // making.
  return inStateOnly(kind) ? data_.name + "." + std::string(kindRow(kind).suffix)
         : kindRow(kind).lifetime == Lifetime::kKept ? data_.name
         : fixedName(kind)                           ? fixedNameFor(kind, data_.name)
                                                     : privateBaseFor(kind, data_.name);
}

Place OwnFiles::placeFor(FileKind kind, bool inState, StateUse use) {
  const std::string base = baseFor(kind);
  if (!inState) {
    // Opening "." gives the place a descriptor of its own, so closing it leaves the data file's
    // directory open.
    const SysResult opened = fs_.openAt(data_.directory.get(), ".", kDirectoryFlags, 0);
    Place place(fs_, opened.failed() ? -1 : static_cast<int>(opened.value));
    place.name = base;
    place.error = opened.error;
    return place;
  }
  int why = 0;
  Place place(fs_, openStateDirectory(fs_, statePath_, use, &why).release());
  place.error = why;
  if (place.directory.valid()) place.name = stateStartOf() + base;
  // Made now: the next look at it must see what goes in.
  if (use == StateUse::kMake) listings_[1].reset();
  return place;
}

const std::vector<std::string>& OwnFiles::listing(bool inState) {
  std::optional<std::vector<std::string>>& kept = listings_[inState ? 1 : 0];
  if (kept) return *kept;
  // Filled before the read, so a failure too is kept for the phase, as an empty list with its
  // errno.
  kept.emplace();
  int& error = listingErrors_[inState ? 1 : 0];
  error = 0;
  if (!inState) {
    if (const SysResult listed = fs_.listDirectory(data_.directory.get(), *kept); listed.failed()) {
      kept->clear();
      error = listed.error;
    }
    return *kept;
  }
  const Descriptor state = openStateDirectory(fs_, statePath_, StateUse::kFind);
  // A state directory that cannot be opened counts as empty, with error 0.
  if (!state.valid()) return *kept;
  if (const SysResult listed = fs_.listDirectory(state.get(), *kept); listed.failed()) {
    kept->clear();
    error = listed.error;
  }
  return *kept;
}

bool OwnFiles::listedInState(FileKind kind) {
  const std::vector<std::string>& listed = listing(true);
  if (listed.empty()) return false;
  return std::find(listed.begin(), listed.end(), stateStartOf() + baseFor(kind)) != listed.end();
}

std::vector<OwnFiles::Found> OwnFiles::privateFiles(FileKind kind) {
  std::vector<Found> found;
  const std::string base = privateBaseFor(kind, data_.name);
  for (const bool inState : {false, true}) {
    const std::string start = inState ? stateStartOf() + base : base;
    for (const std::string& entry : listing(inState)) {
      Found file;
      const PrivateName name = privateNameOf(entry, start, file.tag);
      if (name == PrivateName::kNone) continue;
      file.name = entry;
      file.inState = inState;
      file.tagged = name == PrivateName::kTagged;
      found.push_back(std::move(file));
    }
  }
  return found;
}

// The first match wins: a user who also owns the directory is kUser. A failed stat only moves on
// to the next test.
Whose OwnFiles::whose(const struct stat& info) {
  if (info.st_uid == fs_.effectiveUser()) return Whose::kUser;
  struct stat directory {};
  if (!fs_.fstat(data_.directory.get(), directory).failed() && info.st_uid == directory.st_uid) {
    return Whose::kDirectoryOwner;
  }
  struct stat data {};
  if (!fs_.statAt(data_.directory.get(), data_.name, data).failed() && info.st_uid == data.st_uid) {
    return Whose::kDataOwner;
  }
  return Whose::kOther;
}

}  // namespace qv
