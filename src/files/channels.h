// The channel list: files opened under a number and read or written item by item.
// Every failure is raised as an error number; nothing is returned as a status. A name is
// resolved to where its file really is once, at its first use; every later call for it
// goes to that place, and every open of it takes the lock every writer of the file takes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/backup.h"
#include "disk/blocks.h"
#include "disk/data_lock.h"
#include "disk/fingerprint.h"
#include "disk/in_place.h"
#include "disk/own_files.h"
#include "disk/place.h"
#include "files/end_notices.h"
#include "files/file_failure.h"
#include "files/item_reader.h"
#include "values/number.h"
#include "values/text.h"

namespace qv {

enum class FileMode { kInput, kOutput, kAppend };

class FileSystem;
struct Refusal;

class Channels {
 public:
  // An input file is read in blocks of at most `read` bytes (the whole file when it is
  // smaller), one after the other into an area of up to `area` bytes where its texts
  // can stay. Output is gathered and written once `write` bytes are held, and at close.
  struct Blocks {
    std::size_t read = kBlockSize;
    std::size_t write = kBlockSize;
    std::size_t area = std::size_t{16} << 20;
  };

  explicit Channels(FileSystem& fs);
  // Its notices go to `notices`, with everything else the run tells at its end.
  Channels(FileSystem& fs, EndNotices& notices);
  ~Channels();  // abandons whatever is still open
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  // An output channel writes beside the file and replaces it only when closed, so the
  // old bytes survive until then. An append channel writes from `dataEnd` on and drops
  // what followed it; without one it writes over a mark in the last 256 bytes, or at
  // the end.
  void openTextFile(std::string_view name, int channel, FileMode mode, int recordLength,
                    off_t dataEnd = -1);
  void openTextFile(const Text& name, int channel, FileMode mode, int recordLength,
                    off_t dataEnd = -1) {
    openTextFile(name.bytes(), channel, mode, recordLength, dataEnd);
  }

  double readNumberRecord(int channel);  // the caller rounds it into a Number
  Text readTextRecord(int channel);
  // The same item as plain bytes, for notes kept aside that are not live texts.
  std::string readTextBytes(int channel);

  void writeNumber(int channel, Number value);
  void writeText(int channel, std::string_view bytes);
  void writeText(int channel, const Text& text) { writeText(channel, text.bytes()); }
  void endRecord(int channel);
  // The quote that closes a text the file left open, for a completion written after it.
  void closeQuote(int channel);

  // The bytes written on the output or append channel just opened can be made again
  // by `again`, the same calls in the same order. A save in place then holds none of
  // them: it compares them with the file as they come, journals what differs, and has
  // them made again at the close, each written as it comes. Elsewhere nothing changes.
  // With `differing`, what the caller knows of where they can differ from the file, the
  // file is not read to find out.
  void writeAgainWith(int channel, std::function<void()> again,
                      std::optional<DifferingRange> differing = std::nullopt);

  void closeChannel(int channel);  // a channel that is not open is ignored
  // Most recently opened first; stops at a failing close. The lock stays held.
  void closeAll();

  // The program is ending: closes everything, the directories of the places resolved
  // included, and lets go of the lock; never raises.
  // Unfinished output is dropped and its file keeps its old bytes.
  void abandonAll() noexcept;

  // Takes the lock of the file `name`, held until unlock or abandonAll; every open and
  // backup takes it too, so a look and the write after it are one step for other pads.
  void lockFile(std::string_view name);
  void unlock() noexcept {
    lock_.release();
    holding_ = false;
    readOnce_.clear();
  }
  // What standard error should say of the files once the terminal is back: a save whose
  // directory could not be synced, a version kept of a file changed after a save in place
  // was cut short.
  const std::vector<std::string>& notices() const { return notices_.lines(); }
  // What row 25 should say of the files, shorter, from the latest call on; taking them
  // empties the list.
  std::vector<std::string> takeReports() { return std::exchange(reports_, {}); }
  // The latest lock opened its lock file for writing.
  bool lockFileOpen() const { return lock_.lockFileOpen(); }
  // The file system of the latest lock gave no locks at all.
  bool lockless() const { return lock_.unlocked(); }
  // While patient (the start), a lock another pad holds is waited for as long as that
  // pad's lock is live, and `waiting` is told what the wait is for; else a take gives up
  // after a few seconds.
  void setLockPatience(bool patient) { lock_.setPatient(patient); }
  void onLockWait(std::function<void(const std::string&)> waiting) {
    lock_.onWaiting(std::move(waiting));
  }

