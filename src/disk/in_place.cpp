#include "disk/in_place.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/read_buffer.h"
#include "disk/refusal.h"
#include "disk/state_directory.h"
#include "disk/whole_io.h"
#include "disk/words.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kBlock = 64 * 1024;  // read or copied at once: whole pages
// The most a power cut is taken to tear apart: the file system's page.
constexpr off_t kPage = 4096;
constexpr std::string_view kMagicStem = "quorvane in-place journal ";
constexpr std::string_view kMagicFirst = "quorvane in-place journal 1\n";
constexpr std::string_view kMagic = "quorvane in-place journal 2\n";
constexpr std::string_view kDoneMark = "done\n";
// The first form: magic, old length, new length, hash of the new file, where the old
// bytes start, how many follow; after them, a hash of everything before it.
constexpr std::size_t kFirstHeadSize = kMagicFirst.size() + 5 * 8;
constexpr std::size_t kLongestIdentity = 64 * 1024;

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// The data file's place as the notes journal names it: its directory's path and its name.
std::string identityOf(FileSystem& fs, const Place& data) {
  std::string path;
  if (fs.pathOf(data.directory.get(), path).failed()) path.clear();
  return path + '\0' + data.name;
}

// `size` bytes at `at`, or false where the file ends sooner. Raises the mapped errno.
bool readExactly(FileSystem& fs, int fd, char* into, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const SysResult got = fs.pread(fd, into + done, size - done, at + static_cast<off_t>(done));
    if (got.failed()) raiseErrno(got.error);
    if (got.value == 0) return false;
    done += static_cast<std::size_t>(got.value);
  }
  return true;
}

// A file read front to back a block at a time. A piece never crosses a block's edge,
// pages being where pieces end.
class BlockReader {
 public:
  BlockReader(FileSystem& fs, int fd) : fs_(fs), fd_(fd), block_(kBlock) {}
  // The bytes of [from, to), fewer where the file ends sooner. Raises the mapped errno.
  std::string_view at(off_t from, off_t to) {
    const off_t start = from / static_cast<off_t>(kBlock) * static_cast<off_t>(kBlock);
    if (start != start_) load(start);
    const off_t end = start_ + static_cast<off_t>(size_);
    if (from >= end) return {};
    return std::string_view(block_.data() + (from - start_),
                            static_cast<std::size_t>(std::min(to, end) - from));
  }

 private:
  void load(off_t start) {
    start_ = -1;
    size_ = 0;
    while (size_ < kBlock) {
      const SysResult got =
          fs_.pread(fd_, block_.data() + size_, kBlock - size_, start + static_cast<off_t>(size_));
      if (got.failed()) raiseErrno(got.error);
      if (got.value == 0) break;
      size_ += static_cast<std::size_t>(got.value);
    }
    start_ = start;
  }

  FileSystem& fs_;
  int fd_;
  ReadBuffer block_;
  off_t start_ = -1;
  std::size_t size_ = 0;
};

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
    const std::string_view bytes(block.data(), size);
    if (hash != nullptr) hash->add(bytes);
    if (!sparse || !allZero(bytes)) {
      if (const int error = writeAllAt(fs, to, bytes, toAt + done)) return error;
    }
    done += static_cast<off_t>(size);
  }
  return 0;
}

struct PageHashes {
  std::uint64_t before = 0;  // of the old bytes, where the piece is within the old length
  std::uint64_t after = 0;   // of the new bytes, where it is within the new length
};

struct Journal {
  bool first = false;  // the first form, which hashes only the whole new file
  std::string identity;
  off_t oldLength = 0;
  off_t newLength = 0;
  off_t at = 0;               // where the old bytes it keeps start in the file
  off_t count = 0;            // how many it keeps: to the old length
  off_t bytesAt = 0;          // where they start in the journal
  std::uint64_t newHash = 0;  // the first form's
  std::vector<off_t> ends;    // where each piece ends; the first starts at 0
  std::vector<PageHashes> hashes;
  bool done = false;  // the rewrite, or the rollback, is durable: the journal is not needed
};

