/*
 * Holds the table that gives each kind of file its lifetime, its name suffix and the user's
 * wording, and builds names from it. Two further rules judge whether a file was left by a dead
 * pad. They take no lock and read no tag or clock themselves: the caller tries the record lock,
 * has lockSaysFor turn the outcome into a verdict, and passes that in with the maker or the age.
 * Nothing here changes after start-up or touches the disk.
 */
#include "disk/file_kinds.h"

#include <cerrno>
#include <iterator>

namespace qv {
namespace {

// The suffixes end up in names on disk. Were ".lock" or ".held" changed, a pad with the new table
// and one with the old would look for different files and not see each other's. An empty suffix
// leaves the data file's own name as the base.
constexpr KindRow kRows[] = {
    {FileKind::kNewFile, Lifetime::kLockScoped, "",
     "while a save writes the notes, or a version is written",
     "when it is renamed or linked into place, or the save fails; one a killed pad left, by a "
     "later save"},
    {FileKind::kBackupName, Lifetime::kLockScoped, "", "while a backup is made",
     "when it is renamed over quorvane.bak, or the backup fails; one a killed pad left, by the "
     "next backup"},
    {FileKind::kInPlaceJournal, Lifetime::kLockScoped, ".journal",
     "before a save rewrites the data file in place",
     "once the rewritten file is synced; after a crash or a power cut, by the next start or "
     "save, which puts the old bytes back"},
    {FileKind::kNotesJournal, Lifetime::kRunScoped, ".notes",
     "at the first Enter or Delete, or when a start brings notes back",
     "by a save that wrote its notes, and by Ctrl+\\ (leave unsaved); after a kill or a power cut, "
     "by the next start, which brings its notes back"},
    {FileKind::kLockFile, Lifetime::kLasting, ".lock", "the first time a pad takes the lock here",
     "never"},
    {FileKind::kHeldFile, Lifetime::kHeld, ".held",
     "each time a pad takes the lock (at start, at Esc, for a backup)",
     "when the pad lets the lock go; one a dead pad left, by the next pad"},
    {FileKind::kRescue, Lifetime::kKept, "rescue",
     "at a hang-up or SIGTERM, where the notes journal could not be written",
     "by the pad that made it, once the save stored its notes"},
    {FileKind::kConflict, Lifetime::kKept, "conflict",
     "when a merge kept this pad's text of a page the file changed too, or found the file "
     "without a usable count",
     "by you"},
    {FileKind::kDropped, Lifetime::kKept, "dropped", "when a save or a repair drops text",
     "by you"},
    {FileKind::kBeforeJournal, Lifetime::kKept, "before-journal",
     "when notes that came back replaced notes saved since", "by you"},
    {FileKind::kRecovered, Lifetime::kKept, "recovered",
     "when notes that came back were dropped with Ctrl+\\ (leave unsaved)", "by you"},
    {FileKind::kJournalNotes, Lifetime::kKept, "journal",
     "when notes of a journal did not go on their pages (the file's were newer, or the journal "
     "is another data file's)",
     "by you"},
    {FileKind::kBackupCopy, Lifetime::kKept, "backup",
     "when a new backup replaces one that held other bytes, or cannot take its own name", "by you"},
    {FileKind::kBeforeRewrite, Lifetime::kKept, "before-rewrite",
     "when a save in place was cut short and the file was changed since", "by you"},
    {FileKind::kHistory, Lifetime::kKept, "history",
     "at each save, at a start that brings back notes a killed pad stored, when notes stored are "
     "left unsaved, and at a paste not stored whole: every text taken off a page",
     "never; it keeps the newest 1,000 texts, or 1 MiB of them"},
    {FileKind::kReadRecord, Lifetime::kKept, "reads",
     "at each save: a digest of the notes it had read, named by a hash of what it wrote",
     "never; it keeps the last 20 saves"},
    {FileKind::kSettled, Lifetime::kKept, "settled",
     "when the merge driver kept one side's text of a page both sides changed",
     "by the next merge of the file; it names the pages only while the file is as merged"},
};

}  // namespace

const KindRow& kindRow(FileKind kind) {
  for (const KindRow& row : kRows) {
    if (row.kind == kind) return row;
  }
  return kRows[0];  // every kind has a row; a test holds the table to that
}

// The array is static, so the pointer stays good for the whole run and the caller frees nothing.
const KindRow* kindRows(std::size_t& count) {
  count = std::size(kRows);
  return kRows;
}

// Lifetime cannot decide this: these three are kKept, and so are kinds such as kConflict that are
// not listed here. A new state-only kind has to be added by hand.
bool inStateOnly(FileKind kind) {
  return kind == FileKind::kHistory || kind == FileKind::kReadRecord || kind == FileKind::kSettled;
}

// For "a.txt", kNotesJournal gives "a.txt.notes" and kNewFile gives "a.txt". No dot is put in
// between, so a suffix brings its own where it has one.
std::string privateBaseFor(FileKind kind, std::string_view dataName) {
  return std::string(dataName).append(kindRow(kind).suffix);
}

// For "a.txt", kLockFile gives ".a.txt.lock". DataLock takes both its names from here.
std::string fixedNameFor(FileKind kind, std::string_view dataName) {
  return "." + std::string(dataName).append(kindRow(kind).suffix);
}

LockSays lockSaysFor(const SysResult& tried) {
  if (!tried.failed()) return LockSays::kFree;
  switch (tried.error) {
    case EAGAIN:
    // POSIX lets a conflicting record lock fail with either errno, so both mean that somebody
    // holds it.
    case EACCES: return LockSays::kHeld;
    default: return LockSays::kNoVerdict;  // ENOLCK and its kin: no locks to ask
  }
}

bool runScopedDead(Maker maker, LockSays lock) {
  // A held lock outweighs the tag, even one that says the maker is gone.
  if (lock == LockSays::kHeld) return false;
  switch (maker) {
    case Maker::kThisProcess:
    case Maker::kGone: return true;
    // With kNoVerdict the file is kept, since neither lock nor tag can then show its maker gone.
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
    // Strictly older: at 3600 seconds the file still counts as live, at 3601 as dead. A negative
    // age, from a file time ahead of the clock, also leaves it live.
    case Maker::kOtherMachine: return ageSeconds > kLongestSaveSeconds;
    // Age is not asked here: while its maker runs, the file stays live however old it is.
    case Maker::kRuns: return false;
  }
  return false;
}

}  // namespace qv
