#include "files/channels.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "files/backup.h"
#include "files/file_number.h"
#include "files/file_system.h"
#include "files/file_target.h"
#include "files/item_reader.h"
#include "files/names.h"
#include "files/os_error.h"
#include "files/refusal.h"
#include "files/replacement.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr off_t kMarkSearch = 256;
constexpr mode_t kNewFileMode = 0666;

// A descriptor that is closed, quietly, unless it is handed on.
class Descriptor {
 public:
  Descriptor(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) closeQuietly(fs_, fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  FileSystem& fs_;
  int fd_;
};

// Runs one channel call; when it raises, `latest` says what it was doing to which file.
// The name is copied only then: the calls run once a record, and nearly always go through.
template <typename Body>
auto recorded(FileFailure& latest, const char* action, std::string_view name, Body&& body)
    -> decltype(body()) {
  latest = {};
  clearRaisedErrno();
  try {
    return body();
  } catch (const Failure&) {
    try {
      latest = FileFailure{action, std::string(name), raisedErrno()};
    } catch (...) {
      // Without memory for the words the number alone is reported.
    }
    throw;
  }
}

const char* openAction(FileMode mode) {
  switch (mode) {
    case FileMode::kInput: return "open";
    case FileMode::kOutput: return "create";
    case FileMode::kAppend: return "append to";
  }
  return "open";
}

}  // namespace

struct Channels::Open {
  Open(FileSystem& fileSystem, int channel, FileMode channelMode)
      : fs(fileSystem), number(channel), mode(channelMode) {}
  // Whatever is still held is let go without a word: output is dropped, files closed.
  ~Open() {
    input.reset();
    output.reset();
    if (ownsFd && fd >= 0) closeQuietly(fs, fd);
  }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;

  FileSystem& fs;
  int number;
  FileMode mode;
  std::string name;  // as given, for reports
  int fd = -1;
  bool ownsFd = true;                   // false when the replacement holds it
  std::unique_ptr<ReadAhead> input;     // input only
  std::unique_ptr<Replacement> output;  // output and append: the copy that replaces the file
  off_t writePosition = 0;              // output and append, the bytes held included
  std::string held;                     // written but not yet handed to the file
  bool spoiled = false;                 // a write failed: the output will be dropped
};

Channels::Channels(FileSystem& fs) : fs_(fs), lock_(fs) {}

Channels::~Channels() {
  abandonAll();
}

Channels::Open* Channels::find(int channel) {
  for (const auto& open : open_) {
    if (open->number == channel) return open.get();
  }
  return nullptr;
}

std::string_view Channels::nameOf(int channel) {
  const Open* open = find(channel);
  return open != nullptr ? std::string_view(open->name) : std::string_view();
}

void Channels::failureRaised() noexcept {
  behind_ = std::move(latest_);
  latest_ = {};
}

void Channels::openTextFile(std::string_view name, int channel, FileMode mode, int recordLength,
                            off_t dataEnd) {
  recorded(latest_, openAction(mode), name,
           [&] { openFile(name, channel, mode, recordLength, dataEnd); });
}

