#include "disk/in_place.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disk/blocks.h"
#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "disk/os_error.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "disk/read_buffer.h"
#include "disk/record.h"
#include "disk/refusal.h"
#include "disk/state_directory.h"
#include "disk/whole_io.h"
#include "disk/words.h"
#include "values/failure.h"

namespace qv {
namespace {

// The most a power cut is taken to tear apart: the file system's page.
constexpr off_t kPage = 4096;
static_assert(kBlockSize % kPage == 0, "a page never straddles two blocks");
static_assert(InPlaceRewrite::kBufferSize % kPage == 0,
              "a page never straddles two loads of the rewrite's buffer");
constexpr std::string_view kMagicStem = "quorvane in-place journal ";
constexpr std::string_view kMagicFirst = "quorvane in-place journal 1\n";
constexpr std::string_view kMagicSecond = "quorvane in-place journal 2\n";
constexpr std::string_view kMagic = "quorvane in-place journal 3\n";
constexpr std::string_view kDoneMark = "done\n";
// The first form: magic, old length, new length, hash of the new file, where the old
// bytes start, how many follow; after them, a hash of everything before it.
constexpr std::size_t kLongestIdentity = 64 * 1024;
constexpr std::size_t kLongestHead = kMagic.size() + 4 + kLongestIdentity + 5 * 8;
constexpr std::size_t kPieceWords = 3 * 8;  // a piece's end, old hash, new hash
// The journal's table goes out in chunks of whole pieces, about a page at a time.
constexpr std::size_t kTableChunk = kPage / kPieceWords * kPieceWords;

// The data file's place as the notes journal names it: its directory's path and its name.
std::string identityOf(FileSystem& fs, const Place& data) {
  std::string path;
  if (fs.pathOf(data.directory.get(), path).failed()) path.clear();
  return path + '\0' + data.name;
}

// `size` bytes at `at`, or false where the file ends sooner. Raises the mapped errno.
bool readExactly(FileSystem& fs, int fd, char* into, std::size_t size, off_t at) {
  const SysResult got = readFull(fs, fd, into, size, at);
  if (got.failed()) raiseErrno(got.error);
  return static_cast<std::size_t>(got.value) == size;
}

// A file read front to back a buffer at a time. A piece never crosses a buffer's edge,
// pages being where pieces end and the buffer a whole number of them.
class BlockReader {
 public:
  BlockReader(FileSystem& fs, int fd, const ReadBuffer& block) : fs_(fs), fd_(fd), block_(block) {}
  // The bytes of [from, to), fewer where the file ends sooner. Raises the mapped errno.
  std::string_view at(off_t from, off_t to) {
    const auto size = static_cast<off_t>(block_.size());
    const off_t start = from / size * size;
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
    const SysResult got = readFull(fs_, fd_, block_.data(), block_.size(), start);
    if (got.failed()) raiseErrno(got.error);
    size_ = static_cast<std::size_t>(got.value);
    start_ = start;
  }