// The pieces the journal hashes: the file's pages, split where its old bytes start and
// where the old and new lengths end, so that each lies wholly on one side of each.
std::vector<off_t> pieceEnds(off_t at, off_t oldLength, off_t newLength) {
  const off_t end = std::max(oldLength, newLength);
  std::vector<off_t> ends;
  ends.reserve(static_cast<std::size_t>(end / kPage) + 4);
  for (off_t page = kPage; page < end; page += kPage) ends.push_back(page);
  for (const off_t cut : {at, oldLength, newLength}) {
    if (cut > 0 && cut < end) ends.push_back(cut);
  }
  if (end > 0) ends.push_back(end);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

// Every piece's hash as the file holds it now and as the rewrite will leave it: its old
// bytes, zeros past the old length, `bytes` over them from `at`. One block of the file
// and one page are held at a time, never the new file.
void hashPieces(FileSystem& fs, int fd, off_t at, std::string_view bytes, Journal& journal) {
  BlockReader file(fs, fd);
  std::string page(static_cast<std::size_t>(kPage), '\0');
  const off_t written = at + static_cast<off_t>(bytes.size());
  journal.hashes.reserve(journal.ends.size());
  off_t from = 0;
  for (const off_t to : journal.ends) {
    const auto size = static_cast<std::size_t>(to - from);
    PageHashes hashes;
    std::string_view old;
    if (to <= journal.oldLength) {
      old = file.at(from, to);
      if (old.size() != size) raiseErrno(EIO);  // shorter than its status said
      hashes.before = hashOf(old);
    }
    if (to <= journal.newLength) {
      page.assign(old);
      page.resize(size, '\0');
      const off_t lo = std::max(from, at);
      const off_t hi = std::min(to, written);
      if (lo < hi) {
        std::memcpy(page.data() + (lo - from), bytes.data() + (lo - at),
                    static_cast<std::size_t>(hi - lo));
      }
      hashes.after = hashOf(page);
    }
    journal.hashes.push_back(hashes);
    from = to;
  }
}

std::string headOf(const Journal& journal) {
  std::string head(kMagic);
  putWord(head, journal.identity.size(), 4);
  head += journal.identity;
  putWord(head, static_cast<std::uint64_t>(journal.oldLength));
  putWord(head, static_cast<std::uint64_t>(journal.newLength));
  putWord(head, static_cast<std::uint64_t>(journal.at));
  putWord(head, journal.ends.size());
  for (const PageHashes& hashes : journal.hashes) {
    putWord(head, hashes.before);
    putWord(head, hashes.after);
  }
  return head;
}

// The journal's bytes are written and synced, with its directory, before the file is
// touched. 0 or the errno; the journal is left open in `file`.
int writeJournal(FileSystem& fs, int data, Journal& journal, PrivateFile& file,
                 const Place& where) {
  const SysResult created = file.create();
  if (created.failed()) return created.error;
  const std::string head = headOf(journal);
  if (const int error = writeAllAt(fs, file.fd(), head, 0)) return error;
  ContentHash hash;
  hash.add(head);
  journal.bytesAt = static_cast<off_t>(head.size());
  // The journal keeps the file's holes as holes of its own.
  if (const int error =
          copyRange(fs, data, journal.at, file.fd(), journal.bytesAt, journal.count, &hash, true)) {
    return error;
  }
  std::string tail;
  putWord(tail, hash.value());
  if (const int error = writeAllAt(fs, file.fd(), tail, journal.bytesAt + journal.count)) {
    return error;
  }
  if (const SysResult synced = fs.fsync(file.fd()); synced.failed()) return synced.error;
  try {
    syncDirectory(fs, where);
  } catch (const Failure& failure) {
    return failure.error != 0 ? failure.error : EIO;
  }
  return 0;
}

// Once the file is durably whole again: a journal a kill leaves now is removed without
// a look at the file. Without the mark the next look finds the file whole all the same.
void markDone(FileSystem& fs, int fd, const Journal& journal) {
  const off_t end = journal.bytesAt + journal.count + 8;
  if (writeAllAt(fs, fd, kDoneMark, end) == 0) fs.fsync(fd);
}

// The old bytes from the journal back into the file, cut to its old length and synced.
// The new bytes went no further than the new length: past it, the old bytes are where
// they were, or zeros once the file was cut and grown again, so zero blocks need no write.
int rollBack(FileSystem& fs, int data, int fd, const Journal& j) {
  if (const SysResult cut = fs.ftruncate(data, j.oldLength); cut.failed()) return cut.error;
  const off_t dense = std::clamp<off_t>(j.newLength - j.at, 0, j.count);
  if (const int error = copyRange(fs, fd, j.bytesAt, data, j.at, dense)) return error;
  if (const int error = copyRange(fs, fd, j.bytesAt + dense, data, j.at + dense, j.count - dense,
                                  nullptr, true)) {
    return error;
  }
  if (const SysResult synced = fs.fsync(data); synced.failed()) return synced.error;
  return 0;
}

enum class Read { kWhole, kCutShort, kLater };

// Whether the hash after the first `body` bytes of the journal is theirs.
bool bodyHashHolds(FileSystem& fs, int fd, off_t body) {
  ContentHash hash;
  const ReadBuffer block(kBlock);
  for (off_t done = 0; done < body;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(kBlock, body - done));
    if (!readExactly(fs, fd, block.data(), want, done)) return false;
    hash.add(std::string_view(block.data(), want));
    done += static_cast<off_t>(want);
  }
  char tail[8];
  return readExactly(fs, fd, tail, sizeof tail, body) && wordAt(tail) == hash.value();
}

