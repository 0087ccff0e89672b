// The channel list: files opened under a number and read or written item by item.
// Every failure is raised as an error number; nothing is returned as a status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_failure.h"
#include "files/replacement.h"
#include "values/number.h"
#include "values/text.h"

namespace qv {

enum class FileMode { kInput, kOutput, kAppend };

class FileSystem;
struct Refusal;

class Channels {
 public:
  explicit Channels(FileSystem& fs);
  ~Channels();  // abandons whatever is still open
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  // An output channel writes beside the file and replaces it only when closed, so the
  // old bytes survive until then.
  void openTextFile(const Text& name, int channel, FileMode mode, int recordLength);

  double readNumberRecord(int channel);  // the caller rounds it into a Number
  Text readTextRecord(int channel);

  void writeNumber(int channel, Number value);
  void writeText(int channel, const Text& text);
  void endRecord(int channel);

  void closeChannel(int channel);  // a channel that is not open is ignored
  void closeAll();                 // most recently opened first; stops at a failing close

  // The program is ending: closes everything and never raises. Unfinished output is
  // dropped and its file keeps its old bytes.
  void abandonAll() noexcept;

  // A failure was raised while these channels were open: whatever output or append
  // channel is open will be dropped at its close rather than put in the file's place.
  void spoilWriting() noexcept;

  // Whether the next byte written on an output or append channel starts a line: the
  // write position is 0, or the bytes before it end in CR or CR LF.
  bool atRecordStart(int channel);

  // Keeps a file that exists and is not empty as backupName, which is replaced (a link
  // there included, never followed). Does nothing for a missing or empty file.
  void keepBackup(const Text& name, const Text& backupName);

  // Why the latest open or backup refused its file outright (not a regular file, a
  // link that may not be followed), in words for the user; empty when it did not.
  const std::string& refusal() const { return refusal_; }
  // To be called for every failure raised: keeps what the channel call that raised it
  // was doing, or nothing when no channel call did.
  void failureRaised() noexcept;
  // What failureRaised kept: the file failure behind the failure raised last.
  const FileFailure& failureBehind() const { return behind_; }

 private:
  struct Open;

  // The bodies of the public calls of the same purpose.
  void openFile(const Text& name, int channel, FileMode mode, int recordLength);
  void closeOpen(int channel);
  bool recordStartAt(int channel);
  void copyToBackup(const Text& name, const Text& backupName);

  Open* find(int channel);
  std::string nameOf(int channel);
  Open& writable(int channel);
  void writePiece(Open& open, const void* bytes, std::size_t size);
  void openInput(Open& open, const std::string& path, int recordLength);
  void openAppend(Open& open, const std::string& path);

  [[noreturn]] void refuse(const Refusal& refusal);
  const Replacement::BackupLink* backupLink() const;

  FileSystem& fs_;
  std::vector<std::unique_ptr<Open>> open_;  // in the order they were opened
  std::string refusal_;
  // The latest backup made as a second name of its file, which is no name of the file's own.
  std::optional<Replacement::BackupLink> backupLink_;
  FileFailure latest_;  // set by a channel call that raises, until failureRaised takes it
  FileFailure behind_;
};

}  // namespace qv