void Channels::openFile(std::string_view name, int channel, FileMode mode, int recordLength,
                        off_t dataEnd) {
  const std::string checked = checkedFileName(name);
  if (mode == FileMode::kInput && recordLength < 1) raiseError(kErrIllegalCall);
  if (find(channel) != nullptr) raiseError(kErrChannelOpen);
  refusal_.clear();
  try {
    // Room first, so nothing can fail once the file is open.
    open_.reserve(open_.size() + 1);
    auto open = std::make_unique<Open>(fs_, channel, mode);
    open->name = name;
    const std::string path = resolveFileName(fs_, checked);
    switch (mode) {
      case FileMode::kInput: openInput(*open, path); break;
      case FileMode::kAppend: openAppend(*open, path, dataEnd); break;
      case FileMode::kOutput:
        open->output = std::make_unique<Replacement>(fs_, path, kNewFileMode & ~fs_.creationMask(),
                                                     Replacement::Growth::kWhole, backupLink());
        open->fd = open->output->fd();
        open->ownsFd = false;
        break;
    }
    open_.push_back(std::move(open));
  } catch (const Refusal& refusal) {
    refuse(refusal);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

void Channels::refuse(const Refusal& refusal) {
  try {
    refusal_ = refusal.reason;
  } catch (const std::bad_alloc&) {
    refusal_.clear();
  }
  raiseError(refusal.number);
}

const Replacement::BackupLink* Channels::backupLink() {
  if (backupLink_) return &*backupLink_;
  if (backupName_.empty()) return nullptr;
  struct stat info {};
  const std::string path = resolveFileName(fs_, backupName_);
  if (fs_.lstat(path, info).failed() || !S_ISREG(info.st_mode)) return nullptr;
  foundBackup_ = Replacement::BackupLink{path, info.st_dev, info.st_ino};
  return &foundBackup_;
}

// The file is read in large blocks whatever its record length: the items do not depend
// on where the blocks end.
void Channels::openInput(Open& open, const std::string& path) {
  struct stat info {};
  open.fd = openRegular(fs_, followToFile(fs_, path), O_RDONLY, info);
  if (open.fd < 0) raiseErrno(ENOENT);
  open.input = std::make_unique<ReadAhead>(fs_, open.fd, readBlockFor(info.st_size, blocks_.read));
}

void Channels::openAppend(Open& open, const std::string& path, off_t dataEnd) {
  // The old bytes and the appended ones go to a copy beside the file, which takes its
  // place at close: a fault or a kill part way through leaves the file as it was.
  open.output = std::make_unique<Replacement>(fs_, path, kNewFileMode & ~fs_.creationMask(),
                                              Replacement::Growth::kAppend, backupLink());
  open.fd = open.output->fd();
  open.ownsFd = false;
  const SysResult opened = fs_.open(open.output->targetPath(),
                                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
  // A file that was there a moment ago and is now said to be missing is not empty.
  if (opened.failed() && (opened.error != ENOENT || open.output->replacesExisting())) {
    raiseErrno(opened.error);
  }
  off_t size = 0;
  off_t position = 0;
  if (!opened.failed()) {
    const Descriptor in(fs_, static_cast<int>(opened.value));
    // Rewritten in place, the old bytes are where they were; a copy takes no more of
    // them than the file held when it was opened.
    struct stat info {};
    const SysResult looked = fs_.fstat(in.get(), info);
    if (looked.failed()) raiseErrno(looked.error);
    size = open.output->inPlace() ? open.output->oldSize()
                                  : copyAtMost(fs_, in.get(), open.fd, info.st_size);
    position = size;
    // A byte at a time over the last stretch only: the mark is looked for nowhere else.
    for (off_t at = std::max<off_t>(size - kMarkSearch, 0); dataEnd < 0 && at < size; ++at) {
      unsigned char byte = 0;
      const SysResult got = fs_.pread(in.get(), &byte, 1, at);
      if (got.failed()) raiseErrno(got.error);
      if (got.value == 0 || byte == kEndMark) {
        position = at;
        break;
      }
    }
  }
  // What followed the end of the data is not carried over.
  if (dataEnd >= 0 && dataEnd < size) {
    const SysResult cut = fs_.ftruncate(open.fd, dataEnd);
    if (cut.failed()) raiseErrno(cut.error);
    position = dataEnd;
  }
  const SysResult moved = fs_.lseek(open.fd, position, SEEK_SET);
  if (moved.failed()) raiseErrno(moved.error);
  open.writePosition = position;
}

Channels::Open& Channels::readable(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode != FileMode::kInput) raiseError(kErrBadFileMode);
  return *open;
}

// One item from an input channel; no memory for it is error 7.
template <typename Read>
auto Channels::readItem(int channel, Read&& read) -> decltype(read(std::declval<ReadAhead&>())) {
  return recorded(latest_, "read", nameOf(channel), [&] {
    Open& open = readable(channel);
    try {
      return read(*open.input);
    } catch (const std::bad_alloc&) {
      raiseError(kErrOutOfMemory);
    }
  });
}

double Channels::readNumberRecord(int channel) {
  return readItem(channel, [](ReadAhead& in) { return readNumberItem(in); });
}

Text Channels::readTextRecord(int channel) {
  return readItem(channel, [](ReadAhead& in) { return readTextItem(in); });
}

std::string Channels::readTextBytes(int channel) {
  return readItem(channel, [](ReadAhead& in) { return readTextItemBytes(in); });
}

Channels::Open& Channels::writable(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode == FileMode::kInput) raiseError(kErrBadFileMode);
  return *open;
}

// Nobody sees the new bytes before the close puts them in the file's place, so they
// are held and handed over in few large writes; a failure is raised by the piece that
// filled the buffer, or by the close.
void Channels::writePiece(Open& open, std::string_view bytes) {
  if (bytes.empty()) return;
  try {
    open.held.append(bytes);
  } catch (const std::bad_alloc&) {
    open.spoiled = true;
    raiseError(kErrOutOfMemory);
  }
  open.writePosition += static_cast<off_t>(bytes.size());
  if (open.held.size() >= blocks_.write) flush(open);
}

// A write that stores less than it was given spoils the output like one that fails.
void Channels::flush(Open& open) {
  if (open.held.empty()) return;
  const SysResult written = fs_.write(open.fd, open.held.data(), open.held.size());
  if (written.failed() || static_cast<std::size_t>(written.value) < open.held.size()) {
    open.spoiled = true;
    open.held.clear();
    if (written.failed()) raiseErrno(written.error);
    raiseError(kErrDiskFull);
  }
  open.held.clear();
}

void Channels::writeNumber(int channel, Number value) {
  recorded(latest_, "write", nameOf(channel), [&] {
    Open& open = writable(channel);
    writePiece(open, formatFileNumber(value));
  });
}

void Channels::writeText(int channel, const Text& text) {
  recorded(latest_, "write", nameOf(channel), [&] {
    Open& open = writable(channel);
    writePiece(open, "\"");
    writePiece(open, text.bytes());
    writePiece(open, "\"");
  });
}

void Channels::endRecord(int channel) {
  recorded(latest_, "write", nameOf(channel), [&] { writePiece(writable(channel), "\r\n"); });
}

void Channels::closeChannel(int channel) {
  const Open* open = find(channel);
  // Closing an output or append channel is what puts the new bytes in the file's place.
  const char* action = open != nullptr && open->output ? "save" : "close";
  // The close ends the channel and its name with it.
  const std::string name(nameOf(channel));
  recorded(latest_, action, name, [&] { closeOpen(channel); });
}

void Channels::closeOpen(int channel) {
  const auto at = std::find_if(open_.begin(), open_.end(),
                               [channel](const auto& open) { return open->number == channel; });
  if (at == open_.end()) return;
  const std::unique_ptr<Open> open = std::move(*at);
  open_.erase(at);
  if (open->output) {
    // A failed write was raised already; closing then only drops the unfinished file.
    // Output and append channels both write a copy that takes the file's place here.
    if (open->spoiled) return;
    flush(*open);
    open->output->commit();
    return;
  }
  const SysResult closed = fs_.close(std::exchange(open->fd, -1));
  if (closed.failed()) raiseErrno(closed.error);
}

void Channels::closeAll() {
  while (!open_.empty()) closeChannel(open_.back()->number);
  lock_.release();
}

void Channels::spoilWriting() noexcept {
  for (const auto& open : open_) {
    if (open->output) open->spoiled = true;
  }
}

void Channels::abandonAll() noexcept {
  while (!open_.empty()) open_.pop_back();
  lock_.release();
}

void Channels::lockDirectoryOf(std::string_view name) {
  recorded(latest_, "lock the directory of", std::string(name),
           [&] { lock_.take(directoryPart(checkedFileName(name))); });
}

Fingerprint Channels::fingerprint(int channel, PadForm* form) {
  Open& open = readable(channel);
  try {
    if (form != nullptr) *form = open.input->formOfBlocks();
    return takeFingerprint(fs_, open.fd, open.input->hashOfBlocks(), open.input->blocksEnd(), form);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

Channels::Look Channels::lookAgain(std::string_view name, const Fingerprint& print) {
  return recorded(latest_, "open", std::string(name), [&] { return lookAt(name, print); });
}

// Opened as the data file always is: nothing but a regular file, no planted link, no
// wait on a FIFO put in its place since it was read.
Channels::Look Channels::lookAt(std::string_view name, const Fingerprint& print) {
  const std::string checked = checkedFileName(name);
  refusal_.clear();
  try {
    struct stat info {};
    const std::string target = followToFile(fs_, resolveFileName(fs_, checked));
    const Descriptor in(fs_, openRegular(fs_, target, O_RDONLY, info));
    if (in.get() < 0) return Look::kMissing;
    Fingerprint now;
    now.exists = true;
    now.device = info.st_dev;
    now.inode = info.st_ino;
    if (!now.sameIdentity(print) || info.st_size != print.size) return Look::kChanged;
    return takeFingerprint(fs_, in.get()).sameContent(print) ? Look::kSame : Look::kChanged;
  } catch (const Refusal& refusal) {
    refuse(refusal);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

DataEnd Channels::dataEnd(int channel) noexcept {
  Open* open = find(channel);
  if (open == nullptr || !open->input) return DataEnd{};
  return open->input->dataEnd();
}

bool Channels::atRecordStart(int channel) {
  return recorded(latest_, "read", nameOf(channel), [&] { return recordStartAt(channel); });
}

bool Channels::recordStartAt(int channel) {
  Open& open = writable(channel);
  if (open.writePosition == 0) return true;
  if (!open.held.empty()) return open.held.back() == '\r' || open.held.back() == '\n';
  unsigned char last = 0;
  const SysResult got = fs_.pread(open.fd, &last, 1, open.writePosition - 1);
  if (got.failed()) raiseErrno(got.error);
  return got.value == 1 && (last == '\r' || last == '\n');
}

void Channels::keepBackup(std::string_view name, std::string_view backupName) {
  recorded(latest_, "back up", name, [&] { copyToBackup(name, backupName); });
}

void Channels::copyToBackup(std::string_view name, std::string_view backupName) {
  const std::string source = checkedFileName(name);
  const std::string backup = checkedFileName(backupName);
  refusal_.clear();
  try {
    const std::string target = followToFile(fs_, resolveFileName(fs_, source));
    struct stat info {};
    const Descriptor in(fs_, openRegular(fs_, target, O_RDONLY, info));
    if (in.get() < 0) return;
    unsigned char first = 0;
    const SysResult got = fs_.pread(in.get(), &first, 1, 0);
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) return;
    const std::string backupPath = resolveFileName(fs_, backup);
    // What the file's replacement will do is settled before the backup exists: a rename
    // (one name, an owner and group the new file gets without asking, the same
    // directory) leaves the old inode alone, so the backup may simply be that inode.
    const bool renamedNext = info.st_nlink == 1 && info.st_uid == fs_.effectiveUser() &&
                             info.st_gid == fs_.effectiveGroup() &&
                             directoryPart(target) == directoryPart(backupPath);
    backupLink_.reset();
    backupLink_ = keepBackupOf(fs_, in.get(), info, target, backupPath, renamedNext);
  } catch (const Refusal& refusal) {
    refuse(refusal);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

}  // namespace qv
