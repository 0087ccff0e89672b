#include "files/channels.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "files/file_number.h"
#include "files/file_system.h"
#include "files/item_reader.h"
#include "files/names.h"
#include "files/os_error.h"
#include "files/replacement.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr off_t kMarkSearch = 256;
constexpr mode_t kNewFileMode = 0666;
constexpr std::size_t kCopyBlock = 64 * 1024;

void closeQuietly(FileSystem& fs, int fd) noexcept {
  try {
    fs.close(fd);
  } catch (...) {
    // Only a test's file system can throw; the descriptor is the system's to reclaim.
  }
}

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

int openOrRaise(FileSystem& fs, const std::string& path, int flags, mode_t mode) {
  const SysResult opened = fs.open(path, flags | O_NOCTTY | O_CLOEXEC, mode);
  if (opened.failed()) raiseErrno(opened.error);
  return static_cast<int>(opened.value);
}

// Copies every byte of `in` to `out`; returns how many.
off_t copyFile(FileSystem& fs, int in, int out) {
  std::vector<unsigned char> block(kCopyBlock);
  off_t offset = 0;
  for (;;) {
    const SysResult got = fs.pread(in, block.data(), block.size(), offset);
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) return offset;
    const std::size_t size = static_cast<std::size_t>(got.value);
    const SysResult written = fs.write(out, block.data(), size);
    if (written.failed()) raiseErrno(written.error);
    if (static_cast<std::size_t>(written.value) < size) raiseError(kErrDiskFull);
    offset += static_cast<off_t>(size);
  }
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
  int fd = -1;
  bool ownsFd = true;                   // false when the replacement holds it
  std::unique_ptr<ReadAhead> input;     // input only
  std::unique_ptr<Replacement> output;  // output and append: the copy that replaces the file
  off_t writePosition = 0;              // output and append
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

