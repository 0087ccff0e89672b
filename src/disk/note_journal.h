// A journal of the notes a pad stored and has not saved yet, so a kill or a power cut
// loses none of them: each stored note and each Delete is appended and synced before the
// page is drawn again. It is private, locked while its pad lives, beside the data file
// or in the state directory where that directory takes none, and names the data file by
// its directory's path and its name (a device and inode can change across the very
// reboot a power cut brings). Each entry says "page i is now this text, changed from a
// note whose digest was d", so applying one twice changes nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "disk/place.h"

namespace qv {

struct JournalEntry {
  int page = 0;
  std::uint64_t from = 0;  // the digest of the note it replaced
  std::string text;        // empty for a Delete
};

// A journal a pad that is gone left.
struct DeadJournal {
  std::string where;  // for the user: its name, or its whole path in the state directory
  std::string name;   // in its directory
  bool inState = false;
  bool foreign = false;               // of another data file (a copied directory)
  bool othersOwn = false;             // another user's: never applied
  time_t written = 0;                 // when it was last written, for the order they are applied in
  std::vector<JournalEntry> entries;  // every whole entry; a torn last one is left out
};

class NoteJournal {
 public:
  explicit NoteJournal(FileSystem& fs) : fs_(fs), file_(fs, -1), place_(fs, -1) {}
  NoteJournal(const NoteJournal&) = delete;
  NoteJournal& operator=(const NoteJournal&) = delete;

  // The data file the entries are for: the place it was read from, and where the state
  // directory is. Nothing is made until the first entry.
  void attach(Place place, std::string stateDirectory);

  // Appends the entry and makes it durable; 0, or the errno of what failed.
  int append(const JournalEntry& entry);
  // The notes are saved, or the user chose to drop them. Never raises: 0, or why the file
  // stays (under where()), and the next start brings its notes back.
  int remove() noexcept;
  const std::string& where() const { return where_; }
  bool exists() const { return file_.valid(); }
  // The run is over: every descriptor goes; the file, where there is one, stays for the
  // next start. Never raises.
  void close() noexcept {
    file_.reset();
    home_.reset();
    place_.directory.reset();
  }

  // The journals of pads that are gone, for the attached data file, oldest first. Never
  // raises: a journal that cannot be read is passed over.
  std::vector<DeadJournal> findDead() noexcept;
  void removeDead(const DeadJournal& journal) noexcept;

  // The bytes a journal holds, for the reader fuzzer and tests: the header's data file and
  // every whole entry. False where the header is not a journal's.
  static bool read(const std::string& bytes, std::string& dataFile,
                   std::vector<JournalEntry>& entries);

 private:
  int create();
  std::string identity();

  FileSystem& fs_;
  Descriptor file_;
  Place place_;  // the data file's
  std::string stateDirectory_;
  std::unique_ptr<Place> home_;  // the journal's own directory and name
  std::string where_;            // its name for the user
  off_t end_ = 0;
};

}  // namespace qv
