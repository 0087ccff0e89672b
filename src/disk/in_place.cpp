#include "disk/in_place.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/read_buffer.h"
#include "disk/state_directory.h"
#include "disk/whole_io.h"

namespace qv {
namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::string_view kMagic = "quorvane in-place journal 1\n";
// magic, old length, new length, hash of the new file, where the old bytes start, how
// many follow; after them, a hash of everything before it.
constexpr std::size_t kHeadSize = kMagic.size() + 5 * 8;

void putWord(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t wordAt(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Copies `count` bytes of `from` at `fromAt` to `to` at `toAt`, a block at a time: the
// old bytes are never all in memory. 0 or the errno.
// With `sparse`, a block of zero bytes is not written: the destination reads as zeros
// there already (a hole, or bytes cut and grown again).
int copyRange(FileSystem& fs, int from, off_t fromAt, int to, off_t toAt, off_t count,
              ContentHash* hash = nullptr, bool sparse = false) {
  const ReadBuffer block(kBlock);
  off_t done = 0;
  while (done < count) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(kBlock, count - done));
    const SysResult got = fs.pread(from, block.data(), want, fromAt + done);
    if (got.failed()) return got.error;
    if (got.value == 0) return EIO;  // shorter than it said: not what was journaled
    const auto size = static_cast<std::size_t>(got.value);
    if (hash != nullptr) hash->add(std::string_view(block.data(), size));
    const bool zeros =
        sparse && std::all_of(block.data(), block.data() + size, [](char c) { return c == 0; });
    if (!zeros) {
      if (const int error = writeAllAt(fs, to, std::string_view(block.data(), size), toAt + done))
        return error;
    }
    done += static_cast<off_t>(size);
  }
  return 0;
}

std::uint64_t hashOfFile(FileSystem& fs, int fd) {
  return takeFingerprint(fs, fd).hash;
}

// The new file's hash, as it will be: the old bytes before `at`, then the new ones.
std::uint64_t hashOfNew(FileSystem& fs, int fd, off_t at, std::string_view bytes, off_t length) {
  ContentHash hash;
  const ReadBuffer block(kBlock);
  for (off_t done = 0; done < at;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(kBlock, at - done));
    const SysResult got = fs.pread(fd, block.data(), want, done);
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) break;
    hash.add(std::string_view(block.data(), static_cast<std::size_t>(got.value)));
    done += got.value;
  }
  hash.add(bytes);
  // A file grown past its bytes reads as zero bytes there.
  const std::string zeros(kBlock, '\0');
  for (off_t end = at + static_cast<off_t>(bytes.size()); end < length;) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(kBlock, length - end));
    hash.add(std::string_view(zeros.data(), size));
    end += static_cast<off_t>(size);
  }
  return hash.value();
}

struct Journal {
  off_t oldLength = 0;
  off_t newLength = 0;
  std::uint64_t newHash = 0;
  off_t at = 0;
  off_t count = 0;  // old bytes that follow the head
};

// The places a journal may be: beside the file, or in the state directory.
Place journalPlace(FileSystem& fs, const Place& data, const std::string& stateDirectory,
                   bool inState, StateUse use) {
  if (!inState) {
    const SysResult opened = fs.openAt(data.directory.get(), ".", kDirectoryFlags, 0);
    Place place(fs, opened.failed() ? -1 : static_cast<int>(opened.value));
    place.name = data.name + ".journal";
    return place;
  }
  Place place(fs, openStateDirectory(fs, stateDirectory, use).release());
  if (place.directory.valid()) place.name = stateNameFor(fs, data) + data.name + ".journal";
  return place;
}

// The journal's bytes are written and synced, with its directory, before the file is
// touched. 0 or the errno; the journal is left open in `file`.
int writeJournal(FileSystem& fs, int data, const Journal& journal, PrivateFile& file,
                 const Place& where) {
  const SysResult created = file.create();
  if (created.failed()) return created.error;
  std::string head(kMagic);
  putWord(head, static_cast<std::uint64_t>(journal.oldLength));
  putWord(head, static_cast<std::uint64_t>(journal.newLength));
  putWord(head, journal.newHash);
  putWord(head, static_cast<std::uint64_t>(journal.at));
  putWord(head, static_cast<std::uint64_t>(journal.count));
  if (const int error = writeAllAt(fs, file.fd(), head, 0)) return error;
  ContentHash hash;
  hash.add(head);
  const off_t start = static_cast<off_t>(head.size());
  // The journal keeps the file's holes as holes of its own.
  if (const int error =
          copyRange(fs, data, journal.at, file.fd(), start, journal.count, &hash, true)) {
    return error;
  }
  std::string tail;
  putWord(tail, hash.value());
  if (const int error = writeAllAt(fs, file.fd(), tail, start + journal.count)) {
    return error;
  }
  if (const SysResult synced = fs.fsync(file.fd()); synced.failed()) return synced.error;
  try {
    syncDirectory(fs, where);
  } catch (...) {
    return EIO;
  }
  return 0;
}