void Channels::openTextFile(std::string_view name, int channel, FileMode mode, int recordLength,
                            off_t dataEnd) {
  const std::string checked = checkedFileName(name);
  if (mode == FileMode::kInput && recordLength < 1) raiseError(kErrIllegalCall);
  if (find(channel) != nullptr) raiseError(kErrChannelOpen);
  try {
    // Room first, so nothing can fail once the file is open.
    open_.reserve(open_.size() + 1);
    auto open = std::make_unique<Open>(fs_, channel, mode);
    const std::string path = resolveFileName(fs_, checked);
    switch (mode) {
      case FileMode::kInput: openInput(*open, path, recordLength); break;
      case FileMode::kAppend: openAppend(*open, path, dataEnd); break;
      case FileMode::kOutput:
        open->output = std::make_unique<Replacement>(fs_, path, kNewFileMode & ~fs_.creationMask());
        open->fd = open->output->fd();
        open->ownsFd = false;
        break;
    }
    open_.push_back(std::move(open));
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

void Channels::openInput(Open& open, const std::string& path, int recordLength) {
  open.fd = openOrRaise(fs_, path, O_RDONLY, 0);
  open.input = std::make_unique<ReadAhead>(fs_, open.fd, static_cast<std::size_t>(recordLength));
}

void Channels::openAppend(Open& open, const std::string& path, off_t dataEnd) {
  // The old bytes and the appended ones go to a copy beside the file, which takes its
  // place at close: a fault or a kill part way through leaves the file as it was.
  open.output = std::make_unique<Replacement>(fs_, path, kNewFileMode & ~fs_.creationMask());
  open.fd = open.output->fd();
  open.ownsFd = false;
  const SysResult opened = fs_.open(open.output->targetPath(), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
  // A file that was there a moment ago and is now said to be missing is not empty.
  if (opened.failed() && (opened.error != ENOENT || open.output->replacesExisting())) {
    raiseErrno(opened.error);
  }
  off_t size = 0;
  off_t position = 0;
  if (!opened.failed()) {
    const Descriptor in(fs_, static_cast<int>(opened.value));
    size = copyFile(fs_, in.get(), open.fd);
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

double Channels::readNumberRecord(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode != FileMode::kInput) raiseError(kErrBadFileMode);
  try {
    return readNumberItem(*open->input);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

Text Channels::readTextRecord(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode != FileMode::kInput) raiseError(kErrBadFileMode);
  try {
    return readTextItem(*open->input);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

std::string Channels::readTextBytes(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode != FileMode::kInput) raiseError(kErrBadFileMode);
  try {
    return readTextItemBytes(*open->input);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

Channels::Open& Channels::writable(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode == FileMode::kInput) raiseError(kErrBadFileMode);
  return *open;
}

// Each piece is its own write, so whatever came before a failure is already stored.
void Channels::writePiece(Open& open, const void* bytes, std::size_t size) {
  if (size == 0) return;
  const SysResult written = fs_.write(open.fd, bytes, size);
  if (!written.failed()) open.writePosition += static_cast<off_t>(written.value);
  if (written.failed() || static_cast<std::size_t>(written.value) < size) {
    open.spoiled = true;
    if (written.failed()) raiseErrno(written.error);
    raiseError(kErrDiskFull);
  }
}

void Channels::writeNumber(int channel, Number value) {
  Open& open = writable(channel);
  const std::string formatted = formatFileNumber(value);
  writePiece(open, formatted.data(), formatted.size());
}

void Channels::writeText(int channel, const Text& text) {
  Open& open = writable(channel);
  writePiece(open, "\"", 1);
  writePiece(open, text.bytes().data(), text.size());
  writePiece(open, "\"", 1);
}

void Channels::endRecord(int channel) {
  writePiece(writable(channel), "\r\n", 2);
}

void Channels::closeChannel(int channel) {
  const auto at = std::find_if(open_.begin(), open_.end(),
                               [channel](const auto& open) { return open->number == channel; });
  if (at == open_.end()) return;
  const std::unique_ptr<Open> open = std::move(*at);
  open_.erase(at);
  if (open->output) {
    // A failed write was raised already; closing then only drops the unfinished file.
    // Output and append channels both write a copy that takes the file's place here.
    if (!open->spoiled) open->output->commit();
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
  lock_.take(directoryPart(checkedFileName(name)));
}

Fingerprint Channels::fingerprint(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode != FileMode::kInput) raiseError(kErrBadFileMode);
  try {
    return takeFingerprint(fs_, open->fd);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

Channels::Look Channels::lookAgain(std::string_view name, const Fingerprint& print) {
  const std::string checked = checkedFileName(name);
  try {
    const SysResult opened =
        fs_.open(resolveFileName(fs_, checked), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (opened.failed()) {
      if (opened.error == ENOENT) return Look::kMissing;
      raiseErrno(opened.error);
    }
    const Descriptor in(fs_, static_cast<int>(opened.value));
    struct stat info {};
    const SysResult looked = fs_.fstat(in.get(), info);
    if (looked.failed()) raiseErrno(looked.error);
    Fingerprint now;
    now.exists = true;
    now.device = info.st_dev;
    now.inode = info.st_ino;
    if (!now.sameIdentity(print) || info.st_size != print.size) return Look::kChanged;
    return takeFingerprint(fs_, in.get()).sameContent(print) ? Look::kSame : Look::kChanged;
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
  Open& open = writable(channel);
  if (open.writePosition == 0) return true;
  unsigned char last = 0;
  const SysResult got = fs_.pread(open.fd, &last, 1, open.writePosition - 1);
  if (got.failed()) raiseErrno(got.error);
  return got.value == 1 && (last == '\r' || last == '\n');
}

void Channels::keepBackup(std::string_view name, std::string_view backupName) {
  const std::string source = checkedFileName(name);
  const std::string backup = checkedFileName(backupName);
  try {
    const SysResult opened =
        fs_.open(resolveFileName(fs_, source), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (opened.failed()) {
      if (opened.error == ENOENT) return;
      raiseErrno(opened.error);
    }
    const Descriptor in(fs_, static_cast<int>(opened.value));
    struct stat info {};
    const SysResult looked = fs_.fstat(in.get(), info);
    if (looked.failed()) raiseErrno(looked.error);

    unsigned char first = 0;
    const SysResult got = fs_.pread(in.get(), &first, 1, 0);
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) return;
    // A new backup is as private as the file it copies.
    Replacement copy(fs_, resolveFileName(fs_, backup), info.st_mode & 07777);
    copyFile(fs_, in.get(), copy.fd());
    copy.commit();
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
}

}  // namespace qv
