// Every kind of file the pad makes, one row each: its name, its lifetime, and the rule
// that tells a dead pad's file of that kind from a live one's. Whatever makes, finds or
// removes one of the pad's own files asks this table for its name and its verdict.
#pragma once

#include <string>
#include <string_view>

#include "disk/file_system.h"
#include "disk/process_tag.h"

namespace qv {

// How long a kind of file lives, which picks the rule for whether its maker is gone.
enum class Lifetime {
  // Made and removed only while its pad holds the data lock: one found under the lock is
  // a dead pad's, whatever its tag.
  kLockScoped,
  // The held file: stale when its process is gone, or unchanged for a minute.
  kHeld,
  // For a pad's whole run: dead only when its record lock is free and its tag says so.
  kRunScoped,
  // The user's: no verdict, never removed as a dead pad's.
  kKept,
  // Made once, never removed: the lock file.
  kLasting,
};

enum class FileKind {
  kNewFile,         // a save's new file, renamed over the data file
  kBackupName,      // a private name beside the backup, renamed over it
  kInPlaceJournal,  // the old bytes of a rewrite in place
  kNotesJournal,    // the notes stored and not yet saved
  kLockFile,
  kHeldFile,
  kRescue,         // notes a hang-up could not save
  kConflict,       // the other side of a merge that kept this pad's text
  kDropped,        // text a save or a repair drops
  kBeforeJournal,  // notes a journal brought back replaced
  kRecovered,      // notes that came back and were not saved
  kJournalNotes,   // notes of a journal no page took
  kBackupCopy,     // a backup's bytes under a name of their own
  kBeforeRewrite,  // the old bytes of a rewrite in place cut short, the file changed since
  kHistory,        // every text the pad took off a page, in the state directory only
  kReadRecord,     // what each of the last saves had read, for a merge of a synced copy
  kSettled,        // the pages a merge driver kept one side of, and what it wrote
};

struct KindRow {
  FileKind kind;
  Lifetime lifetime;
  // The tail of the name after the data file's: ".notes" for a journal's private names,
  // the "why" of a kept file, ".lock" for the lock file (which has a dot in front).
  std::string_view suffix;
  // For the user: when it is made and when it goes.
  std::string_view made;
  std::string_view removed;
};

const KindRow& kindRow(FileKind kind);
// Every row, in the order above.
const KindRow* kindRows(std::size_t& count);

// One file a data file, in the user's state directory only, never beside the data file
// (a shared or synced directory would carry it to others): "<data name>.<suffix>".
bool inStateOnly(FileKind kind);

// The name a kind of file has for a data file named `dataName`: the whole name for the
// lock and held files, the base of the private names for the private kinds (a random
// part and a tag follow), the tail after the stamp for a kept file.
std::string privateBaseFor(FileKind kind, std::string_view dataName);
std::string fixedNameFor(FileKind kind, std::string_view dataName);

// What a file's own record lock said when the pad tried it.
enum class LockSays { kFree, kHeld, kNoVerdict };
LockSays lockSaysFor(const SysResult& tried);

// Whether a run-scoped file (a notes journal) is a dead pad's: its record lock could be
// taken (or the file system has none), and its tag says so. Another pid namespace of this
// boot is dead only by its lock; another machine's never.
bool runScopedDead(Maker maker, LockSays lock);

// Whether a lock-scoped file is a dead pad's: always, found by a pad under the data
// lock; without any lock, by its tag, and another machine's only once it is older than
// the longest save (`ageSeconds`, by the file system's clock).
bool lockScopedDead(bool underLock, Maker maker, long long ageSeconds);

// No save takes this long; a lock-scoped file this old by the file system's clock is
// nobody's.
inline constexpr long long kLongestSaveSeconds = 60 * 60;

}  // namespace qv