Read readFirstForm(FileSystem& fs, int fd, off_t size, Journal& journal) {
  char head[kFirstHeadSize];
  if (!readExactly(fs, fd, head, sizeof head, 0)) return Read::kCutShort;
  const char* words = head + kMagicFirst.size();
  journal.first = true;
  journal.oldLength = static_cast<off_t>(wordAt(words));
  journal.newLength = static_cast<off_t>(wordAt(words + 8));
  journal.newHash = wordAt(words + 16);
  journal.at = static_cast<off_t>(wordAt(words + 24));
  journal.count = static_cast<off_t>(wordAt(words + 32));
  journal.bytesAt = static_cast<off_t>(kFirstHeadSize);
  if (journal.count < 0 || journal.at < 0 || journal.oldLength < 0 || journal.newLength < 0 ||
      size != journal.bytesAt + journal.count + 8) {
    return Read::kCutShort;
  }
  return bodyHashHolds(fs, fd, journal.bytesAt + journal.count) ? Read::kWhole : Read::kCutShort;
}

Read readPresentForm(FileSystem& fs, int fd, off_t size, Journal& journal) {
  off_t at = static_cast<off_t>(kMagic.size());
  char word[8];
  if (!readExactly(fs, fd, word, 4, at)) return Read::kCutShort;
  const auto identitySize = static_cast<std::size_t>(wordAt(word, 4));
  if (identitySize > kLongestIdentity) return Read::kCutShort;
  journal.identity.resize(identitySize);
  if (!readExactly(fs, fd, journal.identity.data(), identitySize, at + 4)) return Read::kCutShort;
  at += 4 + static_cast<off_t>(identitySize);
  char words[32];
  if (!readExactly(fs, fd, words, sizeof words, at)) return Read::kCutShort;
  at += static_cast<off_t>(sizeof words);
  journal.oldLength = static_cast<off_t>(wordAt(words));
  journal.newLength = static_cast<off_t>(wordAt(words + 8));
  journal.at = static_cast<off_t>(wordAt(words + 16));
  const std::uint64_t pieces = wordAt(words + 24);
  // Words no whole journal of this size could hold are no journal's; checked before
  // anything is made of them.
  const auto limit = static_cast<std::uint64_t>(size);
  if (journal.oldLength < 0 || journal.newLength < 0 || journal.at < 0 ||
      journal.at > journal.oldLength || pieces > limit / 16 ||
      static_cast<std::uint64_t>(journal.oldLength - journal.at) > limit ||
      static_cast<std::uint64_t>(std::max(journal.oldLength, journal.newLength) / kPage) >
          pieces + 1) {
    return Read::kCutShort;
  }
  journal.ends = pieceEnds(journal.at, journal.oldLength, journal.newLength);
  if (journal.ends.size() != pieces) return Read::kCutShort;
  std::string table(static_cast<std::size_t>(pieces) * 16, '\0');
  if (!readExactly(fs, fd, table.data(), table.size(), at)) return Read::kCutShort;
  for (std::size_t i = 0; i < pieces; ++i) {
    journal.hashes.push_back({wordAt(table.data() + 16 * i), wordAt(table.data() + 16 * i + 8)});
  }
  journal.bytesAt = at + static_cast<off_t>(table.size());
  journal.count = journal.oldLength - journal.at;
  const off_t body = journal.bytesAt + journal.count;
  // A done mark a kill cut short is no mark; the journal itself is whole.
  const off_t extra = size - body - 8;
  if (extra < 0 || extra > static_cast<off_t>(kDoneMark.size())) return Read::kCutShort;
  if (!bodyHashHolds(fs, fd, body)) return Read::kCutShort;
  if (extra == static_cast<off_t>(kDoneMark.size())) {
    std::string mark(kDoneMark.size(), '\0');
    journal.done = readExactly(fs, fd, mark.data(), mark.size(), body + 8) && mark == kDoneMark;
  }
  return Read::kWhole;
}

