#include "disk/file_kinds.h"

#include <cerrno>
#include <iterator>

namespace qv {
namespace {

constexpr KindRow kRows[] = {
    {FileKind::kNewFile, Lifetime::kLockScoped, "", "while a save writes the new file",
     "when the save renames it over the data file, or fails"},
    {FileKind::kBackupName, Lifetime::kLockScoped, "", "while a backup is made",
     "when it is renamed over the backup"},
    {FileKind::kInPlaceJournal, Lifetime::kLockScoped, ".journal",
     "while a save rewrites a file in place",
     "when the rewrite is synced; after a crash, at the next start or save"},
    {FileKind::kNotesJournal, Lifetime::kRunScoped, ".notes", "at the first Enter or Delete",
     "at the save; after a kill or power cut, at the next start, which brings its notes back"},
    {FileKind::kLockFile, Lifetime::kLasting, ".lock", "at the first start", "never"},
    {FileKind::kHeldFile, Lifetime::kHeld, ".held", "while a pad reads or saves the file",
     "when it is done; one a dead pad left, by the next pad"},
    {FileKind::kRescue, Lifetime::kKept, "rescue",
     "at a hang-up, where the notes journal could not be written",
     "by the pad that made it, once the save stored its notes"},
    {FileKind::kConflict, Lifetime::kKept, "conflict",
     "when a save kept this pad's text of a page another pad changed too", "by you"},
    {FileKind::kDropped, Lifetime::kKept, "dropped", "when a save or repair drops text", "by you"},
    {FileKind::kBeforeJournal, Lifetime::kKept, "before-journal",
     "when notes that came back replaced notes saved since", "by you"},
    {FileKind::kRecovered, Lifetime::kKept, "recovered",
     "when notes that came back were left unsaved", "by you"},
    {FileKind::kJournalNotes, Lifetime::kKept, "journal",
     "when notes of a journal could not go on their pages", "by you"},
    {FileKind::kBackupCopy, Lifetime::kKept, "backup",
     "when a new backup replaces one that held other bytes, or cannot take its own name", "by you"},
    {FileKind::kBeforeRewrite, Lifetime::kKept, "before-rewrite",
     "when a save in place was cut short and the file was changed since", "by you"},
};

}  // namespace

const KindRow& kindRow(FileKind kind) {
  for (const KindRow& row : kRows) {
    if (row.kind == kind) return row;
  }
  return kRows[0];  // every kind has a row; a test holds the table to that
}

const KindRow* kindRows(std::size_t& count) {
  count = std::size(kRows);
  return kRows;
}

std::string privateBaseFor(FileKind kind, std::string_view dataName) {
  return std::string(dataName).append(kindRow(kind).suffix);
}

std::string fixedNameFor(FileKind kind, std::string_view dataName) {
  return "." + std::string(dataName).append(kindRow(kind).suffix);
}

LockSays lockSaysFor(const SysResult& tried) {
  if (!tried.failed()) return LockSays::kFree;
  switch (tried.error) {
    case EAGAIN:
    case EACCES: return LockSays::kHeld;
    default: return LockSays::kNoVerdict;  // ENOLCK and its kin: no locks to ask
  }
}

bool runScopedDead(Maker maker, LockSays lock) {
  if (lock == LockSays::kHeld) return false;
  switch (maker) {
    case Maker::kThisProcess:
    case Maker::kGone: return true;
    case Maker::kOtherSpace: return lock == LockSays::kFree;
    case Maker::kRuns:
    case Maker::kOtherMachine: return false;
  }
  return false;
}

bool lockScopedDead(bool underLock, Maker maker, long long ageSeconds) {
  if (underLock) return true;
  switch (maker) {
    case Maker::kThisProcess:
    case Maker::kGone: return true;
    case Maker::kOtherSpace:
    case Maker::kOtherMachine: return ageSeconds > kLongestSaveSeconds;
    case Maker::kRuns: return false;
  }
  return false;
}

}  // namespace qv