  FileSystem& fs_;
  int fd_;
  const ReadBuffer& block_;
  off_t start_ = -1;
  std::size_t size_ = 0;
};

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
  off_t count = 0;            // how many it keeps
  off_t bytesAt = 0;          // where they start in the journal
  off_t body = 0;             // where the hash of all before it is in the journal
  std::uint64_t newHash = 0;  // the first form's
  off_t from = 0;             // where the first piece starts: the second form hashes from 0
  std::vector<off_t> ends;    // where each piece ends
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

// Once the file is durably whole again: a journal a kill leaves now is removed without
// a look at the file. Without the mark the next look finds the file whole all the same.
// Not synced: the file is, and a mark lost to a power cut costs only that look.
void markDone(FileSystem& fs, int fd, const Journal& journal) {
  writeAllAt(fs, fd, kDoneMark, journal.body + 8);
}

// The old bytes from the journal back into the file, cut to its old length and synced.
// The new bytes went no further than the new length: past it, the old bytes are where
// they were, or zeros once the file was cut and grown again, so zero blocks need no write.
int rollBack(FileSystem& fs, int data, int fd, const Journal& j, const ReadBuffer& block) {
  if (const SysResult cut = fs.ftruncate(data, j.oldLength); cut.failed()) return cut.error;
  const off_t dense = std::clamp<off_t>(j.newLength - j.at, 0, j.count);
  if (const int error = copyBlocks(fs, fd, j.bytesAt, data, j.at, dense, block)) return error;
  if (const int error = copyBlocks(fs, fd, j.bytesAt + dense, data, j.at + dense, j.count - dense,
                                   block, nullptr, true)) {
    return error;
  }
  if (const SysResult synced = fs.fsync(data); synced.failed()) return synced.error;
  return 0;
}

enum class Read { kWhole, kCutShort, kLater };

// The record after its head: the old bytes at `journal.bytesAt`, a run read a block at a
// time, then into `tail` the rest of the journal: `words` long, the hash, and at most a
// done mark, which a kill may have cut short and is then no mark. The record goes on in
// `tail`; false where the journal is not that long.
bool readRest(FileSystem& fs, int fd, off_t size, std::uint64_t words, std::string& tail,
              RecordReader& record, Journal& journal) {
  const ReadBuffer block(kBlockSize);
  const off_t end = journal.bytesAt + journal.count;
  const SysResult read =
      forEachBlock(fs, fd, journal.bytesAt, end, block, [&](std::string_view bytes, off_t) {
        record.run(bytes);
        return 0;
      });
  if (read.failed()) raiseErrno(read.error);
  if (read.value < end || end > size || words > static_cast<std::uint64_t>(size)) return false;
  const auto left = static_cast<std::uint64_t>(size - end);
  if (left < words + 8 || left > words + 8 + kDoneMark.size()) return false;
  tail.assign(static_cast<std::size_t>(left), '\0');
  if (!readExactly(fs, fd, tail.data(), tail.size(), end)) return false;
  record.resume(tail);
  journal.body = end + static_cast<off_t>(words);
  return true;
}

// After the words of the record's tail: the hash, then the done mark if it is whole.
Read closeJournal(RecordReader& record, Journal& journal) {
  if (!record.close()) return Read::kCutShort;
  journal.done = record.rest() == kDoneMark;
  return Read::kWhole;
}

// The first form: the old bytes from the start, and only the new file's hash.
Read readFirstForm(FileSystem& fs, int fd, off_t size, std::string_view head, Journal& journal) {
  RecordReader record(head, kMagicFirst);
  std::uint64_t words[5] = {};
  if (!record.words(words)) return Read::kCutShort;
  journal.first = true;
  journal.oldLength = static_cast<off_t>(words[0]);
  journal.newLength = static_cast<off_t>(words[1]);
  journal.newHash = words[2];
  journal.at = static_cast<off_t>(words[3]);
  journal.count = static_cast<off_t>(words[4]);
  journal.bytesAt = static_cast<off_t>(record.at());
  if (journal.count < 0 || journal.at < 0 || journal.oldLength < 0 || journal.newLength < 0 ||
      journal.count > size || size != journal.bytesAt + journal.count + 8) {
    return Read::kCutShort;
  }
  std::string tail;
  if (!readRest(fs, fd, size, 0, tail, record, journal)) return Read::kCutShort;
  return record.close() ? Read::kWhole : Read::kCutShort;
}

// The second form: a table of every page's hashes, then the old bytes to the old end.
Read readSecondForm(FileSystem& fs, int fd, off_t size, std::string_view head, Journal& journal) {
  RecordReader record(head, kMagicSecond);
  std::uint64_t words[4] = {};
  record.text(journal.identity, kLongestIdentity);
  if (!record.words(words)) return Read::kCutShort;
  journal.oldLength = static_cast<off_t>(words[0]);
  journal.newLength = static_cast<off_t>(words[1]);
  journal.at = static_cast<off_t>(words[2]);
  const std::uint64_t pieces = words[3];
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
  const auto tableAt = static_cast<off_t>(record.at());
  std::string table(static_cast<std::size_t>(pieces) * 16, '\0');
  if (!readExactly(fs, fd, table.data(), table.size(), tableAt)) return Read::kCutShort;
  record.resume(table);
  for (std::size_t i = 0; i < pieces; ++i) {
    PageHashes hashes;
    record.word(hashes.before);
    record.word(hashes.after);
    journal.hashes.push_back(hashes);
  }
  journal.bytesAt = tableAt + static_cast<off_t>(table.size());
  journal.count = journal.oldLength - journal.at;
  std::string tail;
  if (!readRest(fs, fd, size, 0, tail, record, journal)) return Read::kCutShort;
  return closeJournal(record, journal);
}

// The third form: the old bytes of the range, then a table of its pieces.
Read readThirdForm(FileSystem& fs, int fd, off_t size, std::string_view head, Journal& journal) {
  RecordReader record(head, kMagic);
  std::uint64_t words[5] = {};
  record.text(journal.identity, kLongestIdentity);
  if (!record.words(words)) return Read::kCutShort;
  journal.oldLength = static_cast<off_t>(words[0]);
  journal.newLength = static_cast<off_t>(words[1]);
  journal.at = static_cast<off_t>(words[2]);
  journal.count = static_cast<off_t>(words[3]);
  const std::uint64_t pieces = words[4];
  const auto limit = static_cast<std::uint64_t>(size);
  // Words no whole journal of this size could hold are no journal's; checked before
  // anything is made of them.
  if (journal.oldLength < 0 || journal.newLength < 0 || journal.at < 0 || journal.count < 0 ||
      journal.at > journal.oldLength || journal.count > journal.oldLength - journal.at ||
      static_cast<std::uint64_t>(journal.count) > limit || pieces > limit / kPieceWords) {
    return Read::kCutShort;
  }
  journal.from = journal.at;
  journal.bytesAt = static_cast<off_t>(record.at());
  std::string tail;
  if (!readRest(fs, fd, size, pieces * kPieceWords, tail, record, journal)) return Read::kCutShort;
  const off_t longest = std::max(journal.oldLength, journal.newLength);
  off_t last = journal.from;
  for (std::size_t i = 0; i < pieces; ++i) {
    std::uint64_t end = 0;
    PageHashes hashes;
    record.word(end);
    record.word(hashes.before);
    record.word(hashes.after);
    if (static_cast<off_t>(end) <= last || static_cast<off_t>(end) > longest) {
      return Read::kCutShort;
    }
    journal.ends.push_back(static_cast<off_t>(end));
    journal.hashes.push_back(hashes);
    last = static_cast<off_t>(end);
  }
  return closeJournal(record, journal);
}

// A whole journal, one cut short (or not a journal at all), or one of a later form. A
// call that fails raises its errno: such a journal may be whole, and is kept.
Read readJournal(FileSystem& fs, int fd, Journal& journal) {
  struct stat info {};
  if (const SysResult looked = fs.fstat(fd, info); looked.failed()) raiseErrno(looked.error);
  // Every form's head in one read: the magic, an identity, the words.
  std::string head(
      static_cast<std::size_t>(std::min<off_t>(info.st_size, static_cast<off_t>(kLongestHead))),
      '\0');
  if (!readExactly(fs, fd, head.data(), head.size(), 0) || head.size() < kMagic.size()) {
    return Read::kCutShort;
  }
  const std::string_view magic = std::string_view(head).substr(0, kMagic.size());
  if (magic == kMagicFirst) return readFirstForm(fs, fd, info.st_size, head, journal);
  if (magic == kMagicSecond) return readSecondForm(fs, fd, info.st_size, head, journal);
  if (magic == kMagic) return readThirdForm(fs, fd, info.st_size, head, journal);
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
  const ReadBuffer block(kBlockSize);
  BlockReader file(fs, data, block);
  bool allOld = true;
  bool allNew = true;
  // Past the pieces, and before them, the rewrite wrote nothing.
  off_t from = j.from;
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
  from = j.from;
  if (data < 0) from = j.at;
  if (data >= 0 && j.at > j.from) {
    const ReadBuffer block(kBlockSize);
    BlockReader file(fs, data, block);
    off_t start = j.from;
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
      if (const int error = rollBack(fs, target.get(), journal.get(), j, ReadBuffer(kBlockSize))) {
        raiseErrno(error);
      }
      break;
    case FileState::kChanged: {
      if (look != nullptr) return;  // the file stays as it is
      ChangedSinceRewrite found;
      found.journal = shown;
      const std::string bytes = oldBytes(fs, target.get(), journal.get(), j, found.from);
      found.to = found.from + static_cast<off_t>(bytes.size());
      found.oldLength = j.oldLength;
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

// What a piece of the rewrite is to the journal.
enum class PieceKind : std::uint8_t {
  kDiffers,  // new bytes that differ: its new hash comes from the first pass
  kSame,     // bytes the rewrite leaves as they are: its new hash is its old one
  kOldOnly,  // past the new length: it has no new hash
};

struct Piece {
  off_t end = 0;
  PieceKind kind = PieceKind::kSame;
  std::uint64_t after = 0;  // a piece that differs: the hash of its new bytes
};

}  // namespace

struct InPlaceRewrite::Journaled {
  Journal journal;     // its head's words and where its parts lie; no pieces
  off_t touchEnd = 0;  // where the pieces end
  std::uint64_t pieces = 0;
  std::unique_ptr<Place> where;
  std::unique_ptr<PrivateFile> file;  // none where no journal could be made
  std::string kept;                   // then the old bytes, in memory
};

InPlaceRewrite::InPlaceRewrite(OwnFiles& home, const Place& place, int fd)
    : fs_(home.fs()), home_(home), place_(place), fd_(fd) {}

InPlaceRewrite::~InPlaceRewrite() {
  abandon();
}

// A unit ends at a page's edge and where the old length ends, so it is wholly old or
// wholly past the old file, and within one block.
off_t InPlaceRewrite::unitEndAfter(off_t at) const {
  const off_t edge = (at / kPage + 1) * kPage;
  return at < oldLength_ ? std::min(edge, oldLength_) : edge;
}

void InPlaceRewrite::look(off_t at, std::optional<DifferingRange> differing) {
  struct stat info {};
  if (const SysResult looked = fs_.fstat(fd_, info); looked.failed()) raiseErrno(looked.error);
  if (!block_) block_ = std::make_unique<ReadBuffer>(kBufferSize);
  oldLength_ = info.st_size;
  // A file of another length is not the one the range was worked out for.
  differing_.reset();
  if (differing && differing->length == oldLength_) differing_ = differing;
  start_ = at;
  position_ = at;
  oldStart_ = -1;
  runs_.clear();
  hashes_.clear();
  unitsEnd_ = at;
  openUnit(at);
}

void InPlaceRewrite::openUnit(off_t at) {
  unitFrom_ = at;
  unitEnd_ = unitEndAfter(at);
  unitHash_ = ContentHash();
  unitDiffers_ = differing_ && unitFrom_ < differing_->to && unitEnd_ > differing_->from;
}

// The old bytes of [from, from + size), which lie within one load of the buffer. Raises
// EIO where the file is shorter than its status said.
std::string_view InPlaceRewrite::oldAt(off_t from, std::size_t size) {
  const auto block = static_cast<off_t>(block_->size());
  const off_t start = from / block * block;
  if (start != oldStart_) {
    oldStart_ = -1;
    const SysResult got = readFull(fs_, fd_, block_->data(), block_->size(), start);
    if (got.failed()) raiseErrno(got.error);
    oldStart_ = start;
    oldSize_ = static_cast<std::size_t>(got.value);
  }
  if (from - oldStart_ + static_cast<off_t>(size) > static_cast<off_t>(oldSize_)) raiseErrno(EIO);
  return std::string_view(block_->data() + (from - oldStart_), size);
}

void InPlaceRewrite::see(std::string_view bytes) {
  while (!bytes.empty()) {
    if (position_ == unitEnd_) {
      closeUnit();
      openUnit(position_);
    }
    const auto size = std::min(bytes.size(), static_cast<std::size_t>(unitEnd_ - position_));
    const std::string_view fresh = bytes.substr(0, size);
    if (position_ >= oldLength_ || unitDiffers_) {
      unitDiffers_ = true;
      unitHash_.add(fresh);
    } else if (!differing_) {
      const std::string_view old = oldAt(position_, size);
      if (old != fresh) {
        const auto differs = std::mismatch(old.begin(), old.end(), fresh.begin());
        // The unit's bytes before the first that differs are the file's own, still in
        // the block.
        const auto same = static_cast<std::size_t>(differs.first - old.begin());
        unitDiffers_ = true;
        unitHash_.add(oldAt(unitFrom_, static_cast<std::size_t>(position_ - unitFrom_) + same));
        unitHash_.add(fresh.substr(same));
      }
    }
    position_ += static_cast<off_t>(size);
    bytes.remove_prefix(size);
  }
}

void InPlaceRewrite::closeUnit() {
  if (unitDiffers_ && position_ > unitFrom_) {
    if (!runs_.empty() && unitsEnd_ == unitFrom_) {
      ++runs_.back().count;
    } else {
      runs_.push_back(Run{unitFrom_, 1});
    }
    hashes_.push_back(unitHash_.value());
    unitsEnd_ = position_;
  }
  unitDiffers_ = false;
}

// The unit at `cursor`, which then moves past it; false past the last. Only once the
// first pass has ended: the last unit ends where it did.
bool InPlaceRewrite::nextUnit(UnitCursor& cursor, Unit& unit) const {
  if (cursor.run == runs_.size()) return false;
  if (cursor.inRun == 0) cursor.from = runs_[cursor.run].from;
  unit.from = cursor.from;
  unit.end = std::min(unitEndAfter(cursor.from), seenEnd_);
  unit.hash = hashes_[cursor.index++];
  cursor.from = unit.end;
  if (++cursor.inRun == runs_[cursor.run].count) {
    ++cursor.run;
    cursor.inRun = 0;
  }
  return true;
}

// The journal's pieces over [at, touchEnd), worked out one at a time: the units that
// differ, and between and after them the pages left as they are or cut off, split where
// the old and new lengths end.
class InPlaceRewrite::Pieces {
 public:
  Pieces(const InPlaceRewrite& rewrite, off_t at, off_t touchEnd)
      : rewrite_(rewrite), from_(at), touchEnd_(touchEnd) {
    unitLeft_ = rewrite_.nextUnit(cursor_, unit_);
  }

  // The next piece; false past the last.
  bool next(Piece& piece) {
    if (from_ >= touchEnd_) return false;
    if (unitLeft_ && unit_.from == from_) {
      piece = Piece{unit_.end, PieceKind::kDiffers, unit_.hash};
      from_ = unit_.end;
      unitLeft_ = rewrite_.nextUnit(cursor_, unit_);
      return true;
    }
    off_t to = std::min(touchEnd_, (from_ / kPage + 1) * kPage);
    if (unitLeft_) to = std::min(to, unit_.from);
    for (const off_t cut : {rewrite_.oldLength_, rewrite_.newLength_}) {
      if (cut > from_) to = std::min(to, cut);
    }
    piece = Piece{to, to <= rewrite_.newLength_ ? PieceKind::kSame : PieceKind::kOldOnly, 0};
    from_ = to;
    return true;
  }

 private:
  const InPlaceRewrite& rewrite_;
  off_t from_;
  off_t touchEnd_;
  UnitCursor cursor_;
  Unit unit_;
  bool unitLeft_ = false;
};

// The journal's bytes are written and synced, with its directory, before the file is
// touched; the old pages' hashes are taken over the blocks copied into it. The table
// follows the old bytes, but a piece's entry is known once its old bytes are copied: it
// goes to its place a chunk at a time, and what went early is read back to be hashed
// after the old bytes. A table of one chunk goes whole with the closing hash. 0 or the
// errno; the journal is left open in `file`.
int InPlaceRewrite::writeJournal(PrivateFile& file, const Place& where) {
  Journal& j = journal_->journal;
  const SysResult created = file.create();
  if (created.failed()) return created.error;
  RecordWriter record(kMagic);
  record.text(j.identity);
  for (const off_t word : {j.oldLength, j.newLength, j.at, j.count}) {
    record.word(static_cast<std::uint64_t>(word));
  }
  record.word(journal_->pieces);
  const std::string head = record.part();
  if (const int error = writeAllAt(fs_, file.fd(), head, 0)) return error;
  j.bytesAt = static_cast<off_t>(head.size());
  const off_t tableAt = j.bytesAt + j.count;
  std::string table;
  table.reserve(kTableChunk + 8);
  off_t tableOut = 0;  // bytes of the table written already
  Pieces pieces(*this, j.at, journal_->touchEnd);
  Piece piece;
  bool pieceLeft = pieces.next(piece);
  // The entry of the piece whose old bytes hash to `before`, and on to the next piece.
  const auto enter = [&](std::uint64_t before) {
    if (table.size() + kPieceWords > kTableChunk) {
      if (const int error = writeAllAt(fs_, file.fd(), table, tableAt + tableOut)) return error;
      tableOut += static_cast<off_t>(table.size());
      table.clear();
    }
    const std::uint64_t after = piece.kind == PieceKind::kDiffers ? piece.after
                                : piece.kind == PieceKind::kSame  ? before
                                                                  : 0;
    putWord(table, static_cast<std::uint64_t>(piece.end));
    putWord(table, before);
    putWord(table, after);
    pieceLeft = pieces.next(piece);
    return 0;
  };
  ContentHash pieceHash;
  // The journal keeps the file's holes as holes of its own.
  const SysResult copied =
      forEachBlock(fs_, fd_, j.at, j.at + j.count, *block_, [&](std::string_view bytes, off_t at) {
        const off_t into = j.bytesAt + (at - j.at);
        record.run(bytes);
        for (std::string_view left = bytes; !left.empty();) {
          if (!pieceLeft) return EIO;  // the pieces cover every old byte
          const auto size = std::min(left.size(), static_cast<std::size_t>(piece.end - at));
          pieceHash.add(left.substr(0, size));
          at += static_cast<off_t>(size);
          left.remove_prefix(size);
          if (at == piece.end) {
            if (const int error = enter(std::exchange(pieceHash, ContentHash()).value())) {
              return error;
            }
          }
        }
        if (allZero(bytes)) return 0;
        return writeAllAt(fs_, file.fd(), bytes, into);
      });
  if (copied.failed()) return copied.error;
  if (copied.value < j.at + j.count) return EIO;  // shorter than its status said
  // Past the old length the pieces have no old bytes.
  while (pieceLeft) {
    if (const int error = enter(0)) return error;
  }
  const SysResult early = forEachBlock(fs_, file.fd(), tableAt, tableAt + tableOut, *block_,
                                       [&](std::string_view bytes, off_t) {
                                         record.run(bytes);
                                         return 0;
                                       });
  if (early.failed()) return early.error;
  if (early.value < tableAt + tableOut) return EIO;
  record.run(table);
  table += record.close();
  j.body = tableAt + tableOut + static_cast<off_t>(table.size()) - 8;
  if (const int error = writeAllAt(fs_, file.fd(), table, tableAt + tableOut)) return error;
  if (const SysResult synced = fs_.fsync(file.fd()); synced.failed()) return synced.error;
  try {
    syncDirectory(fs_, where);
  } catch (const Failure& failure) {
    return failure.error != 0 ? failure.error : EIO;
  }
  return 0;
}

bool InPlaceRewrite::begin(off_t length) {
  closeUnit();
  // A range belied by the bytes is never trusted for what lies outside it.
  if (misjudged()) raiseErrno(EINVAL);
  seenEnd_ = position_;
  const off_t seenEnd = seenEnd_;
  // Past what was seen the file keeps its old bytes: it grows only by what was seen.
  if (length < seenEnd || length > std::max(seenEnd, oldLength_)) raiseErrno(EINVAL);
  newLength_ = length;
  off_t at = length;
  if (!runs_.empty()) {
    at = runs_.front().from;
  } else if (length == oldLength_) {
    return false;  // the file holds the new bytes already: nothing to journal or write
  }
  const off_t touchEnd = length != oldLength_ ? std::max(length, oldLength_) : unitsEnd_;
  journal_ = std::make_unique<Journaled>();
  Journal& j = journal_->journal;
  j.identity = identityOf(fs_, place_);
  j.oldLength = oldLength_;
  j.newLength = length;
  j.at = at;
  j.from = at;
  j.count = std::min(touchEnd, oldLength_) - at;
  journal_->touchEnd = touchEnd;
  Pieces pieces(*this, at, touchEnd);
  for (Piece piece; pieces.next(piece);) ++journal_->pieces;
  // Beside the file, else in the state directory; where neither takes one, unjournaled.
  auto beside =
      std::make_unique<Place>(home_.placeFor(FileKind::kInPlaceJournal, false, StateUse::kMake));
  auto file = std::make_unique<PrivateFile>(fs_, *beside);
  if (beside->directory.valid() && !takesNoRenames(fs_, *beside) &&
      writeJournal(*file, *beside) == 0) {
    journal_->where = std::move(beside);
    journal_->file = std::move(file);
  } else {
    file->remove();
    auto inState =
        std::make_unique<Place>(home_.placeFor(FileKind::kInPlaceJournal, true, StateUse::kMake));
    auto stateFile = std::make_unique<PrivateFile>(fs_, *inState);
    if (inState->directory.valid() && writeJournal(*stateFile, *inState) == 0) {
      journal_->where = std::move(inState);
      journal_->file = std::move(stateFile);
    } else {
      stateFile->remove();
    }
  }
  // Without a journal, a failed call still gets the old bytes back from memory; only a
  // kill or a power cut in the window can leave the file part new.
  if (!journal_->file) {
    try {
      journal_->kept.resize(static_cast<std::size_t>(j.count));
    } catch (const std::bad_alloc&) {
      journal_.reset();
      raiseError(kErrOutOfMemory);
    }
    const SysResult got = readFull(fs_, fd_, journal_->kept.data(), journal_->kept.size(), j.at);
    if (got.failed() || got.value < j.count) {
      journal_.reset();
      raiseErrno(got.failed() ? got.error : EIO);
    }
  }
  if (length > oldLength_) {
    if (const SysResult grown = fs_.ftruncate(fd_, length); grown.failed()) fail(grown.error);
  }
  position_ = start_;
  cursor_ = UnitCursor();
  unitLeft_ = nextUnit(cursor_, unit_);
  check_ = ContentHash();
  gathered_ = 0;
  return true;
}

void InPlaceRewrite::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!unitLeft_) {
      position_ += static_cast<off_t>(bytes.size());
      return;
    }
    const Unit& unit = unit_;
    if (position_ < unit.from) {
      const auto skip = std::min(bytes.size(), static_cast<std::size_t>(unit.from - position_));
      position_ += static_cast<off_t>(skip);
      bytes.remove_prefix(skip);
      continue;
    }
    const auto size = std::min(bytes.size(), static_cast<std::size_t>(unit.end - position_));
    const std::string_view piece = bytes.substr(0, size);
    check_.add(piece);
    gather(piece);
    position_ += static_cast<off_t>(size);
    bytes.remove_prefix(size);
    if (position_ == unit.end) {
      // The bytes of the second pass are the ones journaled, or the rewrite stops here.
      if (std::exchange(check_, ContentHash()).value() != unit.hash) fail(EIO);
      unitLeft_ = nextUnit(cursor_, unit_);
    }
  }
}

// Runs of bytes that follow each other go to the file a buffer at a time.
void InPlaceRewrite::gather(std::string_view bytes) {
  if (gathered_ > 0 && gatherAt_ + static_cast<off_t>(gathered_) != position_) flush();
  if (gathered_ == 0) gatherAt_ = position_;
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), block_->size() - gathered_);
    std::memcpy(block_->data() + gathered_, bytes.data(), size);
    gathered_ += size;
    bytes.remove_prefix(size);
    if (gathered_ == block_->size()) flush();
  }
}