  // The file an input channel reads, every byte of it, wherever the reading stands: the
  // bytes read so far as they were read, the rest as they are now; and, where `form` is
  // given, the form of those bytes.
  Fingerprint fingerprint(int channel, PadForm* form = nullptr);
  // Whether the file under `name` is the one `print` describes. The file is read whole,
  // once: until the lock is let go or the file opened for writing, an input channel,
  // a fingerprint and fileBytes of it take these bytes and read nothing.
  DiskState lookAgain(std::string_view name, const Fingerprint& print);
  // Where reading an input channel ran into the end of its data; never raises.
  DataEnd dataEnd(int channel) noexcept;
  // Whether the file on an input channel holds text past the items read so far, which a
  // save of them would drop: an item that is not empty, or anything but blanks and line
  // ends after the end-of-file mark that ended the data. Reads the channel to its end.
  bool textPastData(int channel);
  // Every byte of the file `name` as it is now, under the lock, and no more than it held
  // when opened; after a look in this hold of the lock, the bytes the look read. With
  // `expected`, they must be the bytes it describes: a file that changed since (a writer
  // that takes no lock) fails with 70, "changed meanwhile". A missing file is 53.
  std::string fileBytes(std::string_view name, const Fingerprint* expected = nullptr);

  // A failure was raised while these channels were open: whatever output or append
  // channel is open will be dropped at its close rather than put in the file's place.
  void spoilWriting() noexcept;

  // Whether the next byte written on an output or append channel starts a line: the
  // write position is 0, or the byte before it is a CR or an LF.
  // A lone LF before it counts only where `lineFeedEnds`: the file's own rule.
  bool atRecordStart(int channel, bool lineFeedEnds);

  // A look that writes nothing: a take of the lock puts no save in place right that a dead
  // pad cut short; a read gets the file as the next take will leave it (the old bytes from
  // the journal), and notices() says so.
  void setLookOnly(bool lookOnly) { lookOnly_ = lookOnly; }

  // Smaller blocks put their edges where a small file reaches them; the files opened
  // from then on use them.
  void setBlocks(Blocks blocks) { blocks_ = blocks; }

  // The name backups are kept under, so a backup left as a second name of the file by
  // an earlier run is known for what it is.
  void nameBackup(std::string_view backupName) { backupName_ = backupName; }

  // Keeps a file that exists and is not empty as backupName, which is replaced (a link
  // there included, never followed). Does nothing for a missing or empty file.
  void keepBackup(std::string_view name, std::string_view backupName);
  void keepBackup(const Text& name, const Text& backupName) {
    keepBackup(name.bytes(), backupName.bytes());
  }

  // Where kept files go when the data file's directory cannot take them; unset, nowhere.
  void setStateDirectory(std::string path) { stateDirectory_ = std::move(path); }
  const std::string& stateDirectory() const { return stateDirectory_; }
  // The home of the pad's own files for the file `name`: one for each file, shared by
  // every room that keeps files for it. Raises as an open does.
  OwnFiles& ownFiles(std::string_view name) { return *sharedFiles(name); }
  // The same, for a room that keeps it past the channels' own run.
  std::shared_ptr<OwnFiles> sharedFiles(std::string_view name);
  // The same for a call that never raises: null where it cannot be had, and then nothing
  // can be kept for the file (kept_file.h).
  OwnFiles* filesOf(std::string_view name) noexcept;
  // Where the latest backup's bytes went: its own name, or a version's where that could
  // not be had.
  const std::string& backupWhere() const { return backupWhere_; }

  // Why the latest open or backup refused its file outright (not a regular file, a
  // link that may not be followed), in words for the user; empty when it did not.
  const std::string& refusal() const { return refusal_; }
  // Row 25's words for it, longest first; empty with it.
  const std::vector<std::string>& refusalBriefs() const { return refusalBriefs_; }
  // The size and hash of what the last output channel closed put in its file's place;
  // not `known` before one did, or after an open for output since.
  struct WrittenBytes {
    bool known = false;
    off_t size = 0;
    std::uint64_t hash = 0;
  };
  const WrittenBytes& lastWritten() const { return lastWritten_; }
  // To be called for every failure raised: keeps what the channel call that raised it
  // was doing, or nothing when no channel call did.
  void failureRaised() noexcept;
  // What failureRaised kept: the file failure behind the failure raised last.
  const FileFailure& failureBehind() const { return behind_; }
  // A failure raised for the file `name` outside the channels, kept as if a channel call
  // doing `action` had raised it.
  void recordFailure(const char* action, std::string_view name, int error) noexcept;

