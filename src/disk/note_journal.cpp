#include "disk/note_journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "disk/file_kinds.h"
#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "disk/private_file.h"
#include "disk/record.h"
#include "disk/state_directory.h"
#include "disk/whole_io.h"
#include "values/failure.h"

namespace qv {
namespace {

// The first form's header has no tag and its entries no time; it is still read, since an
// update often follows the very crash that left one.
constexpr std::string_view kFirstMagic = "quorvane notes journal 1\n";
constexpr std::string_view kMagic = "quorvane notes journal 2\n";
constexpr std::string_view kEntryMark = "NOTE";
constexpr std::size_t kLongestText = 1 << 20;
constexpr std::size_t kLongestTag = 1024;

// The header: the magic, the data file's identity, the maker's tag, and a hash of them.
std::string header(const std::string& identity, const ProcessTag& maker) {
  return RecordWriter(kMagic).text(identity).text(tagText(maker)).close();
}

std::string encode(const JournalEntry& entry) {
  return RecordWriter(kEntryMark)
      .word(static_cast<std::uint64_t>(entry.page), 4)
      .word(entry.from)
      .word(static_cast<std::uint64_t>(entry.when))
      .text(entry.text)
      .text(entry.was)
      .close();
}

}  // namespace

bool NoteJournal::read(const std::string& bytes, JournalHeader& header,
                       std::vector<JournalEntry>& entries, time_t written) {
  header = JournalHeader{};
  header.form = bytes.starts_with(kMagic) ? 2 : bytes.starts_with(kFirstMagic) ? 1 : 0;
  if (header.form == 0) return false;
  RecordReader head(bytes, header.form == 2 ? kMagic : kFirstMagic);
  head.text(header.dataFile, bytes.size());
  std::string tag;
  if (header.form == 2 && head.text(tag, kLongestTag))
    header.tagged = readTagText(tag, header.maker);
  if (!head.close()) return false;
  std::string_view in = head.rest();
  entries.clear();
  // Every whole entry; a kill mid-append leaves a torn one at the end, which is not one.
  while (!in.empty()) {
    RecordReader record(in, kEntryMark);
    std::uint64_t page = 0, from = 0;
    auto when = static_cast<std::uint64_t>(written) * 1'000'000'000;
    std::string text, was;
    record.word(page, 4);
    record.word(from);
    if (header.form == 2) record.word(when);
    record.text(text, kLongestText);
    if (header.form == 2) record.text(was, kLongestText);
    if (!record.close()) break;
    entries.push_back(JournalEntry{static_cast<int>(page), from, std::move(text),
                                   static_cast<long long>(when), std::move(was),
                                   static_cast<std::uint64_t>(bytes.size() - in.size())});
    in = record.rest();
  }
  return true;
}

std::string NoteJournal::identity() {
  return files_->directoryPath() + '\0' + files_->data().name;
}

// Beside the data file, else in the state directory; locked at once, so no other pad
// takes it for a dead one's. The header goes with the first entry: one sync for both.
int NoteJournal::create(const std::string& first) {
  int error = ENOENT;
  for (const bool inState : {false, true}) {
    auto home = std::make_unique<Place>(
        files_->placeFor(FileKind::kNotesJournal, inState, StateUse::kMake));
    if (!home->directory.valid() || (!inState && takesNoRenames(fs_, *home))) continue;
    PrivateFile file(fs_, *home);
    const SysResult created = file.create();
    if (created.failed()) {
      error = created.error;
      continue;
    }
    fs_.lockRecord(file.fd(), F_WRLCK);
    const std::string bytes = header(identity(), fs_.self()) + first;
    error = writeAllAt(fs_, file.fd(), bytes, 0);
    if (error == 0) {
      const SysResult synced = fs_.fsync(file.fd());
      if (synced.failed()) error = synced.error;
    }
    if (error != 0) continue;
    try {
      syncDirectory(fs_, *home);
    } catch (const Failure&) {
      // The entries are synced one by one; the name's durability is the directory's.
    }
    // The file stays when its pad ends unsaved: it is no longer a private file then.
    home->name = file.name();
    file_ = Descriptor(fs_, file.fd());
    file.keep();
    home_ = std::move(home);
    where_ = files_->whereOf(inState, home_->name);
    end_ = static_cast<off_t>(bytes.size());
    return 0;
  }
  return error;
}

long long NoteJournal::dataFileWritten() noexcept {
  try {
    struct stat info {};
    if (!files_) return 0;
    const Place& data = files_->data();
    if (fs_.statAt(data.directory.get(), data.name, info).failed()) return 0;
    return static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  } catch (...) {
    return 0;  // only a test's file system throws
  }
}

int NoteJournal::append(const JournalEntry& entry) {
  if (!files_) return EBADF;
  JournalEntry stamped = entry;
  if (stamped.when == 0) stamped.when = fs_.clockNanos();
  const std::string bytes = encode(stamped);
  const bool made = !file_.valid();
  if (made) {
    if (const int error = create(bytes)) return error;
  } else {
    if (const int error = writeAllAt(fs_, file_.get(), bytes, end_)) return error;
    const SysResult synced = fs_.fsync(file_.get());
    if (synced.failed()) return synced.error;
    end_ += static_cast<off_t>(bytes.size());
  }
  if (!stamped.was.empty()) {
    HistoryEntry taken;
    taken.page = stamped.page;
    taken.text = stamped.was;
    taken.when = stamped.when;
    taken.by = stamped.text.empty() ? TakenBy::kErased : TakenBy::kReplaced;
    taken.source = sourceOf(home_ ? home_->name : std::string());
    // Where the entry starts, as a reader of the journal finds it.
    taken.at = static_cast<std::uint64_t>(end_) - bytes.size();
    taken_.push_back(std::move(taken));
  }
  return 0;
}

std::vector<HistoryEntry> NoteJournal::takenTexts() const {
  return taken_;
}

// Closed first: a share refuses to remove a file that is open, and may say busy for a
// moment after the close.
int NoteJournal::remove() noexcept {
  if (!file_.valid() || !home_) return 0;
  file_.reset();
  int error = 0;
  try {
    error = unlinkWhenFree(fs_, home_->directory.get(), home_->name).error;
  } catch (...) {
    error = EIO;  // only a test's file system throws
  }
  home_.reset();
  end_ = 0;
  taken_.clear();
  return error;
}

std::vector<DeadJournal> NoteJournal::findDead() noexcept {
  std::vector<DeadJournal> found;
  liveFound_ = 0;
  if (!files_) return found;
  try {
    const std::string mine = identity();
    for (const OwnFiles::Found& candidate : files_->privateFiles(FileKind::kNotesJournal)) {
      if (home_ && candidate.name == home_->name) continue;  // this pad's own
      const Place where = files_->placeFor(FileKind::kNotesJournal, candidate.inState);
      if (!where.directory.valid()) continue;
      DeadJournal dead(fs_);
      dead.name = candidate.name;
      dead.inState = candidate.inState;
      dead.where = files_->whereOf(candidate.inState, candidate.name);
      const SysResult opened = fs_.openAt(where.directory.get(), candidate.name,
                                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
      struct stat info {};
      if (opened.failed()) {
        // Not ours to open: another user's, named and left alone.
        if (!fs_.statAt(where.directory.get(), candidate.name, info).failed() &&
            files_->whose(info) != Whose::kUser) {
          dead.othersOwn = true;
          found.push_back(std::move(dead));
        }
        continue;
      }
      dead.file = Descriptor(fs_, static_cast<int>(opened.value));
      if (fs_.fstat(dead.file.get(), info).failed() || !S_ISREG(info.st_mode)) continue;
      dead.written = info.st_mtim.tv_sec;
      if (files_->whose(info) != Whose::kUser || (info.st_mode & 077) != 0) {
        dead.othersOwn = true;
        dead.file.reset();
        found.push_back(std::move(dead));
        continue;
      }
      // A pad that still holds its lock lives, whatever its tag says; a file system
      // without locks leaves the verdict to the tag.
      const LockSays lock = lockSaysFor(fs_.lockRecord(dead.file.get(), F_WRLCK));
      if (lock == LockSays::kHeld) {
        ++liveFound_;
        continue;
      }
      std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
      const SysResult got = fs_.pread(dead.file.get(), bytes.data(), bytes.size(), 0);
      if (got.failed()) continue;
      bytes.resize(static_cast<std::size_t>(got.value));
      JournalHeader head;
      if (!read(bytes, head, dead.entries, dead.written)) continue;
      // The header's whole tag where there is one: a name's short form cannot place a
      // boot in time.
      const Maker maker = head.tagged        ? judge(fs_, head.maker)
                          : candidate.tagged ? judge(fs_, candidate.tag)
                                             : Maker::kOtherMachine;
      if (!runScopedDead(maker, lock)) {
        if (maker == Maker::kRuns || maker == Maker::kOtherSpace) ++liveFound_;
        if (maker == Maker::kOtherMachine) {
          dead.otherMachine = true;
          dead.machine = head.tagged ? machineWords(head.maker) : std::string("another machine");
          dead.entries.clear();
          dead.file.reset();
          found.push_back(std::move(dead));
        }
        continue;
      }
      dead.foreign = head.dataFile != mine;
      found.push_back(std::move(dead));
    }
  } catch (...) {
    // What could be read is given.
  }
  std::stable_sort(found.begin(), found.end(), [](const DeadJournal& a, const DeadJournal& b) {
    return a.written < b.written;
  });
  return found;
}

NoteJournal::Pending NoteJournal::pending() noexcept {
  Pending found;
  if (!files_) return found;
  try {
    const std::string mine = identity();
    for (const OwnFiles::Found& candidate : files_->privateFiles(FileKind::kNotesJournal)) {
      const Place where = files_->placeFor(FileKind::kNotesJournal, candidate.inState);
      if (!where.directory.valid()) continue;
      const SysResult opened = fs_.openAt(where.directory.get(), candidate.name,
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
      if (opened.failed()) continue;
      const Descriptor file(fs_, static_cast<int>(opened.value));
      struct stat info {};
      if (fs_.fstat(file.get(), info).failed() || !S_ISREG(info.st_mode)) continue;
      std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
      const SysResult got = fs_.pread(file.get(), bytes.data(), bytes.size(), 0);
      if (got.failed()) continue;
      bytes.resize(static_cast<std::size_t>(got.value));
      JournalHeader head;
      std::vector<JournalEntry> entries;
      if (!read(bytes, head, entries, info.st_mtim.tv_sec) || head.dataFile != mine) continue;
      std::vector<int> pages;
      for (const JournalEntry& entry : entries) {
        if (std::find(pages.begin(), pages.end(), entry.page) == pages.end()) {
          pages.push_back(entry.page);
        }
      }
      ++found.journals;
      found.notes += static_cast<int>(pages.size());
    }
  } catch (...) {
    // What was counted so far stands.
  }
  return found;
}

void NoteJournal::removeDead(DeadJournal& journal) noexcept {
  try {
    // Closed first, as a share will not remove an open file; the data lock, held for the
    // whole start, keeps a second pad from applying it meanwhile.
    journal.file.reset();
    const Place where = files_->placeFor(FileKind::kNotesJournal, journal.inState);
    if (where.directory.valid()) unlinkWhenFree(fs_, where.directory.get(), journal.name);
  } catch (...) {
    // It stays; the next start finds it again, and applying it twice changes nothing.
  }
}

}  // namespace qv
