#include "files/channels.h"

#include <fcntl.h>
#include <linux/magic.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "disk/backup.h"
#include "disk/blocks.h"
#include "disk/file_system.h"
#include "disk/in_place.h"
#include "disk/kept_file.h"
#include "disk/names.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/refusal.h"
#include "disk/replacement.h"
#include "disk/shown_name.h"
#include "disk/whole_io.h"
#include "files/file_number.h"
#include "files/item_reader.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr off_t kMarkSearch = 256;
// Up to this size a look keeps the bytes it hashes, so a merge or a version reads no more.
constexpr off_t kGatherAtOnce = off_t{1} << 20;
constexpr std::size_t kRenewalBytes = kBlockSize;
constexpr mode_t kNewFileMode = 0666;

// Keeps every byte a fingerprint reads.
class Gathers final : public ByteWatcher {
 public:
  explicit Gathers(std::string& bytes) : bytes_(bytes) {}
  void add(std::string_view bytes) override { bytes_.append(bytes); }

 private:
  std::string& bytes_;
};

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
  off_t renewedAt = -1;                 // input: where the blocks ended when the lock was renewed
  std::unique_ptr<Replacement> output;  // output and append: the copy that replaces the file
  off_t writePosition = 0;              // output and append, the bytes held included
  off_t writeStart = 0;                 // where the first byte written goes
  std::string held;                     // written but not yet handed to the file
  bool spoiled = false;                 // a write failed: the output will be dropped
  std::size_t sinceRenewal = 0;         // bytes written since the lock was last renewed
  char recent[2] = {0, 0};              // the last bytes written, the latest first
  std::size_t recentCount = 0;
  // In place with bytes that can be made again: the rewrite the pieces go to, first to
  // be compared, then (`again` running) to be written.
  InPlaceRewrite* rewrite = nullptr;
  std::function<void()> again;
  bool writingAgain = false;
  // Output: every byte written once, as the file will hold them (a second pass of the
  // same bytes is not counted again).
  ContentHash writtenHash;
  off_t writtenSize = 0;
  // Input from the bytes a look read, which `input` reads; none for a file read itself.
  std::shared_ptr<const ReadOnce> readOnce;
};

Channels::Channels(FileSystem& fs) : Channels(fs, ownNotices_) {}

Channels::Channels(FileSystem& fs, EndNotices& notices)
    : fs_(fs), lock_(fs), notices_(notices, EndNotices::kFiles) {}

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

void Channels::recordFailure(const char* action, std::string_view name, int error) noexcept {
  try {
    latest_ = FileFailure{action, std::string(name), error};
  } catch (const std::bad_alloc&) {
    // Without memory for the words the number alone is reported.
    latest_ = {};
  }
}

// The name is copied into the record only when the call raises: the calls run once a
// record, and nearly always go through.
template <typename Body>
auto Channels::guarded(const char* action, std::string_view name, Named named, Body&& body)
    -> decltype(body(std::declval<const std::string&>())) {
  // Already clear nearly always: a call that raised filled it, and failureRaised took it.
  if (!latest_.action.empty()) latest_ = {};
  try {
    try {
      std::string checked;
      if (named == Named::kFile) {
        checked = checkedFileName(name);
        clearRefusal();
      }
      return body(checked);
    } catch (const Refusal& refusal) {
      refuse(refusal);
    } catch (const std::bad_alloc&) {
      raiseError(kErrOutOfMemory);
    }
  } catch (const Failure& failure) {
    if (action != nullptr) recordFailure(action, name, failure.error);
    throw;
  }
}

void Channels::openTextFile(std::string_view name, int channel, FileMode mode, int recordLength,
                            off_t dataEnd) {
  guarded(openAction(mode), name, Named::kFile, [&](const std::string& checked) {
    openFile(name, checked, channel, mode, recordLength, dataEnd);
  });
}