// A whole journal, one cut short (or not a journal at all), or one of a later form. A
// call that fails raises its errno: such a journal may be whole, and is kept.
Read readJournal(FileSystem& fs, int fd, Journal& journal) {
  struct stat info {};
  if (const SysResult looked = fs.fstat(fd, info); looked.failed()) raiseErrno(looked.error);
  std::string magic(kMagic.size(), '\0');
  if (!readExactly(fs, fd, magic.data(), magic.size(), 0)) return Read::kCutShort;
  if (magic == kMagicFirst) return readFirstForm(fs, fd, info.st_size, journal);
  if (magic == kMagic) return readPresentForm(fs, fd, info.st_size, journal);
  const bool later = magic.starts_with(kMagicStem) && magic.back() == '\n';
  return later ? Read::kLater : Read::kCutShort;
}

enum class FileState { kOld, kNew, kTorn, kChanged };

// What the file open as `data` is to the journal: every piece old (or zeros past the
// shorter length, as a cut and a growth leave it) or new, all of them old, all new; or
// a file changed since, by a length or a piece that fits neither.
FileState stateOf(FileSystem& fs, int data, const Journal& j) {
  struct stat info {};
  if (const SysResult looked = fs.fstat(data, info); looked.failed()) raiseErrno(looked.error);
  const off_t length = info.st_size;
  if (length != j.oldLength && length != j.newLength) return FileState::kChanged;
  const off_t shorter = std::min(j.oldLength, j.newLength);
  BlockReader file(fs, data);
  bool allOld = true;
  bool allNew = true;
  off_t from = 0;
  for (std::size_t i = 0; i < j.ends.size() && from < length; ++i) {
    const off_t to = j.ends[i];
    const std::string_view bytes = file.at(from, to);
    if (static_cast<off_t>(bytes.size()) != to - from) return FileState::kChanged;
    const std::uint64_t hash = hashOf(bytes);
    const bool old = to <= j.oldLength && hash == j.hashes[i].before;
    const bool renewed = to <= j.newLength && hash == j.hashes[i].after;
    if (!old && !renewed && !(from >= shorter && allZero(bytes))) return FileState::kChanged;
    allOld = allOld && old;
    allNew = allNew && renewed;
    from = to;
  }
  if (length == j.newLength && allNew) return FileState::kNew;
  if (length == j.oldLength && allOld) return FileState::kOld;
  return FileState::kTorn;
}