 private:
  struct Open;
  // A file as a look under the lock found it.
  struct ReadOnce {
    Fingerprint print;
    std::string bytes;
  };

  // What a public call is given: a channel, whose name serves only the record, or a
  // file's name, checked before the body is run.
  enum class Named { kChannel, kFile };
  // Every public call that can raise runs its body here: a failure keeps what the call
  // was doing to which file, a Refusal becomes its error number (its words kept for the
  // report), and no memory is error 7. The body is given the name as checked. A null
  // `action` keeps no record.
  template <typename Body>
  auto guarded(const char* action, std::string_view name, Named named, Body&& body)
      -> decltype(body(std::declval<const std::string&>()));

  // The bodies of the public calls of the same purpose.
  void openFile(std::string_view name, const std::string& checked, int channel, FileMode mode,
                int recordLength, off_t dataEnd);
  void closeOpen(int channel);
  void writeAgain(Open& open);
  void forget(int channel) noexcept;
  bool recordStartAt(int channel, bool lineFeedEnds);
  void copyToBackup(const std::string& source, std::string_view backupName);
  std::string bytesOf(const std::string& checked, const Fingerprint* expected);
  DiskState lookAt(const std::string& checked, const Fingerprint& print);
  Place& placeOf(const std::string& checked);
  OwnFiles& homeOf(const std::string& checked) { return *sharedHomeOf(checked); }
  std::shared_ptr<OwnFiles> sharedHomeOf(const std::string& checked);

  Open* find(int channel);
  std::string_view nameOf(int channel);
  Open& readable(int channel);
  Open& writable(int channel);
  template <typename Read>
  auto readItem(int channel, Read&& read) -> decltype(read(std::declval<ReadAhead&>()));
  void writePiece(Open& open, std::string_view bytes);
  void flush(Open& open);
  void openInput(Open& open, Place& place, const std::string& checked);
  void openAppend(Open& open, Place& place, OwnFiles& home, off_t dataEnd);

  // Every take of the lock: a new phase for the homes, then a dead pad's rewrite in place
  // put right before the file is looked at.
  void takeLock(const std::string& checked);
  void mendInPlace(const std::string& checked);
  void lookInPlace(const std::string& checked);
  void tell(std::string notice, std::string report);
  [[noreturn]] void refuse(const Refusal& refusal);
  void clearRefusal() noexcept {
    refusal_.clear();
    refusalBriefs_.clear();
  }
  const BackupLink* backupLink(const Place& data);

  FileSystem& fs_;
  Blocks blocks_;
  DataLock lock_;
  std::map<std::string, Place> places_;  // every name resolved, by the name as checked
  std::map<std::string, std::shared_ptr<OwnFiles>> homes_;  // by the same name
  std::vector<std::unique_ptr<Open>> open_;                 // in the order they were opened
  std::string refusal_;
  std::vector<std::string> refusalBriefs_;
  WrittenBytes lastWritten_;
  // The latest backup made as a second name of its file: the pad's own name for the
  // file's old bytes, so it does not count among the file's names.
  std::optional<BackupLink> backupLink_;
  // Where the backups go, once told: a second name there left by an earlier run
  // is the backup's, not one of the file's own.
  std::string backupName_;
  std::string backupWhere_;
  BackupLink foundBackup_;
  std::string stateDirectory_;
  EndNotices ownNotices_;  // where none were given
  EndNotices::Into notices_;
  bool lookOnly_ = false;
  std::map<std::string, std::string> rolledBack_;  // by the name as checked, in a look
  std::set<std::string> readBefore_;               // names read once already this run
  bool holding_ = false;                           // the lock, since its latest take
  std::map<std::string, std::shared_ptr<const ReadOnce>> readOnce_;  // in this hold, by name
  std::vector<std::string> reports_;
  FileFailure latest_;  // set by a channel call that raises, until failureRaised takes it
  FileFailure behind_;
};

}  // namespace qv