void Channels::openFile(std::string_view name, const std::string& checked, int channel,
                        FileMode mode, int recordLength, off_t dataEnd) {
  if (mode == FileMode::kInput && recordLength < 1) raiseError(kErrIllegalCall);
  if (find(channel) != nullptr) raiseError(kErrChannelOpen);
  // Room first, so nothing can fail once the file is open.
  open_.reserve(open_.size() + 1);
  auto open = std::make_unique<Open>(fs_, channel, mode);
  open->name = name;
  Place& place = placeOf(checked);
  takeLock(checked);
  // A second name of the file left by a pad killed while it made the backup would make
  // every later save go in place.
  if (mode != FileMode::kInput && !backupName_.empty()) {
    removeLeftoversOf(fs_, place, backupName_, lock_.holdsAny());
  }
  if (mode != FileMode::kInput) readOnce_.erase(checked);  // what was read is going
  switch (mode) {
    case FileMode::kInput: openInput(*open, place, checked); break;
    case FileMode::kAppend: openAppend(*open, place, homeOf(checked), dataEnd); break;
    case FileMode::kOutput:
      open->output = std::make_unique<Replacement>(fs_, place, kNewFileMode & ~fs_.creationMask(),
                                                   Replacement::Growth::kWhole, backupLink(place),
                                                   homeOf(checked), lock_.holdsAny());
      open->fd = open->output->fd();
      open->ownsFd = false;
      lastWritten_ = {};
      break;
  }
  open_.push_back(std::move(open));
}

// Every take looks again: another pad may have died mid-rewrite since this one last held
// the lock, and no call may read a file it left torn.
// Each take begins a phase: what the directories hold is read again, after the lock.
void Channels::takeLock(const std::string& checked) {
  if (!holding_) readOnce_.clear();  // another pad may have saved since
  lock_.take(placeOf(checked));
  holding_ = true;
  for (const auto& [name, home] : homes_) home->newPhase();
  if (lookOnly_) {
    lookInPlace(checked);
  } else {
    mendInPlace(checked);
  }
}

void Channels::lookInPlace(const std::string& checked) {
  const Place& place = placeOf(checked);
  std::optional<std::string> bytes;
  try {
    bytes = rolledBackInPlace(homeOf(checked), place);
  } catch (const Refusal& refusal) {
    tell(refusal.reason, "");
    throw;
  }
  rolledBack_.erase(checked);
  if (!bytes) return;
  rolledBack_.emplace(checked, std::move(*bytes));
  tell("a save in place of " + (place.given.empty() ? place.name : place.given) +
           " was cut short: it is read as the next start of the pad puts it back, from its "
           "journal, and nothing was written",
       "");
}

// Under the lock, every journal in the listing made now is a dead pad's, whatever its
// tag: a live one would hold the lock.
void Channels::mendInPlace(const std::string& checked) {
  Place& place = placeOf(checked);
  const bool lockHeld = lock_.holdsAny();
  std::vector<ChangedSinceRewrite> changed;
  try {
    changed = recoverInPlace(homeOf(checked), place, lockHeld);
  } catch (const Refusal& refusal) {
    tell(refusal.reason, "");
    throw;
  }
  const std::string name = place.given.empty() ? place.name : place.given;
  for (const ChangedSinceRewrite& found : changed) {
    const std::string head = "a save in place of " + name +
                             " was cut short, and the file was changed since (by hand, or by "
                             "another save): it is left as it is";
    if (found.kept.where.empty()) {
      tell(head + "; its bytes from before that save could not be kept as a version (" +
               std::strerror(found.kept.error) + ") and stay in the journal " + found.journal +
               ": keep it",
           lineNaming("old bytes of a cut-short save stay in ", found.journal));
      continue;
    }
    const std::string what =
        found.to < found.oldLength
            ? "its bytes " + std::to_string(found.from) + " to " + std::to_string(found.to - 1) +
                  " as they were before that save are"
        : found.from > 0 ? "the bytes from byte " + std::to_string(found.from) +
                               " on that it had before that save are"
                         : "the file as it was before that save is";
    tell(head + ", and " + what + " kept in " + found.kept.where,
         lineNaming("old bytes of a cut-short save in ", found.kept.where));
    if (found.kept.error != 0) {
      tell("the journal " + found.journal + " could not be removed (" +
               std::strerror(found.kept.error) + "); delete it, or the next save keeps " + name +
               "'s old bytes once more",
           "");
    }
  }
}

// Said once however many calls find the same.
void Channels::tell(std::string notice, std::string report) {
  notices_.addOnce(std::move(notice));
  if (!report.empty() && std::find(reports_.begin(), reports_.end(), report) == reports_.end()) {
    reports_.push_back(std::move(report));
  }
}