// The old file as far as the journal knows it: the bytes before its own from the file
// open as `data` (-1 for none), where they still are the old ones. `from` gets where the
// version starts.
std::string oldBytes(FileSystem& fs, int data, int fd, const Journal& j, off_t& from) {
  std::string bytes;
  from = 0;
  if (data < 0) from = j.at;
  if (data >= 0 && j.at > 0) {
    BlockReader file(fs, data);
    off_t start = 0;
    for (std::size_t i = 0; i < j.ends.size() && j.ends[i] <= j.at; ++i) {
      const std::string_view piece = file.at(start, j.ends[i]);
      if (static_cast<off_t>(piece.size()) != j.ends[i] - start ||
          hashOf(piece) != j.hashes[i].before) {
        bytes.clear();
        from = j.at;
        break;
      }
      bytes.append(piece);
      start = j.ends[i];
    }
  }
  const std::size_t kept = bytes.size();
  bytes.resize(kept + static_cast<std::size_t>(j.count));
  if (!readExactly(fs, fd, bytes.data() + kept, static_cast<std::size_t>(j.count), j.bytesAt)) {
    raiseErrno(EIO);
  }
  return bytes;
}

std::string nameOf(const Place& data) {
  return data.given.empty() ? data.name : data.given;
}

[[noreturn]] void refuseJournal(const std::string& shown, const Place& data, RefusalKind why) {
  throw refusalOf(why, shown, nameOf(data));
}

// Removes a journal that was applied, durably: one that came back after a power cut
// would take a file saved since for one changed by hand. 0 or the errno.
int dropJournal(FileSystem& fs, const Place& where, const std::string& entry) {
  const SysResult removed = unlinkWhenFree(fs, where.directory.get(), entry);
  if (removed.failed() && removed.error != ENOENT) return removed.error;
  try {
    syncDirectory(fs, where);
  } catch (const Failure&) {
    // Removed all the same; one a power cut brings back finds the file whole.
  }
  return 0;
}

// Whether the journal `entry` is a dead pad's: under the lock any is; without one, only
// one whose pad is gone, or one older than any save by this machine's clock (an hour
// outweighs any skew between two machines' clocks).
bool deadJournal(FileSystem& fs, const Place& where, const OwnFiles::Found& entry, bool lockHeld) {
  if (lockHeld) return true;
  struct stat info {};
  if (fs.statAt(where.directory.get(), entry.name, info).failed()) return false;
  const Maker maker = entry.tagged ? judge(fs, entry.tag) : Maker::kOtherMachine;
  return lockScopedDead(false, maker, static_cast<long long>(fs.now() - info.st_mtim.tv_sec));
}

