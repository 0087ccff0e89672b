// The texts the pad took off a page, per data file, across runs: what a Delete erased, a
// note a typed one replaced, one a journal's note replaced. Kept in the user's state
// directory only (a shared or synced directory beside the file would carry erased texts
// to others), private to the user, in the journals' framing: each entry hash-checked, a
// torn last one passed over. Bounded: past kMostEntries or kMostBytes the newest that fit
// in three quarters of that are written to a new file renamed over the old one.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/own_files.h"

namespace qv {

// Why a text left its page.
enum class TakenBy : std::uint8_t {
  kReplaced = 1,  // a typed note
  kErased = 2,    // Delete
  kCameBack = 3,  // a note a journal of a pad that ended unsaved brought back
  kDropped = 4,   // stored, then left unsaved (Ctrl+\)
  kWalk = 5,      // the text a page held when a walk through its history began
  kConflict = 6,  // the other pad's text of a page both changed, which this pad's kept out
  kPasted = 7,    // a paste the typing rules did not store whole, whole
};

struct HistoryEntry {
  int page = 0;
  std::string text;
  long long when = 0;  // nanoseconds, this machine's clock
  TakenBy by = TakenBy::kReplaced;
  // Where it came from, so one journal applied twice is entered once: a hash of the
  // journal's name and the entry's place in it; 0 for none.
  std::uint64_t source = 0;
  std::uint64_t at = 0;
};

class NoteHistory {
 public:
  static constexpr std::size_t kMostEntries = 1000;
  static constexpr std::size_t kMostBytes = std::size_t{1} << 20;
  // The longest text an entry holds; a reader passes over what follows a longer one.
  static constexpr std::size_t kLongestText = std::size_t{1} << 16;

  explicit NoteHistory(std::shared_ptr<OwnFiles> home) : home_(std::move(home)) {}

  // Adds the entries not there already, durable when it returns: 0, or the errno.
  // EPERM where the history is not the user's own and private, EPROTO where it is of
  // another form: it is not touched.
  int append(const std::vector<HistoryEntry>& entries);
  // Every whole entry, oldest first; none where there is no history or it is not the
  // user's alone.
  std::vector<HistoryEntry> read();
  // Whether a history is there that is not the user's alone (another user's, or open to
  // others), so neither read nor written: said once at start.
  bool refused();

  // The entries in the bytes of a history file, for tests and the reader fuzzer; true
  // where every byte is a whole entry.
  static bool decode(std::string_view bytes, std::vector<HistoryEntry>& entries);
  static std::string encode(const HistoryEntry& entry);
  static std::string header();

 private:
  int appendOnce(const std::vector<HistoryEntry>& entries);

  std::shared_ptr<OwnFiles> home_;
};

// The one rule of what is entered once: an entry of the same journal and place as one
// seen before is that one again; one without a source is always its own.
class EnteredOnce {
 public:
  bool first(const HistoryEntry& entry) {
    return entry.source == 0 || seen_.emplace(entry.source, entry.at).second;
  }

 private:
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

// Why a text left its page, in a few words for the user.
std::string_view takenByWords(TakenBy by);

// A name's and an entry's place, as HistoryEntry::source keeps them.
std::uint64_t sourceOf(std::string_view name);

}  // namespace qv
