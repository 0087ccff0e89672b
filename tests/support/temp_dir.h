// A fresh directory on disk, made the working directory while it lives, and the few
// helpers tests and benchmarks use to lay down byte fixtures in it and look at them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::testing {

class TempDir {
 public:
  TempDir();  // throws when the directory cannot be made or entered
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The names in the directory, sorted, one blank between.
  std::string listing() const;

  // Relative names resolve in the current directory, which is this one while it lives.
  static void write(const std::string& name, const std::string& bytes);  // throws on failure
  static std::string read(const std::string& name);                      // "" when unreadable
  static bool exists(const std::string& name);    // an entry, even a dangling link
  static mode_t modeOf(const std::string& name);  // permission bits; throws when missing
  // Every entry but "." and "..", sorted, so a leftover private file shows up. The lock
  // file a pad keeps beside its data file is there by design, and left out.
  static std::vector<std::string> entries(const std::string& directory = ".");

 private:
  std::string previous_;
  std::string path_;
};

// The data file of eight empty notes.
inline const std::string kDefaultFile =
    "8\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n";

// The lock file a pad keeps beside a data file, "." + its name + ".lock", and the file it
// holds while it has the lock, "." + its name + ".held".
inline bool isLockFileName(const std::string& name) {
  return name.size() > 6 && name[0] == '.' && (name.ends_with(".lock") || name.ends_with(".held"));
}

// The journal of stored notes a running pad keeps beside its data file:
// "<name>.notes.<random>.<tag>.tmp". It is there by design while notes are unsaved.
inline bool isNoteJournalName(const std::string& name) {
  return name.find(".notes.") != std::string::npos && name.ends_with(".tmp");
}

// What the listings of the tests leave out: files there by design.
inline bool isPadsOwnFile(const std::string& name) {
  return isLockFileName(name) || isNoteJournalName(name);
}

}  // namespace qv::testing