void Channels::refuse(const Refusal& refusal) {
  try {
    refusal_ = refusal.reason;
    refusalBriefs_ = refusal.briefs();
  } catch (const std::bad_alloc&) {
    refusal_.clear();
    refusalBriefs_.clear();
  }
  raiseError(refusal.number);
}

Place& Channels::placeOf(const std::string& checked) {
  const auto found = places_.find(checked);
  if (found != places_.end()) return found->second;
  return places_.emplace(checked, resolvePlace(fs_, checked)).first->second;
}

const BackupLink* Channels::backupLink(const Place& data) {
  if (backupLink_) return &*backupLink_;
  if (backupName_.empty()) return nullptr;
  const Place backup = placeBeside(fs_, data, backupName_);
  struct stat info {};
  if (fs_.statAt(backup.directory.get(), backup.name, info).failed() || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  foundBackup_ = BackupLink{backup.name, info.st_dev, info.st_ino};
  return &foundBackup_;
}

// The file is read in large blocks whatever its record length: the items do not depend
// on where the blocks end.
void Channels::openInput(Open& open, Place& place, const std::string& checked) {
  if (const auto found = rolledBack_.find(checked); found != rolledBack_.end()) {
    // A look at a torn rewrite reads the bytes the next take puts back, in a file of no name.
    const SysResult made = fs_.anonymousFile();
    if (made.failed()) raiseErrno(made.error);
    open.fd = static_cast<int>(made.value);
    if (const int error = writeAllAt(fs_, open.fd, found->second, 0); error != 0) {
      raiseErrno(error);
    }
    const auto size = static_cast<off_t>(found->second.size());
    open.input = std::make_unique<ReadAhead>(fs_, open.fd, readBlockFor(size, blocks_.read), size,
                                             blocks_.area);
    return;
  }
  if (const auto found = readOnce_.find(checked); found != readOnce_.end()) {
    open.readOnce = found->second;
    const std::string_view bytes = open.readOnce->bytes;
    open.input = std::make_unique<ReadAhead>(
        fs_, bytes, readBlockFor(static_cast<off_t>(bytes.size()), blocks_.read));
    return;
  }
  struct stat info {};
  open.fd = openAtPlace(fs_, place, O_RDONLY, info);
  if (open.fd < 0) raiseErrno(ENOENT);
  if (!readBefore_.insert(checked).second) refreshAttributes(fs_, open.fd, info);
  open.input = std::make_unique<ReadAhead>(fs_, open.fd, readBlockFor(info.st_size, blocks_.read),
                                           info.st_size, blocks_.area);
}

void Channels::openAppend(Open& open, Place& place, OwnFiles& home, off_t dataEnd) {
  // The old bytes and the appended ones go to a copy beside the file, which takes its
  // place at close: a fault or a kill part way through leaves the file as it was.
  open.output = std::make_unique<Replacement>(fs_, place, kNewFileMode & ~fs_.creationMask(),
                                              Replacement::Growth::kAppend, backupLink(place), home,
                                              lock_.holdsAny());
  open.fd = open.output->fd();
  open.ownsFd = false;
  struct stat info {};
  const Descriptor in(fs_, openAtPlace(fs_, place, O_RDONLY, info));
  // A file that was there a moment ago and is now said to be missing is not empty.
  if (!in.valid() && open.output->replacesExisting()) raiseErrno(ENOENT);
  off_t size = 0;
  off_t position = 0;
  if (in.valid()) {
    // Rewritten in place, the old bytes are where they were; a copy takes no more of
    // them than the file held when it was opened.
    size = open.output->inPlace() ? open.output->oldSize()
                                  : copyAtMost(fs_, in.get(), open.fd, info.st_size);
    position = size;
    // The last stretch only, in one read: the mark is looked for nowhere else.
    if (dataEnd < 0) {
      const off_t from = std::max<off_t>(size - kMarkSearch, 0);
      char stretch[kMarkSearch];
      const SysResult got =
          readFull(fs_, in.get(), stretch, static_cast<std::size_t>(size - from), from);
      if (got.failed()) raiseErrno(got.error);
      const std::string_view last(stretch, static_cast<std::size_t>(got.value));
      const std::size_t mark = last.find(static_cast<char>(kEndMark));
      // Where the file ends sooner than its size, the appending starts there.
      position = from + static_cast<off_t>(mark == std::string_view::npos ? last.size() : mark);
    }
  }
  // What followed the end of the data is not carried over.
  if (dataEnd >= 0 && dataEnd < size) {
    open.output->cutAt(dataEnd);
    position = dataEnd;
  }
  const SysResult moved = fs_.lseek(open.fd, position, SEEK_SET);
  if (moved.failed()) raiseErrno(moved.error);
  open.writePosition = position;
  open.writeStart = position;
}

Channels::Open& Channels::readable(int channel) {
  Open* open = find(channel);
  if (open == nullptr) raiseError(kErrChannelNotOpen);
  if (open->mode != FileMode::kInput) raiseError(kErrBadFileMode);
  return *open;
}

// One item from an input channel.
template <typename Read>
auto Channels::readItem(int channel, Read&& read) -> decltype(read(std::declval<ReadAhead&>())) {
  return guarded("read", nameOf(channel), Named::kChannel, [&](const std::string&) {
    Open& open = readable(channel);
    // Once a block, not once an item: a file of many short notes would spend a good
    // part of its load asking the clock whether the lock is due.
    if (open.input->blocksEnd() != open.renewedAt) {
      open.renewedAt = open.input->blocksEnd();
      lock_.renew();
    }
    return read(*open.input);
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
  // In place the pieces come at the speed of memory between reads and writes of a
  // block: the clock is looked at once a block's worth, not once a piece.
  open.sinceRenewal += bytes.size();
  if (open.rewrite == nullptr || open.sinceRenewal >= kRenewalBytes) {
    open.sinceRenewal = 0;
    lock_.renew();
  }
  open.recent[1] = bytes.size() > 1 ? bytes[bytes.size() - 2] : open.recent[0];
  open.recent[0] = bytes.back();
  open.recentCount = std::min<std::size_t>(open.recentCount + bytes.size(), 2);
  if (open.mode == FileMode::kOutput && !open.writingAgain) {
    open.writtenHash.add(bytes);
    open.writtenSize += static_cast<off_t>(bytes.size());
  }
  if (open.rewrite != nullptr) {
    try {
      if (open.writingAgain) {
        open.rewrite->put(bytes);
      } else {
        open.rewrite->see(bytes);
      }
    } catch (const Failure&) {
      open.spoiled = true;
      throw;
    }
    open.writePosition += static_cast<off_t>(bytes.size());
    return;
  }
  try {
    open.held.append(bytes);
  } catch (const std::bad_alloc&) {
    open.spoiled = true;
    throw;
  }
  open.writePosition += static_cast<off_t>(bytes.size());
  // In place the old bytes stay untouched until the close hands the new ones over whole.
  if (open.held.size() >= blocks_.write && !open.output->inPlace()) flush(open);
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
  guarded("write", nameOf(channel), Named::kChannel, [&](const std::string&) {
    Open& open = writable(channel);
    writePiece(open, formatFileNumber(value));
  });
}

void Channels::writeText(int channel, std::string_view bytes) {
  guarded("write", nameOf(channel), Named::kChannel, [&](const std::string&) {
    Open& open = writable(channel);
    writePiece(open, "\"");
    writePiece(open, bytes);
    writePiece(open, "\"");
  });
}

void Channels::endRecord(int channel) {
  guarded("write", nameOf(channel), Named::kChannel,
          [&](const std::string&) { writePiece(writable(channel), "\r\n"); });
}

void Channels::closeQuote(int channel) {
  guarded("write", nameOf(channel), Named::kChannel,
          [&](const std::string&) { writePiece(writable(channel), "\""); });
}

void Channels::closeChannel(int channel) {
  const Open* open = find(channel);
  // Closing an output or append channel is what puts the new bytes in the file's place.
  const char* action = open != nullptr && open->output ? "save" : "close";
  // The close ends the channel and its name with it.
  const std::string name(nameOf(channel));
  guarded(action, name, Named::kChannel, [&](const std::string&) { closeOpen(channel); });
}

void Channels::writeAgainWith(int channel, std::function<void()> again,
                              std::optional<DifferingRange> differing) {
  guarded("write", nameOf(channel), Named::kChannel, [&](const std::string&) {
    Open& open = writable(channel);
    if (!open.output->inPlace() || open.writePosition != open.writeStart ||
        open.rewrite != nullptr) {
      return;
    }
    open.again = std::move(again);
    open.rewrite = &open.output->lookInPlace(open.writeStart, differing);
  });
}

// Ends the first pass and runs the second: the same calls again, through this channel,
// which stays open meanwhile.
void Channels::writeAgain(Open& open) {
  if (open.rewrite->misjudged()) {
    // Where the caller's range was wrong, the first pass is made again, compared.
    open.rewrite->look(open.writeStart);
    open.writePosition = open.writeStart;
    open.again();
  }
  if (!open.output->beginInPlace(open.writePosition)) return;
  open.writingAgain = true;
  open.writePosition = open.writeStart;
  open.again();
  open.output->finishInPlace();
}

void Channels::forget(int channel) noexcept {
  const auto at = std::find_if(open_.begin(), open_.end(),
                               [channel](const auto& open) { return open->number == channel; });
  if (at != open_.end()) open_.erase(at);
}

void Channels::closeOpen(int channel) {
  const auto at = std::find_if(open_.begin(), open_.end(),
                               [channel](const auto& open) { return open->number == channel; });
  if (at == open_.end()) return;
  if ((*at)->rewrite != nullptr && !(*at)->spoiled) {
    // Gone however the second pass ends; a failure in it has put the old bytes back.
    struct Forget {
      Channels& channels;
      int channel;
      ~Forget() { channels.forget(channel); }
    } forget{*this, channel};
    lock_.renew();
    writeAgain(**at);
    lastWritten_ = {true, (*at)->writtenSize, (*at)->writtenHash.value()};
    return;
  }
  const std::unique_ptr<Open> open = std::move(*at);
  open_.erase(at);
  if (open->output) {
    // A failed write was raised already; closing then only drops the unfinished file.
    // Output and append channels both write a copy that takes the file's place here.
    if (open->spoiled) return;
    lock_.renew();
    const WrittenBytes written{open->mode == FileMode::kOutput, open->writtenSize,
                               open->writtenHash.value()};
    if (open->output->inPlace()) {
      open->output->commitInPlace(open->held, open->writeStart);
      lastWritten_ = written;
      return;
    }
    flush(*open);
    open->output->commit();
    lastWritten_ = written;
    if (const int error = open->output->unsynced()) {
      notices_.push_back("the notes are saved in " + open->name +
                         ", but its directory could not be made durable (" + std::strerror(error) +
                         "): a power cut soon could still undo the save");
    }
    return;
  }
  if (open->fd < 0) return;  // read from bytes held
  const SysResult closed = fs_.close(std::exchange(open->fd, -1));
  if (closed.failed()) raiseErrno(closed.error);
}

void Channels::closeAll() {
  while (!open_.empty()) closeChannel(open_.back()->number);
}

void Channels::spoilWriting() noexcept {
  for (const auto& open : open_) {
    if (open->output) open->spoiled = true;
  }
}

void Channels::abandonAll() noexcept {
  while (!open_.empty()) open_.pop_back();
  lock_.release();
  holding_ = false;
  readOnce_.clear();
  homes_.clear();
  places_.clear();
}

void Channels::lockFile(std::string_view name) {
  guarded("lock", name, Named::kFile, [&](const std::string& checked) {
    takeLock(checked);
    // Said at a save only: a look needs no lock that reaches other machines.
    if (const int refused = lock_.heldRefused(); refused != 0) {
      const Place& place = placeOf(checked);
      tell("no held file can be made beside " + (place.given.empty() ? place.name : place.given) +
               " (" + std::strerror(refused) +
               "): pads on other machines of a network file system are kept out only where "
               "its record locks reach them",
           "");
    }
  });
}

Fingerprint Channels::fingerprint(int channel, PadForm* form) {
  // Its failures are reported by their number alone.
  return guarded(nullptr, nameOf(channel), Named::kChannel, [&](const std::string&) {
    Open& open = readable(channel);
    if (form != nullptr) *form = open.input->formOfBlocks();
    if (open.readOnce) {
      const std::string_view bytes = open.readOnce->bytes;
      if (form != nullptr) {
        form->add(bytes.substr(
            std::min(bytes.size(), static_cast<std::size_t>(open.input->blocksEnd()))));
      }
      return open.readOnce->print;
    }
    return takeFingerprint(fs_, open.fd, open.input->hashOfBlocks(), open.input->blocksEnd(), form);
  });
}

DiskState Channels::lookAgain(std::string_view name, const Fingerprint& print) {
  return guarded("open", name, Named::kFile,
                 [&](const std::string& checked) { return lookAt(checked, print); });
}

// Opened as the data file always is: nothing but a regular file, no planted link, no
// wait on a FIFO put in its place since it was read.
DiskState Channels::lookAt(const std::string& checked, const Fingerprint& print) {
  readOnce_.erase(checked);
  struct stat info {};
  const Descriptor in(fs_, openAtPlace(fs_, placeOf(checked), O_RDONLY, info));
  if (!in.valid()) return DiskState::kMissing;
  // A FUSE client may answer with the size it cached at an earlier read, and stop every
  // read there: a file made longer elsewhere would look as read. Asked again first.
  if (long long type = 0;
      !fs_.fileSystemType(in.get(), type).failed() && type == FUSE_SUPER_MAGIC) {
    refreshAttributes(fs_, in.get(), info);
  }
  // A large file that is the one read and as long is most likely as read: hashed without
  // its bytes held, which a save would hold for nothing. Read again, whole, should it
  // have changed after all.
  if (info.st_size > kGatherAtOnce && print.exists && info.st_dev == print.device &&
      info.st_ino == print.inode && info.st_size == print.size) {
    if (takeFingerprint(fs_, in.get()).sameContent(print)) return DiskState::kAsRead;
  }
  // Read whole even where the identity already tells a change: the merge reads these
  // bytes next, and a version may keep them.
  auto read = std::make_shared<ReadOnce>();
  Gathers gathers(read->bytes);
  read->print = takeFingerprint(fs_, in.get(), {}, 0, &gathers);
  if (read->print.sameIdentity(print) && read->print.sameContent(print)) return DiskState::kAsRead;
  readOnce_.emplace(checked, std::move(read));
  return DiskState::kChanged;
}

DataEnd Channels::dataEnd(int channel) noexcept {
  Open* open = find(channel);
  if (open == nullptr || !open->input) return DataEnd{};
  return open->input->dataEnd();
}

bool Channels::textPastData(int channel) {
  return readItem(channel, [](ReadAhead& in) { return textFollows(in); });
}

std::string Channels::fileBytes(std::string_view name, const Fingerprint* expected) {
  return guarded("read", name, Named::kFile,
                 [&](const std::string& checked) { return bytesOf(checked, expected); });
}

std::string Channels::bytesOf(const std::string& checked, const Fingerprint* expected) {
  Place& place = placeOf(checked);
  takeLock(checked);
  if (const auto found = rolledBack_.find(checked); found != rolledBack_.end()) {
    return found->second;
  }
  std::string bytes;
  if (const auto found = readOnce_.find(checked); found != readOnce_.end()) {
    bytes = found->second->bytes;
  } else {
    struct stat info {};
    const Descriptor in(fs_, openAtPlace(fs_, place, O_RDONLY, info));
    if (!in.valid()) raiseErrno(ENOENT);
    // One byte past the size expected tells a file that grew.
    bytes = readAtMost(fs_, in.get(), expected != nullptr ? expected->size + 1 : info.st_size);
  }
  if (expected != nullptr) {
    ContentHash hash;
    hash.add(bytes);
    if (static_cast<off_t>(bytes.size()) != expected->size || hash.value() != expected->hash) {
      throw refusalOf(RefusalKind::kChangedMeanwhile, {});
    }
  }
  return bytes;
}

bool Channels::atRecordStart(int channel, bool lineFeedEnds) {
  return guarded("read", nameOf(channel), Named::kChannel,
                 [&](const std::string&) { return recordStartAt(channel, lineFeedEnds); });
}

bool Channels::recordStartAt(int channel, bool lineFeedEnds) {
  Open& open = writable(channel);
  if (open.writePosition == 0) return true;
  // The last two bytes written: a lone LF ends a record only by the file's own rule.
  char last[2] = {0, 0};
  for (std::size_t back = 0; back < 2; ++back) {
    const off_t at = open.writePosition - 1 - static_cast<off_t>(back);
    if (at < 0) break;
    // What this channel wrote is not in the file yet; what it wrote over is.
    if (back < open.recentCount) {
      last[back] = open.recent[back];
      continue;
    }
    unsigned char byte = 0;
    const SysResult got = fs_.pread(open.fd, &byte, 1, at);
    if (got.failed()) raiseErrno(got.error);
    if (got.value != 1) break;
    last[back] = static_cast<char>(byte);
  }
  if (last[0] == '\r') return true;
  if (last[0] != '\n') return false;
  return lineFeedEnds || last[1] == '\r';
}

void Channels::keepBackup(std::string_view name, std::string_view backupName) {
  guarded("back up", name, Named::kFile,
          [&](const std::string& checked) { copyToBackup(checked, backupName); });
}

void Channels::copyToBackup(const std::string& source, std::string_view backupName) {
  const std::string backup = checkedFileName(backupName);
  Place& place = placeOf(source);
  takeLock(source);
  struct stat info {};
  Descriptor in(fs_, openAtPlace(fs_, place, O_RDONLY, info));
  if (!in.valid()) return;
  unsigned char first = 0;
  const SysResult got = fs_.pread(in.get(), &first, 1, 0);
  if (got.failed()) raiseErrno(got.error);
  if (got.value == 0) return;
  // A file replaced by a rename next never has its inode written again, so the backup
  // may simply be that inode; should the save go in place after all, it parts first.
  const bool noRenames = takesNoRenames(fs_, place);
  const bool renamedNext = renameKeepsFile(fs_, info, 1) && !noRenames;
  const bool backupIsOurs = keepOlderBackup(homeOf(source), in.get(), info, backup);
  backupLink_.reset();
  backupWhere_ = backup;
  try {
    // A directory where nothing can be renamed could never take the backup's name, and
    // another user's backup is not the pad's to replace.
    if (noRenames) raiseErrno(EPERM);
    if (!backupIsOurs) raiseErrno(EEXIST);
    backupLink_ = keepBackupOf(fs_, place, in, info, backup, renamedNext, lock_.holdsAny());
  } catch (const Failure& failure) {
    // The backup's own name could not be had (a directory that takes no new files, a
    // name another user holds): the bytes go under a name of their own, or into the
    // state directory. Only where neither can be had does the backup fail; a failing
    // disk fails it as it would fail those.
    const int error = failure.error;
    if (!inClass(error, kNameCannotBeHad)) throw;
    if (!in.valid()) in = Descriptor(fs_, openAtPlace(fs_, place, O_RDONLY, info));
    if (!in.valid()) throw;
    const KeptFile kept =
        keepFile(homeOf(source), FileKind::kBackupCopy, readAtMost(fs_, in.get(), info.st_size));
    if (kept.where.empty()) throw;
    backupWhere_ = kept.where;
    notices_.push_back(backup +
                       (backupIsOurs
                            ? " could not be made (" + std::string(std::strerror(error)) + ")"
                            : std::string(" is another user's and is left as it is")) +
                       "; the bytes it would hold are kept in " + kept.where);
  }
}

std::shared_ptr<OwnFiles> Channels::sharedHomeOf(const std::string& checked) {
  const auto found = homes_.find(checked);
  if (found != homes_.end()) return found->second;
  const Place& place = placeOf(checked);
  const SysResult opened = fs_.openAt(place.directory.get(), ".", kDirectoryFlags, 0);
  if (opened.failed()) raiseErrno(opened.error);
  Place copy(fs_, static_cast<int>(opened.value));
  copy.name = place.name;
  copy.given = place.given;
  auto home = std::make_shared<OwnFiles>(fs_, std::move(copy), stateDirectory_);
  return homes_.emplace(checked, std::move(home)).first->second;
}

std::shared_ptr<OwnFiles> Channels::sharedFiles(std::string_view name) {
  return sharedHomeOf(checkedFileName(name));
}

// The home is had where the file is, whatever refused a channel call before.
OwnFiles* Channels::filesOf(std::string_view name) noexcept {
  try {
    return &homeOf(checkedFileName(name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qv
