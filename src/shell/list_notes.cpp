/*
 * Lists the notes of the data file, or those that hold given words, as tab-separated lines or
 * JSON. Both commands take their pages from readPages, which also puts warnings about the file and
 * its journals in run.errors, then filter them and hand the rest to print. Notes stay in the pad's
 * own codes until print converts them to UTF-8, so a search compares codes with codes.
 */
#include "shell/list_notes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/glyph_text.h"
#include "disk/note_journal.h"
#include "files/channels.h"
#include "program/data_names.h"
#include "program/failure_report.h"
#include "store/data_file.h"
#include "store/disk_notes.h"
#include "values/failure.h"

namespace qv {
namespace {

// Pages listed when the file has no usable count. The message in readPages spells this number out
// as "eight", so the two must change together.
constexpr int kDefaultCount = 8;

std::string jsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The page number travels with its text because the filters leave gaps: the place in a filtered
// list no longer tells the page.
struct Page {
  int page;
  std::string codes;
};

void print(ShellRun& run, const std::vector<Page>& pages, bool json) {
  if (!json) {
    for (const Page& page : pages) {
      run.out += std::to_string(page.page) + '\t' + utf8OfCodes(page.codes) + '\n';
    }
    return;
  }
  // Without this case an empty result would print its brackets on two lines.
  if (pages.empty()) {
    run.out += "[]\n";
    return;
  }
  run.out += "[\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    run.out += "  {\"page\": " + std::to_string(pages[i].page) +
               ", \"text\": " + jsonString(utf8OfCodes(pages[i].codes)) + "}";
    // JSON allows no comma after the last element, so that one gets the line end alone.
    run.out += i + 1 < pages.size() ? ",\n" : "\n";
  }
  run.out += "]\n";
}

// The notes as the next start would read them, under the lock a start takes; what a
// start would change, and the notes journals hold, said on standard error. Empty when
// they cannot be read, the reason said.
std::optional<std::vector<Page>> readPages(ShellRun& run, bool& missing) {
  const std::string data = std::string(kDataFileName);
  Channels channels(run.fs);
  channels.setStateDirectory(run.stateDirectory);
  channels.setLookOnly(true);
  channels.setLockPatience(true);
  NotesOnDisk disk;
  try {
    disk = readNotesOnDisk(channels, kDataChannel);
  } catch (const Failure& failure) {
    channels.failureRaised();
    if (failure.number == kErrFileNotFound) {
      missing = true;
      run.errors.push_back(data + " does not exist: there are no notes here");
    } else if (!channels.refusal().empty()) {
      run.errors.push_back(channels.refusal());
    } else {
      const FileFailure& behind = channels.failureBehind();
      const std::string reason = failureReason(failure.number, behind.error);
      run.errors.push_back("cannot read " + data + (reason.empty() ? "" : ": " + reason) +
                           " (error " + std::to_string(failure.number) + ")");
    }
    channels.abandonAll();
    return std::nullopt;
  }
  for (const std::string& notice : channels.notices()) run.errors.push_back(notice);
  std::vector<Page> pages;
  if (!disk.usable) {
    run.errors.push_back(data + " has no usable count: the next start of the pad keeps it as " +
                         std::string(kBackupFileName) + " and starts on eight empty notes");
    // These pages are all empty, so a listing shows them only when all pages are asked for, and a
    // search finds nothing in them.
    for (int i = 1; i <= kDefaultCount; ++i) pages.push_back(Page{i, {}});
  } else {
    // Element 0 is no page: nine elements give a top of 8, and pages run from 1 to top.
    const int top = static_cast<int>(disk.notes.size()) - 1;
    if (disk.held < top) {
      run.errors.push_back(data + " holds " + std::to_string(disk.held) + " of its " +
                           std::to_string(top) +
                           " notes: the next start of the pad adds the others, empty");
    }
    if (disk.dropsText) {
      run.errors.push_back(data +
                           " holds text that is not among its notes (past the count, after an "
                           "end-of-file mark, or a double quote): the next save keeps the file "
                           "as it was in a version of its own");
    }
    for (int i = 1; i <= top; ++i) {
      // The text is moved out, so disk.notes must not be read for its notes after this loop.
      pages.push_back(Page{i, std::move(disk.notes[static_cast<std::size_t>(i)])});
    }
  }
  NoteJournal journal(run.fs);
  try {
    journal.attach(channels.sharedFiles(kDataFileName));
    // Pending notes are only counted in a message. They change neither the pages returned nor the
    // exit status.
    const NoteJournal::Pending pending = journal.pending();
    if (pending.notes > 0) {
      run.errors.push_back(
          std::to_string(pending.notes) + (pending.notes == 1 ? " note" : " notes") +
          " stored by a pad and not yet saved (" + std::to_string(pending.journals) +
          (pending.journals == 1 ? " journal" : " journals") +
          ") are not listed: that pad's Esc, or the next start here, saves them");
    }
  } catch (const Failure&) {
    // The notes are read; a file that cannot be placed has no journals to find.
  }
  journal.close();
  channels.abandonAll();
  return pages;
}

// Tries the word at each place where it still fits, comparing both sides through smallLetterOf so
// that case does not matter. For "ab" in "cAB", place 0 fails on the first letter and place 1
// matches both, so i reaches 2 and the word is found. An empty word matches at once.
bool holdsWord(std::string_view note, std::string_view word) {
  if (word.size() > note.size()) return false;
  for (std::size_t at = 0; at + word.size() <= note.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && smallLetterOf(static_cast<std::uint8_t>(note[at + i])) ==
                                  smallLetterOf(static_cast<std::uint8_t>(word[i]))) {
      ++i;
    }
    if (i == word.size()) return true;
  }
  return false;
}

}  // namespace

// An empty listing is still a success: 1 means only that the notes could not be read.
int listNotes(ShellRun& run, const ListAsked& asked) {
  bool missing = false;
  const std::optional<std::vector<Page>> pages = readPages(run, missing);
  if (!pages) return 1;
  std::vector<Page> shown;
  for (const Page& page : *pages) {
    if (asked.all || !page.codes.empty()) shown.push_back(page);
  }
  print(run, shown, asked.json);
  return 0;
}

// The status follows grep: 0 when a page matched, 1 when none did, 2 when the notes could not be
// read.
int findNotes(ShellRun& run, const std::vector<std::string>& words, const ListAsked& asked) {
  std::vector<std::string> coded;
  bool matchable = true;
  for (const std::string& word : words) {
    const CodedText codes = codesOfUtf8(word);
    if (codes.refusedAt != 0) {
      run.errors.push_back("'" + word + "' has a character no note can hold (character " +
                           std::to_string(codes.refusedAt) + "): it is in no note");
      // One such word rules out every page, since a page must hold all the words. The loop goes on
      // so that each bad word is reported, and the file is still read, so an unreadable one gives
      // 2 and not 1.
      matchable = false;
    }
    coded.push_back(codes.codes);
  }
  bool missing = false;
  const std::optional<std::vector<Page>> pages = readPages(run, missing);
  if (!pages) return 2;
  std::vector<Page> found;
  for (const Page& page : *pages) {
    if (!matchable || page.codes.empty()) continue;
    // The words may stand in any order and may overlap; with no words at all, each page that is
    // not empty matches.
    bool all = true;
    for (const std::string& word : coded) all = all && holdsWord(page.codes, word);
    if (all) found.push_back(page);
  }
  // Empty pages hold no word; --all changes nothing here.
  print(run, found, asked.json);
  return found.empty() ? 1 : 0;
}

}  // namespace qv
