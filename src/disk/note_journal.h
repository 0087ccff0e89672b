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
#include "disk/note_history.h"
#include "disk/own_files.h"
#include "disk/place.h"

namespace qv {

struct JournalEntry {
  int page = 0;
  std::uint64_t from = 0;  // the digest of the note it replaced
  std::string text;        // empty for a Delete
  long long when = 0;      // when it was stored, in nanoseconds by this machine's clock
  std::string was;         // the text it replaced, for the history; the first form has none
  std::uint64_t at = 0;    // where it starts in its journal, as read
};

// What a journal's header says: the data file it is for and, from the second form on,
// the whole tag of the pad that made it.
struct JournalHeader {
  int form = 0;
  std::string dataFile;
  bool tagged = false;
  ProcessTag maker;
};

// A journal another pad left, found beside the data file or in the state directory.
struct DeadJournal {
  explicit DeadJournal(FileSystem& fs) : file(fs, -1) {}

  std::string where;  // for the user: its name, or its whole path in the state directory
  std::string name;   // in its directory
  bool inState = false;
  bool foreign = false;    // of another data file (a copied directory)
  bool othersOwn = false;  // another user's: never applied
  // A live pad's on another machine: never applied nor removed here; that machine's next
  // start brings it back. Named to the user with the machine.
  bool otherMachine = false;
  std::string machine;
  time_t written = 0;                 // when it was last written, for the order they are applied in
  std::vector<JournalEntry> entries;  // every whole entry; a torn last one is left out
  Descriptor file;                    // held, with its record lock, until it is removed
};

class NoteJournal {
 public:
  explicit NoteJournal(FileSystem& fs) : fs_(fs), file_(fs, -1) {}
  NoteJournal(const NoteJournal&) = delete;
  NoteJournal& operator=(const NoteJournal&) = delete;

  // The data file the entries are for: the place it was read from, and where the state
  // directory is. Nothing is made until the first entry.
  void attach(std::shared_ptr<OwnFiles> home) { files_ = std::move(home); }

  // Appends the entry and makes it durable; 0, or the errno of what failed.
  int append(const JournalEntry& entry);
  // The notes are saved, or the user chose to drop them. Never raises: 0, or why the file
  // stays (under where()), and the next start brings its notes back.
  int remove() noexcept;
  const std::string& where() const { return where_; }
  // When the attached data file was last written, in nanoseconds by the file system's
  // clock; 0 where it cannot be told.
  long long dataFileWritten() noexcept;
  bool exists() const { return file_.valid(); }
  // The run is over: every descriptor goes; the file, where there is one, stays for the
  // next start. Never raises.
  void close() noexcept {
    file_.reset();
    home_.reset();
    files_.reset();
  }

  // The journals of pads that are gone, for the attached data file, oldest first, and
  // those another user or another machine holds, to be named. Called under the data lock;
  // each dead one stays locked by this pad until removeDead, so two pads starting at once
  // apply it once. Never raises: a journal that cannot be read is passed over.
  std::vector<DeadJournal> findDead() noexcept;
  // The texts this run's entries took off their pages, for the history: each with where
  // it is in this journal, so it is entered once however often it is handed over.
  std::vector<HistoryEntry> takenTexts() const;

  // How many journals the latest findDead found held by a live pad of this machine: pads
  // with notes not yet saved, which their Esc merges with this pad's.
  int liveFound() const { return liveFound_; }
  void removeDead(DeadJournal& journal) noexcept;

  // The journals of the attached data file, a live pad's or a gone pad's, and the pages
  // their notes are for: read only, nothing locked, applied or removed. Never raises: a
  // journal that cannot be read is passed over.
  struct Pending {
    int journals = 0;
    int notes = 0;  // one for each page a journal changed
  };
  Pending pending() noexcept;

  // The bytes a journal holds, for the reader fuzzer and tests: the header and every
  // whole entry. False where the header is not a journal's. Entries of the first form
  // have no time of their own: they get `written`.
  static bool read(const std::string& bytes, JournalHeader& header,
                   std::vector<JournalEntry>& entries, time_t written = 0);
  static bool read(const std::string& bytes, std::string& dataFile,
                   std::vector<JournalEntry>& entries) {
    JournalHeader header;
    const bool whole = read(bytes, header, entries);
    dataFile = header.dataFile;
    return whole;
  }

 private:
  // Makes the journal with `first` in it: one write and one sync for both.
  int create(const std::string& first);
  std::string identity();

  FileSystem& fs_;
  Descriptor file_;
  std::shared_ptr<OwnFiles> files_;  // the data file's, and where the journal goes
  std::unique_ptr<Place> home_;      // the journal's own directory and name
  std::string where_;                // its name for the user
  off_t end_ = 0;
  std::vector<HistoryEntry> taken_;
  int liveFound_ = 0;
};

}  // namespace qv