// The old bytes from the journal back into the file, cut to its old length and synced.
// The new bytes went no further than the new length: past it, the old bytes are where
// they were, or zeros once the file was cut and grown again, so zero blocks need no write.
int rollBack(FileSystem& fs, int data, int journal, const Journal& j) {
  if (const SysResult cut = fs.ftruncate(data, j.oldLength); cut.failed()) return cut.error;
  const off_t dense = std::clamp<off_t>(j.newLength - j.at, 0, j.count);
  const off_t from = static_cast<off_t>(kHeadSize);
  if (const int error = copyRange(fs, journal, from, data, j.at, dense)) return error;
  if (const int error = copyRange(fs, journal, from + dense, data, j.at + dense, j.count - dense,
                                  nullptr, true)) {
    return error;
  }
  if (const SysResult synced = fs.fsync(data); synced.failed()) return synced.error;
  return 0;
}

// A whole journal's head, or false for one cut short or not a journal at all. A call
// that fails raises its errno: such a journal may be whole, and is kept.
bool readJournal(FileSystem& fs, int fd, Journal& journal) {
  struct stat info {};
  if (const SysResult looked = fs.fstat(fd, info); looked.failed()) raiseErrno(looked.error);
  if (info.st_size < static_cast<off_t>(kHeadSize + 8)) return false;
  std::string head(kHeadSize, '\0');
  const SysResult got = fs.pread(fd, head.data(), head.size(), 0);
  if (got.failed()) raiseErrno(got.error);
  if (static_cast<std::size_t>(got.value) != head.size() ||
      !std::string_view(head).starts_with(kMagic)) {
    return false;
  }
  const char* words = head.data() + kMagic.size();
  journal.oldLength = static_cast<off_t>(wordAt(words));
  journal.newLength = static_cast<off_t>(wordAt(words + 8));
  journal.newHash = wordAt(words + 16);
  journal.at = static_cast<off_t>(wordAt(words + 24));
  journal.count = static_cast<off_t>(wordAt(words + 32));
  if (journal.count < 0 || journal.at < 0 || journal.oldLength < 0 || journal.newLength < 0 ||
      info.st_size != static_cast<off_t>(kHeadSize) + journal.count + 8) {
    return false;
  }
  ContentHash hash;
  const ReadBuffer block(kBlock);
  for (off_t done = 0; done < static_cast<off_t>(kHeadSize) + journal.count;) {
    const auto want = static_cast<std::size_t>(
        std::min<off_t>(kBlock, static_cast<off_t>(kHeadSize) + journal.count - done));
    const SysResult part = fs.pread(fd, block.data(), want, done);
    if (part.failed()) raiseErrno(part.error);
    if (part.value == 0) return false;
    hash.add(std::string_view(block.data(), static_cast<std::size_t>(part.value)));
    done += part.value;
  }
  char tail[8];
  const SysResult last =
      fs.pread(fd, tail, sizeof tail, static_cast<off_t>(kHeadSize) + journal.count);
  if (last.failed()) raiseErrno(last.error);
  return last.value == 8 && wordAt(tail) == hash.value();
}

}  // namespace

InPlaceRewrite::InPlaceRewrite(FileSystem& fs, Place& place, int fd,
                               const std::string& stateDirectory)
    : fs_(fs), place_(place), fd_(fd), stateDirectory_(stateDirectory) {}

