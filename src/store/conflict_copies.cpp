/*
 * Takes conflict copies through two phases of a run. At the start, the names beside the data file
 * are filtered and sorted, and each copy is read, merged into the pad's table and, if it went in
 * whole, remembered in pad.copies with its notes, fingerprint and base digests. After a save,
 * keepReadRecord stores digests of what that save had read under the hash of what it wrote, which
 * is where a later start's merge finds its base. removeMergedCopies then checks each remembered
 * copy against the saved notes and the disk before it unlinks it, and empties the list.
 */
#include "store/conflict_copies.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "disk/merge_records.h"
#include "disk/note_history.h"
#include "disk/own_files.h"
#include "disk/shown_name.h"
#include "files/channels.h"
#include "files/file_number.h"
#include "files/pad_form.h"
#include "program/page_words.h"
#include "store/data_file.h"
#include "store/merge_sides.h"
#include "store/save_merge.h"
#include "values/failure.h"
#include "values/text.h"

namespace qv {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // tolower is undefined for a negative char, so each byte goes through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  // A text that is too short is refused before the iterators are formed, so callers may ask past
  // the end.
  if (text.size() < at + count) return false;
  return std::all_of(text.begin() + static_cast<long>(at),
                     text.begin() + static_cast<long>(at + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The length of the tag `rest` starts with, or 0 where it starts with none.
std::size_t tagAt(std::string_view rest) {
  // ".sync-conflict-yyyymmdd-hhmmss-" and a device's seven letters or digits.
  constexpr std::string_view kStamped = ".sync-conflict-";
  if (rest.starts_with(kStamped)) {
    const std::size_t at = kStamped.size();
    // The size is tested before rest[at + 8] is read. The prefix is 15 long, so the date is at 15
    // to 22, a dash at 23, the time at 24 to 29, a dash at 30 and the seven characters at 31 to
    // 37: a tag of 38.
    if (!digitsAt(rest, at, 8) || rest.size() < at + 23 || rest[at + 8] != '-' ||
        !digitsAt(rest, at + 9, 6) || rest[at + 15] != '-') {
      return 0;
    }
    for (std::size_t i = at + 16; i < at + 23; ++i) {
      if (std::isalnum(static_cast<unsigned char>(rest[i])) == 0) return 0;
    }
    return at + 23;
  }
  // "_conflict-yyyymmdd-hhmmss"
  constexpr std::string_view kUnderscored = "_conflict-";
  if (rest.starts_with(kUnderscored)) {
    const std::size_t at = kUnderscored.size();
    // With a prefix of 10, the date is at 10 to 17, the dash at 18 and the time at 19 to 24, which
    // gives 25.
    return digitsAt(rest, at, 8) && rest.size() >= at + 15 && rest[at + 8] == '-' &&
                   digitsAt(rest, at + 9, 6)
               ? at + 15
               : 0;
  }
  // " (... conflicted copy ...)": who made it and when, in words of its own.
  if (rest.starts_with(" (")) {
    // The tag ends at the first closing bracket, and a second opening one before it refuses the
    // name. " (conflicted copy)" closes at 17 and gives 18. The search is for lower case, so the
    // caller passes a lowered name.
    const std::size_t close = rest.find(')', 2);
    if (close == std::string_view::npos) return 0;
    const std::string_view inside = rest.substr(2, close - 2);
    if (inside.find('(') != std::string_view::npos) return 0;
    return inside.find("conflicted copy") != std::string_view::npos ? close + 1 : 0;
  }
  return 0;
}

// The pad's table in the form mergeSides takes: notes[0] is page 1, and empty pages at the end are
// dropped while the count still tells of them.
MergeSide sideOfTable(Pad& pad) {
  MergeSide side;
  side.usable = true;
  side.count = static_cast<int>(roundToIndex(pad.noteCount).value_or(0));
  const int top = pad.notes.upperBound();
  for (int i = 1; i <= top; ++i) {
    side.notes.emplace_back(pad.notes.element(static_cast<Number>(i)).bytes());
  }
  while (!side.notes.empty() && side.notes.back().empty()) side.notes.pop_back();
  return side;
}

// The copy at `name` as it is now, unless it is not one the pad may merge: why not.
struct CopyRead {
  // Empty where the copy may be merged; otherwise the reason, worded to stand in the brackets of
  // the report.
  std::string refused;
  MergeSide side;
  Fingerprint print;
};

// Looks at the name first and opens it second, so that a link, a device or another user's file is
// refused without being opened. A refusal is returned in the result, not raised, and the other
// copies still get their turn.
CopyRead readCopy(OwnFiles& home, const std::string& name, bool openDirectory) {
  FileSystem& fs = home.fs();
  const int directory = home.data().directory.get();
  CopyRead copy;
  struct stat info {};
  if (const SysResult looked = fs.statAt(directory, name, info); looked.failed()) {
    copy.refused = std::string("it cannot be looked at: ") + std::strerror(looked.error);
    return copy;
  }
  // Only the user's own regular file, where nobody else may plant one.
  if (S_ISLNK(info.st_mode)) {
    copy.refused = "a link";
  } else if (!S_ISREG(info.st_mode)) {
    copy.refused = "not a regular file";
  } else if (info.st_uid != fs.effectiveUser()) {
    copy.refused = "another user's";
  } else if (openDirectory) {
    copy.refused = "in a directory anyone may write to";
  }
  if (!copy.refused.empty()) return copy;
  // The name may have come to mean something else since the look: O_NOFOLLOW fails on a link, and
  // O_NONBLOCK keeps the open from waiting on a pipe.
  const SysResult opened =
      fs.openAt(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed()) {
    copy.refused = std::string("it cannot be read: ") + std::strerror(opened.error);
    return copy;
  }
  const Descriptor file(fs, static_cast<int>(opened.value));
  struct stat now {};
  // The checks above were made on the name. Only the same inode on the same device makes them hold
  // for the descriptor that is read.
  if (fs.fstat(file.get(), now).failed() || now.st_ino != info.st_ino ||
      now.st_dev != info.st_dev) {
    copy.refused = "it changed while it was read";
    return copy;
  }
  try {
    copy.side = readMergeSide(fs, file.get(), &copy.print);
  } catch (const Failure&) {
    copy.refused = "it cannot be read";
    return copy;
  }
  if (!copy.side.usable) {
    copy.refused = "no pad's file: no usable note count";
  } else if (!copy.print.exists) {
    copy.refused = "it cannot be read";
  }
  return copy;
}

bool inOpenDirectory(OwnFiles& home) {
  struct stat directory {};
  // A directory that cannot be looked at counts as open, so its copies are left alone.
  if (home.fs().fstat(home.data().directory.get(), directory).failed()) return true;
  return sharedSticky(directory);
}

// Merges one copy in memory, then writes the pages that differ into the table, sends the copy's
// side of each conflict to the history, reports, and remembers the copy for removal. A copy
// refused or merged only in part is reported but not remembered, so no save removes it.
void mergeCopy(Pad& pad, OwnFiles& home, const std::string& name, bool openDirectory) {
  CopyRead copy = readCopy(home, name, openDirectory);
  if (!copy.refused.empty()) {
    pad.console.addReport(lineNaming("conflict copy left as it is (" + copy.refused + "): ", name));
    return;
  }
  // Taken from the table anew for each copy, so it holds what the copies before this one brought
  // in.
  const MergeSide ours = sideOfTable(pad);
  // A base only where this host's save wrote one of the two: the copy, or the file.
  std::optional<ReadRecord> record =
      findReadRecord(home, BytesSeen{static_cast<std::uint64_t>(copy.print.size), copy.print.hash});
  if (!record) {
    record = findReadRecord(home, BytesSeen{static_cast<std::uint64_t>(saveOf(pad).base.print.size),
                                            saveOf(pad).base.print.hash});
  }
  const MergeResult merged =
      record
          ? mergeSides(DigestBase{record->count, {record->digests.begin(), record->digests.end()}},
                       ours, copy.side)
          : mergeSides(MergeSide(), ours, copy.side);
  const auto nonEmpty = std::count_if(merged.notes.begin(), merged.notes.end(),
                                      [](const std::string& note) { return !note.empty(); });
  // Tested before the table is touched, so a merge that is too large leaves the pad as it was.
  if (nonEmpty > kMaxLiveTexts) {
    pad.console.addReport(lineNaming("conflict copy left as it is (merged, the notes would pass " +
                                         std::to_string(kMaxLiveTexts) + "): ",
                                     name));
    return;
  }
  int taken = 0;
  bool whole = true;
  try {
    // The table grows before the pages above its old top are written. The comparison is with the
    // count as read, which may be a fraction: for 9.6, ours.count is 10, so a merged count of 10
    // comes in here, yet the count stays 9.6 below.
    if (static_cast<Number>(merged.count) > pad.noteCount) {
      pad.notes.resizeKeeping(noteTop(static_cast<Number>(merged.count)));
      // The new pages count as read empty: what lands on them is this pad's change.
      saveOf(pad).base.top = std::max(saveOf(pad).base.top, pad.notes.upperBound());
    }
    // A count the merge did not change stays as read, whatever its form.
    if (merged.count != ours.count) pad.noteCount = static_cast<Number>(merged.count);
    for (std::size_t page = 1; page <= merged.notes.size(); ++page) {
      const Number at = static_cast<Number>(page);
      // Equal pages are passed over, so taken counts only the pages whose text changes.
      if (pad.notes.element(at).bytes() == merged.notes[page - 1]) continue;
      pad.replaceNote(at, merged.notes[page - 1]);
      ++taken;
    }
  } catch (const Failure&) {
    // The pages replaced before the failure stay replaced.
    whole = false;  // past the live-text limit: the copy stays, its notes in it
  }
  // The copy's text of a page both changed apart is a key away on its page.
  std::vector<HistoryEntry> others;
  // The table keeps its own text on these pages, so the copy's text is gathered here while
  // copy.side still has its notes; they are moved out at the end.
  for (const int page : merged.conflicts) {
    HistoryEntry other;
    other.page = page;
    other.text = noteOfSide(copy.side, static_cast<std::size_t>(page));
    other.by = TakenBy::kConflict;
    // Made from the name and the content hash, so an unchanged copy merged again at a later start
    // gives the same source and page. A file name cannot hold the zero byte, which keeps the two
    // parts apart.
    other.source = sourceOf(name + '\0' + std::to_string(copy.print.hash));
    other.at = static_cast<std::uint64_t>(page);
    if (!other.text.empty()) others.push_back(std::move(other));
  }
  // True where there is nothing to keep, or once the append returns 0. With no state directory it
  // stays false, and the report names the copy as the only place that has the other text.
  bool inHistory = others.empty();
  if (!others.empty() && !home.statePath().empty()) {
    inHistory = NoteHistory(pad.channels.sharedFiles(kDataFileName)).append(others) == 0;
  }
  if (!whole) {
    pad.console.addReport(lineNaming(
        "conflict copy merged in part, the pad holds no more notes; left as it is: ", name));
  } else if (taken > 0) {
    pad.console.addReport(lineNaming(
        "Esc saves " + std::to_string(taken) + (taken == 1 ? " page" : " pages") + " from ", name));
  }
  if (!merged.conflicts.empty()) {
    pad.console.addReport(
        lineNaming(pageWords(merged.conflicts) + " kept the file's text; " +
                       (inHistory ? "Ctrl+Z there shows that of " : "the other is only in "),
                   name));
  } else if (taken == 0 && whole && merged.count != ours.count) {
    // No page changed but the count did: a copy that only raises it from 10 to 12 is reported
    // here, not as holding nothing new.
    pad.console.addReport(
        lineNaming("Esc saves the count " + std::to_string(merged.count) + " from ", name));
  } else if (taken == 0 && whole) {
    pad.console.addReport(lineNaming("nothing new in this conflict copy, Esc removes it: ", name));
  }
  if (!whole) return;
  Pad::MergedCopy kept;
  kept.name = name;
  kept.print = copy.print;
  kept.notes = std::move(copy.side.notes);
  // The digests go along because the removal has to tell a text the copy merely kept from the base
  // from one that was written in it.
  if (record) {
    kept.hasBase = true;
    kept.base.insert(record->digests.begin(), record->digests.end());
  }
  pad.copies.push_back(std::move(kept));
}

// The notes the save wrote, by page from 1, and their count.
struct Saved {
  int count = 0;
  // Views into the pad's table or the save's merged notes, good only until either changes.
  // notes[0] is page 1.
  std::vector<std::string_view> notes;
};

// Where the save merged with the file on disk, that merge is what was written, not the table. Its
// notes are indexed by the page itself, unlike those of a MergeSide, and a page past the end of
// either source counts as empty.
Saved savedNotes(Pad& pad) {
  Saved saved;
  const Number count = saveOf(pad).merged.active ? saveOf(pad).merged.count : pad.noteCount;
  saved.count = static_cast<int>(roundToIndex(noteTop(count)).value_or(0));
  for (int i = 1; i <= saved.count; ++i) {
    if (saveOf(pad).merged.active) {
      const auto at = static_cast<std::size_t>(i);
      saved.notes.emplace_back(at < saveOf(pad).merged.notes.size()
                                   ? std::string_view(saveOf(pad).merged.notes[at])
                                   : std::string_view());
    } else {
      saved.notes.emplace_back(i <= pad.notes.upperBound()
                                   ? pad.notes.element(static_cast<Number>(i)).bytes()
                                   : std::string_view());
    }
  }
  return saved;
}

}  // namespace

bool isConflictCopyName(std::string_view name, std::string_view dataName) {
  const std::string file = lowered(name);
  const std::string data = lowered(dataName);
  const std::size_t dot = data.rfind('.');
  const std::string stem = dot == std::string::npos ? data : data.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : data.substr(dot);
  // A name no longer than stem and extension together has no room for a tag. This rules out the
  // data file itself and keeps the length taken for the middle from going below zero.
  if (file.size() <= stem.size() + extension.size() || !file.starts_with(stem) ||
      !file.ends_with(extension)) {
    return false;
  }
  std::string_view middle(file);
  middle = middle.substr(stem.size(), file.size() - stem.size() - extension.size());
  int tags = 0;
  // The tags must use up the whole middle: "notes (conflicted copy).dat" beside "notes.dat" leaves
  // one tag of 18 and then nothing. Any rest that is no tag, or a third tag, refuses the name.
  while (!middle.empty()) {
    const std::size_t length = tagAt(middle);
    if (length == 0 || ++tags > 2) return false;
    middle.remove_prefix(length);
  }
  return tags > 0;
}

void mergeConflictCopies(Pad& pad) {
  if (pad.fromShell) return;
  try {
    OwnFiles& home = pad.channels.ownFiles(kDataFileName);
    std::vector<std::string> names;
    for (const std::string& entry : home.listing(false)) {
      if (isConflictCopyName(entry, home.data().name)) names.push_back(entry);
    }
    // Each copy merges into the result of the one before, so a fixed order makes the outcome
    // independent of the order the directory lists them in.
    std::sort(names.begin(), names.end());
    const bool openDirectory = !names.empty() && inOpenDirectory(home);
    for (const std::string& name : names) mergeCopy(pad, home, name, openDirectory);
  } catch (const Failure&) {
    // A file that cannot be placed has no copies to find; its open said why.
  }
}

void keepReadRecord(Pad& pad) noexcept {
  if (!pad.saveWrote) return;
  try {
    OwnFiles& home = pad.channels.ownFiles(kDataFileName);
    if (home.statePath().empty()) return;
    // Keyed by the bytes as the save wrote them, hashed as they went: no second copy.
    const Channels::WrittenBytes& written = pad.channels.lastWritten();
    if (!written.known) return;
    ReadRecord record;
    record.written = BytesSeen{static_cast<std::uint64_t>(written.size), written.hash};
    // The count as read, not the one just written: the record describes the base of a later merge.
    record.count = static_cast<int>(roundToIndex(saveOf(pad).base.count).value_or(0));
    // What the save had read: a page it changed by its digest as read, any other as the
    // table holds it.
    const int top = std::max(saveOf(pad).base.top, pad.notes.upperBound());
    const std::uint64_t empty = digestOf("").hash;
    // Pages that were empty get no entry: with a top of 5 and text on pages 2 and 4 only, the
    // record holds two pairs. The top can lie above the table, and such a page counts as empty
    // unless a digest was kept for it.
    for (int page = 1; page <= top; ++page) {
      std::uint64_t digest = empty;
      if (const NoteDigest* asRead = saveOf(pad).base.keptBeforeChange(page)) {
        digest = asRead->hash;
      } else if (page <= pad.notes.upperBound()) {
        digest = digestOf(pad.notes.element(static_cast<Number>(page)).bytes()).hash;
      }
      if (digest != empty) record.digests.emplace_back(page, digest);
    }
    if (const int error = addReadRecord(home, record); error != 0) {
      pad.notices.push_back(
          std::string("the record of what this save had read could not be kept (") +
          std::strerror(error) + "); a conflict copy of this file keeps the file's text");
    }
  } catch (...) {
    // The notes are saved; without the record a later copy's merge only has no base.
  }
}

// Does not test whether the save wrote, so it must be called only after one that did; otherwise
// savedNotes would take unsaved notes for saved ones.
void removeMergedCopies(Pad& pad) noexcept {
  if (pad.copies.empty()) return;
  try {
    OwnFiles& home = pad.channels.ownFiles(kDataFileName);
    FileSystem& fs = home.fs();
    const Saved saved = savedNotes(pad);
    for (const Pad::MergedCopy& copy : pad.copies) {
      // A text of the copy the saved file lacks stays in the copy, for every machine, but
      // one of the base that the other side changed on purpose.
      std::vector<int> lacking;
      for (std::size_t page = 1; page <= copy.notes.size(); ++page) {
        const std::string& text = copy.notes[page - 1];
        if (text.empty()) continue;
        if (page <= saved.notes.size() && saved.notes[page - 1] == text) continue;
        // With "milk" on page 3 of the base and still in the copy, and "bread" in the saved file,
        // the page was changed on the file's side alone, so the copy need not stay for it.
        if (copy.hasBase && baseHolds(copy.base, static_cast<int>(page), text)) {
          continue;
        }
        lacking.push_back(static_cast<int>(page));
      }
      if (!lacking.empty()) {
        pad.notices.push_back("the conflict copy " + copy.name + " stays: its text on " +
                              pageWords(lacking) + " is not in the saved " + kDataFileName +
                              "; copy what you want from it, then delete it");
        continue;
      }
      const SysResult opened =
          fs.openAt(home.data().directory.get(), copy.name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
      bool same = false;
      if (!opened.failed()) {
        const Descriptor file(fs, static_cast<int>(opened.value));
        const Fingerprint now = takeFingerprint(fs, file.get());
        // Both must match: the identity tells a new file put under the same name, the content an
        // edit of the same file. A failed open leaves same false, and the copy stays.
        same = now.sameIdentity(copy.print) && now.sameContent(copy.print);
      }
      if (!same) {
        pad.notices.push_back("the conflict copy " + copy.name +
                              " changed since the start merged it: it stays, and the next start "
                              "merges it");
        continue;
      }
      if (const SysResult removed = fs.unlinkAt(home.data().directory.get(), copy.name);
          removed.failed()) {
        pad.notices.push_back("the conflict copy " + copy.name +
                              " is merged but could not be removed (" +
                              std::strerror(removed.error) + "); delete it");
        continue;
      }
      pad.notices.push_back("the conflict copy " + copy.name + " is merged and removed");
    }
  } catch (...) {
    pad.notices.push_back(
        "the conflict copies merged at the start could not be removed; the next "
        "start merges them again");
  }
  // Emptied whatever became of each copy, so a later save in this run does not try again.
  pad.copies.clear();
}

}  // namespace qv