void InPlaceRewrite::flush() {
  if (gathered_ == 0) return;
  const int error = writeAllAt(fs_, fd_, std::string_view(block_->data(), gathered_), gatherAt_);
  gatherAt_ += static_cast<off_t>(gathered_);
  gathered_ = 0;
  if (error != 0) fail(error);
}

void InPlaceRewrite::finish() {
  if (!journal_) return;
  flush();
  // A second pass shorter or longer than the first made other bytes.
  if (position_ != seenEnd_ || unitLeft_) fail(EIO);
  if (newLength_ < oldLength_) {
    if (const SysResult cut = fs_.ftruncate(fd_, newLength_); cut.failed()) fail(cut.error);
  }
  if (const SysResult synced = fs_.fsync(fd_); synced.failed()) fail(synced.error);
  const std::unique_ptr<Journaled> done = std::move(journal_);
  if (done->file) {
    markDone(fs_, done->file->fd(), done->journal);
    done->file->remove();
  }
}

// The old bytes go back, from the journal or from memory. A journal that could not put
// them back holds the only copy of them: it stays, and the next take of the lock tries
// again.
void InPlaceRewrite::restore() noexcept {
  if (!journal_) return;
  const std::unique_ptr<Journaled> undo = std::move(journal_);
  const Journal& j = undo->journal;
  if (undo->file) {
    if (rollBack(fs_, fd_, undo->file->fd(), j, *block_) == 0) {
      markDone(fs_, undo->file->fd(), j);
      undo->file->remove();
    } else {
      const int journalFd = undo->file->fd();
      undo->file->keep();
      closeQuietly(fs_, journalFd);
    }
    return;
  }
  if (writeAllAt(fs_, fd_, undo->kept, j.at) == 0 && !fs_.ftruncate(fd_, j.oldLength).failed()) {
    fs_.fsync(fd_);
  }
}

void InPlaceRewrite::abandon() noexcept {
  restore();
}

void InPlaceRewrite::fail(int error) {
  restore();
  raiseErrno(error);
}

void InPlaceRewrite::write(off_t at, std::string_view bytes, off_t length) {
  look(at);
  see(bytes);
  if (!begin(length)) return;
  put(bytes);
  finish();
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