// One dead pad's journal: applied, kept as a version, or removed. Adds to `changed`
// what the user must hear of. With `look`, nothing is written: it gets the old bytes
// where the journal would put them back.
void applyJournal(OwnFiles& home, const Place& data, const Place& where, const std::string& entry,
                  const std::string& shown, bool inState, std::vector<ChangedSinceRewrite>& changed,
                  std::optional<std::string>* look = nullptr) {
  FileSystem& fs = home.fs();
  struct stat info {};
  if (const SysResult looked = fs.statAt(where.directory.get(), entry, info); looked.failed()) {
    if (looked.error == ENOENT) return;
    raiseErrno(looked.error);
  }
  if (!S_ISREG(info.st_mode)) return;  // planted: never a journal of the pad's
  // Only the user's own journal, which nobody else could have written, may put bytes in
  // the user's file.
  const uid_t user = fs.effectiveUser();
  auto refuseUnlessOurs = [&] {
    if (info.st_uid != user) refuseJournal(shown, data, RefusalKind::kAnotherUsersJournal);
    if ((info.st_mode & 022) != 0) refuseJournal(shown, data, RefusalKind::kOpenJournal);
  };
  refuseUnlessOurs();
  const SysResult opened =
      fs.openAt(where.directory.get(), entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (opened.failed()) {
    if (opened.error == ENOENT || opened.error == ELOOP) return;
    raiseErrno(opened.error);
  }
  const Descriptor journal(fs, static_cast<int>(opened.value));
  if (const SysResult looked = fs.fstat(journal.get(), info); looked.failed()) {
    raiseErrno(looked.error);
  }
  if (!S_ISREG(info.st_mode)) return;
  refuseUnlessOurs();
  Journal j;
  const Read read = readJournal(fs, journal.get(), j);
  if (read == Read::kLater) refuseJournal(shown, data, RefusalKind::kLaterJournal);
  // Cut short, it was never finished, so the file was never touched.
  if (read == Read::kCutShort || j.done) {
    if (look != nullptr) return;
    if (const int error = dropJournal(fs, where, entry)) raiseErrno(error);
    return;
  }
  // In the state directory the name is a hash of the place at worst: another file's
  // journal is left alone.
  if (!j.first && inState && j.identity != identityOf(fs, data)) return;
  SysResult file =
      fs.openAt(data.directory.get(), data.name,
                (look != nullptr ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  // A file that may only be read can still be found whole; putting it back then fails
  // as the open for writing did.
  int unwritable = 0;
  if (file.failed() && inClass(file.error, kNotWritable)) {
    unwritable = file.error;
    file = fs.openAt(data.directory.get(), data.name,
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  }
  if (file.failed() && (file.error != ENOENT || j.first)) raiseErrno(file.error);
  const Descriptor target(fs, file.failed() ? -1 : static_cast<int>(file.value));
  // A file removed or renamed away since is one changed: its old bytes stay.
  FileState state = FileState::kChanged;
  if (target.valid() && j.first) {
    // The first form knows only the new file's hash: anything else is put back.
    struct stat now {};
    if (const SysResult looked = fs.fstat(target.get(), now); looked.failed()) {
      raiseErrno(looked.error);
    }
    const bool renewed =
        now.st_size == j.newLength && takeFingerprint(fs, target.get()).hash == j.newHash;
    state = renewed ? FileState::kNew : FileState::kTorn;
  } else if (target.valid()) {
    state = stateOf(fs, target.get(), j);
  }
  switch (state) {
    case FileState::kOld:
    case FileState::kNew: break;
    case FileState::kTorn:
      if (look != nullptr) {
        off_t from = 0;
        *look = oldBytes(fs, target.get(), journal.get(), j, from);
        return;
      }
      if (unwritable != 0) raiseErrno(unwritable);
      if (const int error = rollBack(fs, target.get(), journal.get(), j)) raiseErrno(error);
      break;
    case FileState::kChanged: {
      if (look != nullptr) return;  // the file stays as it is
      ChangedSinceRewrite found;
      found.journal = shown;
      const std::string bytes = oldBytes(fs, target.get(), journal.get(), j, found.from);
      found.kept = keepFile(home, FileKind::kBeforeRewrite, bytes);
      // The journal holds the only copy of those bytes until the version is durable.
      if (found.kept.name.empty()) {
        changed.push_back(std::move(found));
        return;
      }
      found.kept.error = dropJournal(fs, where, entry);
      changed.push_back(std::move(found));
      return;
    }
  }
  if (look != nullptr) return;
  if (const int error = dropJournal(fs, where, entry)) raiseErrno(error);
}

}  // namespace

InPlaceRewrite::InPlaceRewrite(OwnFiles& home, const Place& place, int fd)
    : fs_(home.fs()), home_(home), place_(place), fd_(fd) {}

namespace {

// Where the new bytes at `at` first differ from the file's: what comes before is there
// already, and is neither journaled nor written again.
off_t firstDifference(FileSystem& fs, int fd, off_t at, std::string_view bytes, off_t size) {
  BlockReader file(fs, fd);
  off_t done = 0;
  const off_t most =
      std::min<off_t>(static_cast<off_t>(bytes.size()), std::max<off_t>(size - at, 0));
  while (done < most) {
    const std::string_view old = file.at(at + done, at + most);
    if (old.empty()) break;
    const std::string_view fresh = bytes.substr(static_cast<std::size_t>(done), old.size());
    const auto differs = std::mismatch(old.begin(), old.end(), fresh.begin());
    if (differs.first != old.end()) return at + done + (differs.first - old.begin());
    done += static_cast<off_t>(old.size());
  }
  return at + done;
}

}  // namespace

void InPlaceRewrite::write(off_t at, std::string_view bytes, off_t length) {
  struct stat info {};
  if (const SysResult looked = fs_.fstat(fd_, info); looked.failed()) raiseErrno(looked.error);
  const off_t same = firstDifference(fs_, fd_, at, bytes, info.st_size);
  bytes.remove_prefix(static_cast<std::size_t>(same - at));
  at = same;
  // The file holds the new bytes already: nothing to journal, write or sync.
  if (bytes.empty() && length == info.st_size) return;
  Journal journal;
  journal.identity = identityOf(fs_, place_);
  journal.oldLength = info.st_size;
  journal.newLength = length;
  journal.at = std::min(at, info.st_size);
  journal.count = info.st_size - journal.at;
  journal.ends = pieceEnds(journal.at, journal.oldLength, journal.newLength);
  hashPieces(fs_, fd_, at, bytes, journal);
  // Beside the file, else in the state directory; where neither takes one, unjournaled.
  Place beside = home_.placeFor(FileKind::kInPlaceJournal, false, StateUse::kMake);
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
        std::make_unique<Place>(home_.placeFor(FileKind::kInPlaceJournal, true, StateUse::kMake));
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
    if (file != nullptr) {
      markDone(fs_, file->fd(), journal);
      file->remove();
    }
    return;
  }
  // The old bytes go back, from the journal or from memory. A journal that could not put
  // them back holds the only copy of them: it stays, and the next take of the lock
  // tries again.
  if (file != nullptr) {
    if (rollBack(fs_, fd_, file->fd(), journal) == 0) {
      markDone(fs_, file->fd(), journal);
      file->remove();
    } else {
      const int journalFd = file->fd();
      file->keep();
      closeQuietly(fs_, journalFd);
    }
  }
  if (file == nullptr && writeAllAt(fs_, fd_, kept, journal.at) == 0 &&
      !fs_.ftruncate(fd_, journal.oldLength).failed()) {
    fs_.fsync(fd_);
  }
  raiseErrno(error);
}

std::vector<ChangedSinceRewrite> recoverInPlace(OwnFiles& home, const Place& place, bool lockHeld) {
  std::vector<ChangedSinceRewrite> changed;
  for (const OwnFiles::Found& entry : home.privateFiles(FileKind::kInPlaceJournal)) {
    const Place where = home.placeFor(FileKind::kInPlaceJournal, entry.inState);
    if (!where.directory.valid() || !deadJournal(home.fs(), where, entry, lockHeld)) continue;
    applyJournal(home, place, where, entry.name, home.whereOf(entry.inState, entry.name),
                 entry.inState, changed);
  }
  return changed;
}

std::optional<std::string> rolledBackInPlace(OwnFiles& home, const Place& place) {
  std::optional<std::string> bytes;
  std::vector<ChangedSinceRewrite> changed;
  // A journal that cannot be looked for may be there: the file read as it is could be
  // torn, and nothing would say so.
  const std::vector<OwnFiles::Found> journals = home.privateFiles(FileKind::kInPlaceJournal);
  for (const bool inState : {false, true}) {
    if (const int error = home.listingError(inState)) raiseErrno(error);
  }
  for (const OwnFiles::Found& entry : journals) {
    const Place where = home.placeFor(FileKind::kInPlaceJournal, entry.inState);
    if (!where.directory.valid()) raiseErrno(where.error != 0 ? where.error : ENOENT);
    applyJournal(home, place, where, entry.name, home.whereOf(entry.inState, entry.name),
                 entry.inState, changed, &bytes);
  }
  return bytes;
}

}  // namespace qv
