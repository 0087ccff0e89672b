#include "disk/note_history.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <utility>

#include "disk/fingerprint.h"
#include "disk/private_file.h"
#include "disk/record.h"
#include "disk/whole_io.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr std::string_view kMagic = "quorvane history 1\n";
constexpr std::string_view kMark = "HIST";
constexpr int kLockTries = 200;
constexpr long long kLockPause = 10;
constexpr int kStaleTries = 20;

// The history of the data file of `home`, in the state directory, opened with `flags`;
// -1 with the errno where it cannot be had, EPERM where it is not the user's alone.
int openHistory(OwnFiles& home, int flags, int& error, Place& where) {
  where = home.placeFor(FileKind::kHistory, true,
                        (flags & O_CREAT) != 0 ? StateUse::kMake : StateUse::kFind);
  if (!where.directory.valid()) {
    // EPERM here is the state directory's, not the history's: none is there to refuse.
    error = where.error != 0 && where.error != EPERM ? where.error : ENOENT;
    return -1;
  }
  FileSystem& fs = home.fs();
  const SysResult opened = fs.openAt(where.directory.get(), where.name,
                                     flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (opened.failed()) {
    error = opened.error;
    return -1;
  }
  const int fd = static_cast<int>(opened.value);
  struct stat info {};
  if (fs.fstat(fd, info).failed() || !S_ISREG(info.st_mode) || info.st_uid != fs.effectiveUser() ||
      (info.st_mode & 077) != 0) {
    closeQuietly(fs, fd);
    error = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

std::string_view takenByWords(TakenBy by) {
  switch (by) {
    case TakenBy::kReplaced: return "replaced by a typed note";
    case TakenBy::kErased: return "erased by Delete";
    case TakenBy::kCameBack: return "replaced by a note that came back";
    case TakenBy::kDropped: return "left unsaved";
    case TakenBy::kWalk: return "before a walk back";
    case TakenBy::kConflict: return "the other pad's, at a merge";
    case TakenBy::kPasted: return "pasted, more than was stored";
  }
  return "taken off the page";
}

std::uint64_t sourceOf(std::string_view name) {
  return hashOf(name);
}

std::string NoteHistory::header() {
  return std::string(kMagic);
}

std::string NoteHistory::encode(const HistoryEntry& entry) {
  return RecordWriter(kMark)
      .word(static_cast<std::uint64_t>(entry.page), 4)
      .word(static_cast<std::uint64_t>(entry.by), 1)
      .word(static_cast<std::uint64_t>(entry.when))
      .word(entry.source)
      .word(entry.at)
      .text(entry.text)
      .close();
}

bool NoteHistory::decode(std::string_view bytes, std::vector<HistoryEntry>& entries) {
  entries.clear();
  if (!bytes.starts_with(kMagic)) return false;
  std::string_view in = bytes.substr(kMagic.size());
  // Every whole entry; a kill mid-append leaves a torn one at the end, which is not one.
  while (!in.empty()) {
    RecordReader record(in, kMark);
    HistoryEntry entry;
    std::uint64_t page = 0, by = 0, when = 0;
    record.word(page, 4);
    record.word(by, 1);
    record.word(when);
    record.word(entry.source);
    record.word(entry.at);
    record.text(entry.text, kLongestText);
    if (!record.close()) break;  // not an entry: `in` is where it starts
    in = record.rest();
    entry.page = static_cast<int>(page);
    entry.by = static_cast<TakenBy>(by);
    entry.when = static_cast<long long>(when);
    entries.push_back(std::move(entry));
  }
  return in.empty();
}

std::vector<HistoryEntry> NoteHistory::read() {
  std::vector<HistoryEntry> entries;
  try {
    int error = 0;
    Place where(home_->fs(), -1);
    const int fd = openHistory(*home_, O_RDONLY, error, where);
    if (fd < 0) return entries;
    const Descriptor file(home_->fs(), fd);
    decode(readWhole(home_->fs(), fd), entries);
  } catch (const Failure&) {
    entries.clear();  // nothing to walk back through is said by the walk
  } catch (const std::bad_alloc&) {
    entries.clear();
  }
  return entries;
}

bool NoteHistory::refused() {
  try {
    int error = 0;
    Place where(home_->fs(), -1);
    const int fd = openHistory(*home_, O_RDONLY, error, where);
    if (fd >= 0) closeQuietly(home_->fs(), fd);
    return error == EPERM;
  } catch (const Failure&) {
    return false;  // a state directory that cannot be had holds no history
  }
}

int NoteHistory::append(const std::vector<HistoryEntry>& added) {
  if (added.empty()) return 0;
  // Another pad's rewrite renamed a new history over the one opened: open that one.
  int error = ESTALE;
  for (int tries = 0; error == ESTALE && tries < kStaleTries; ++tries) error = appendOnce(added);
  return error;
}

int NoteHistory::appendOnce(const std::vector<HistoryEntry>& added) {
  FileSystem& fs = home_->fs();
  try {
    int error = 0;
    Place where(fs, -1);
    const int fd = openHistory(*home_, O_RDWR | O_CREAT, error, where);
    if (fd < 0) return error;
    Descriptor file(fs, fd);
    // Every pad that appends takes its lock; the wait is for another's append only.
    SysResult locked = fs.lockRecord(fd, F_WRLCK);
    for (int tries = 1; locked.failed() && locked.error == EAGAIN && tries < kLockTries; ++tries) {
      if (const SysResult paused = fs.pause(kLockPause); paused.failed()) return paused.error;
      locked = fs.lockRecord(fd, F_WRLCK);
    }
    if (locked.failed() && locked.error == EAGAIN) return EAGAIN;
    // The name must still lead to the file locked: a rewrite renames a new one over it.
    struct stat mine {};
    struct stat named {};
    if (fs.fstat(fd, mine).failed() ||
        fs.statAt(where.directory.get(), where.name, named).failed() ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
      return ESTALE;
    }
    const std::string bytes = readWhole(fs, fd);
    // A file of another form (a later version's) is never written over: its texts are
    // not this reader's to drop.
    if (!bytes.empty() && !bytes.starts_with(kMagic)) return EPROTO;
    std::vector<HistoryEntry> entries;
    const bool whole = decode(bytes, entries);
    EnteredOnce once;
    for (const HistoryEntry& entry : entries) once.first(entry);
    std::string tail;
    std::size_t count = entries.size();
    for (HistoryEntry entry : added) {
      // One too long would be the end of what a reader takes: refused, never written.
      if (entry.text.size() > kLongestText) return EFBIG;
      if (!once.first(entry)) continue;
      if (entry.when == 0) entry.when = fs.clockNanos();
      tail += encode(entry);
      entries.push_back(std::move(entry));
      ++count;
    }
    if (tail.empty()) return 0;
    const bool fits = count <= kMostEntries && bytes.size() + tail.size() <= kMostBytes;
    if (bytes.empty() && fits) {
      const std::string first = header() + tail;
      if (const int failed = writeAllAt(fs, fd, first, 0)) return failed;
      const SysResult synced = fs.fsync(fd);
      if (synced.failed()) return synced.error;
      // A history just made must keep its name through a power cut: the journal whose
      // texts it took goes right after.
      syncDirectory(fs, where);
      return 0;
    }
    // Nothing is written after bytes that are no whole entry (a torn one, a file of
    // another form): the file is made anew.
    if (whole && fits) {
      if (const int failed = writeAllAt(fs, fd, tail, static_cast<off_t>(bytes.size()))) {
        return failed;
      }
      const SysResult synced = fs.fsync(fd);
      return synced.failed() ? synced.error : 0;
    }
    // Made anew, the newest that fit in three quarters of the bounds, under the lock: a
    // kill leaves the old history or the new one whole.
    std::string fresh = header();
    std::vector<std::string> kept;
    std::size_t size = fresh.size();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      std::string one = encode(*entry);
      if (kept.size() + 1 > kMostEntries * 3 / 4 || size + one.size() > kMostBytes * 3 / 4) break;
      size += one.size();
      kept.push_back(std::move(one));
    }
    for (auto one = kept.rbegin(); one != kept.rend(); ++one) fresh += *one;
    if (bytes.empty() || !whole) {
      if (const SysResult cut = fs.ftruncate(fd, 0); cut.failed()) return cut.error;
      if (const int failed = writeAllAt(fs, fd, fresh, 0)) return failed;
      const SysResult synced = fs.fsync(fd);
      if (synced.failed()) return synced.error;
      if (bytes.empty()) syncDirectory(fs, where);
      return 0;
    }
    return replaceWhole(fs, where, fresh);
  } catch (const Failure& failure) {
    return failure.error != 0 ? failure.error : EIO;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace qv