void InPlaceRewrite::write(off_t at, std::string_view bytes, off_t length) {
  struct stat info {};
  if (const SysResult looked = fs_.fstat(fd_, info); looked.failed()) raiseErrno(looked.error);
  Journal journal;
  journal.oldLength = info.st_size;
  journal.newLength = length;
  journal.at = std::min(at, info.st_size);
  journal.count = info.st_size - journal.at;
  journal.newHash = hashOfNew(fs_, fd_, at, bytes, length);
  // Beside the file, else in the state directory; where neither takes one, unjournaled.
  Place beside = journalPlace(fs_, place_, stateDirectory_, false, StateUse::kMake);
  PrivateFile besideFile(fs_, beside);
  std::unique_ptr<Place> inState;
  std::unique_ptr<PrivateFile> stateFile;
  PrivateFile* file = nullptr;
  if (beside.directory.valid() && !takesNoRenames(fs_, beside) &&
      writeJournal(fs_, fd_, journal, besideFile, beside) == 0) {
    file = &besideFile;
  } else {
    besideFile.remove();
    inState =
        std::make_unique<Place>(journalPlace(fs_, place_, stateDirectory_, true, StateUse::kMake));
    stateFile = std::make_unique<PrivateFile>(fs_, *inState);
    if (inState->directory.valid() && writeJournal(fs_, fd_, journal, *stateFile, *inState) == 0) {
      file = stateFile.get();
    } else {
      stateFile->remove();
    }
  }
  // Without a journal, a failed call still gets the old bytes back from memory; only a
  // kill or a power cut in the window can leave the file part new.
  std::string kept;
  if (file == nullptr) {
    const std::string all = readAtMost(fs_, fd_, info.st_size);
    kept.assign(all, static_cast<std::size_t>(journal.at));
  }
  int error = 0;
  if (length > info.st_size) {
    if (const SysResult grown = fs_.ftruncate(fd_, length); grown.failed()) error = grown.error;
  }
  if (error == 0) error = writeAllAt(fs_, fd_, bytes, at);
  if (error == 0 && length < info.st_size) {
    if (const SysResult cut = fs_.ftruncate(fd_, length); cut.failed()) error = cut.error;
  }
  if (error == 0) {
    if (const SysResult synced = fs_.fsync(fd_); synced.failed()) error = synced.error;
  }
  if (error == 0) {
    if (file != nullptr) file->remove();
    return;
  }
  // The old bytes go back, from the journal or from memory. A journal that could not put
  // them back holds the only copy of them: it stays, and the next open tries again.
  if (file != nullptr) {
    if (rollBack(fs_, fd_, file->fd(), journal) == 0) {
      file->remove();
    } else {
      const int journalFd = file->fd();
      file->keep();
      closeQuietly(fs_, journalFd);
      place_.journalsChecked = false;
    }
  }
  if (file == nullptr && writeAllAt(fs_, fd_, kept, journal.at) == 0 &&
      !fs_.ftruncate(fd_, journal.oldLength).failed()) {
    fs_.fsync(fd_);
  }
  raiseErrno(error);
}

void recoverInPlace(FileSystem& fs, const Place& place, const std::string& stateDirectory) {
  for (const bool inState : {false, true}) {
    const Place where = journalPlace(fs, place, stateDirectory, inState, StateUse::kFind);
    if (!where.directory.valid()) continue;
    std::vector<std::string> entries;
    if (fs.listDirectory(where.directory.get(), entries).failed()) continue;
    for (const std::string& entry : entries) {
      if (!isPrivateNameOf(entry, where.name) || !madeByGonePad(fs, entry, where.name)) {
        continue;
      }
      const SysResult opened = fs.openAt(where.directory.get(), entry,
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
      if (opened.failed()) continue;
      const Descriptor journal(fs, static_cast<int>(opened.value));
      struct stat owner {};
      // Only the user's own journal may put bytes in the user's file.
      if (fs.fstat(journal.get(), owner).failed() || owner.st_uid != fs.effectiveUser()) continue;
      Journal j;
      if (readJournal(fs, journal.get(), j)) {
        struct stat info {};
        const SysResult data = fs.openAt(place.directory.get(), place.name,
                                         O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (data.failed()) raiseErrno(data.error);
        const Descriptor file(fs, static_cast<int>(data.value));
        if (fs.fstat(file.get(), info).failed()) raiseErrno(EIO);
        const bool alreadyNew =
            info.st_size == j.newLength && hashOfFile(fs, file.get()) == j.newHash;
        if (!alreadyNew) {
          if (const int error = rollBack(fs, file.get(), journal.get(), j)) raiseErrno(error);
        }
      }
      fs.unlinkAt(where.directory.get(), entry);
    }
  }
}

}  // namespace qv
