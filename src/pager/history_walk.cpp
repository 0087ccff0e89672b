/*
 * Moves a page back and forth through the texts once taken off it, leaving the note itself alone
 * until the walk ends. On the first walk key, walkStep gathers the page's texts into `pad.walk`;
 * each step then moves `at` by one and has the page redrawn, and the redraw prints what walkShown
 * returns instead of the note. The key loop calls endWalk before any other key acts, and that is
 * where the text shown becomes the note.
 */
#include "pager/history_walk.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <utility>

#include "console/console.h"
#include "console/screen_image.h"
#include "disk/note_history.h"
#include "disk/note_journal.h"
#include "files/channels.h"
#include "program/data_names.h"
#include "program/listing.h"
#include "program/statements.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr std::uint8_t kCtrlZ = 26;
constexpr std::uint8_t kCtrlY = 25;
constexpr char kDot = '\xFA';  // code page 437's middle dot

// "14:02" today, "2027-01-01 14:02" on another day.
std::string whenWords(long long nanos) {
  const time_t when = static_cast<time_t>(nanos / 1'000'000'000);
  const time_t now = std::time(nullptr);
  struct tm then {};
  struct tm today {};
  ::localtime_r(&when, &then);
  ::localtime_r(&now, &today);
  char text[32];
  // The day of the year alone would also match the same day of another year.
  const bool sameDay = then.tm_year == today.tm_year && then.tm_yday == today.tm_yday;
  std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M", &then);
  return text;
}

// The texts taken off `page`, newest first: the history's, then this run's not yet in it.
std::vector<HistoryEntry> textsOf(Pad& pad, int page) {
  std::vector<HistoryEntry> all;
  try {
    all = NoteHistory(pad.channels.sharedFiles(kDataFileName)).read();
  } catch (const Failure&) {
    // A file that cannot be placed has no history; this run's texts still count.
  }
  const std::vector<HistoryEntry> mine = pad.journal.takenTexts();
  all.insert(all.end(), mine.begin(), mine.end());
  std::vector<HistoryEntry> texts;
  EnteredOnce once;
  for (HistoryEntry& entry : all) {
    // The page is tested first, so `once` is asked about this page's entries only. Both tests come
    // before the move, which may leave the entry without its text.
    if (entry.page != page || !once.first(entry)) continue;
    texts.push_back(std::move(entry));
  }
  // Stable, so texts with equal times keep the order they were gathered in.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.when > b.when; });
  return texts;
}

// Ahead of any report still waiting: it says what the page shows now.
void say(Pad& pad, const std::string& line) {
  pad.console.addReportFirst(line);
  pad.console.showReport();
}

}  // namespace

bool isWalkKey(const KeyText& key) {
  return key.size() == 1 && (key.at(0) == kCtrlZ || key.at(0) == kCtrlY);
}

// The pointer leads into `pad.walk`, so it must not be kept past the next walk step.
const std::string* walkShown(Pad& pad) {
  const Pad::HistoryWalk& walk = pad.walk;
  if (!walk.active || walk.page != *roundToIndex(pad.currentPage)) return nullptr;
  return walk.at < 0 ? &walk.start : &walk.texts[static_cast<std::size_t>(walk.at)].text;
}

void endWalk(Pad& pad) {
  Pad::HistoryWalk& walk = pad.walk;
  if (!walk.active) return;
  // Cleared before the store can raise: a text that cannot be put back still leaves the walk
  // ended.
  walk.active = false;
  if (walk.at < 0) return;
  const std::string shown = walk.texts[static_cast<std::size_t>(walk.at)].text;
  if (shown == walk.start) return;
  try {
    // Whole, as it was: the typing rules cut it once already.
    pad.replaceNote(static_cast<Number>(walk.page), shown);
  } catch (const Failure&) {
    pad.console.addReport("page " + std::to_string(walk.page) +
                          ": the text could not be put back (too many notes)");
  }
}

Step testWalkKey(Pad& pad) {
  return isWalkKey(pad.keyText) ? next() : jumpTo(kPoll);
}

Step walkStep(Pad& pad) {
  Pad::HistoryWalk& walk = pad.walk;
  const int page = *roundToIndex(pad.currentPage);
  const bool older = pad.keyText.at(0) == kCtrlZ;
  const std::string head = "page " + std::to_string(page) + ": ";
  if (!walk.active || walk.page != page) {
    endWalk(pad);
    Pad::HistoryWalk fresh;
    fresh.page = page;
    fresh.start = std::string(pad.notes.element(pad.currentPage).bytes());
    fresh.texts = textsOf(pad, page);
    // With no texts the walk stays inactive with `at` at -1: both tests below refuse the key, and
    // the next walk key gathers the texts anew.
    fresh.active = !fresh.texts.empty();
    walk = std::move(fresh);
  }
  if (older && walk.at + 1 >= static_cast<int>(walk.texts.size())) {
    say(pad, head + "no older text");
    return jumpTo(kPoll);
  }
  if (!older && walk.at < 0) {
    say(pad, head + "no newer text");
    return jumpTo(kPoll);
  }
  // The two tests above keep `at` between -1 and the last index. With two texts, Ctrl+Z goes from
  // -1 to 0 to 1 and is then refused; Ctrl+Y goes back to 0 and to -1.
  walk.at += older ? 1 : -1;
  std::string line = head;
  if (walk.at < 0) {
    line += "the text it held";
  } else {
    const HistoryEntry& shown = walk.texts[static_cast<std::size_t>(walk.at)];
    line += "text from " + whenWords(shown.when) + " (" + std::string(takenByWords(shown.by)) + ")";
  }
  // The keys go where the row has room for them, the newer one first.
  for (const char* keys : {" Ctrl+Z older \xFA Ctrl+Y newer", " Ctrl+Z older"}) {
    const std::string withKeys = line + " " + kDot + keys;
    // Each code page 437 code is one byte and one column, so the size is the width. Where neither
    // hint fits, the line goes without.
    if (withKeys.size() <= static_cast<std::size_t>(kColumns)) {
      line = withKeys;
      break;
    }
  }
  say(pad, line);
  return jumpTo(kPageClear);
}

}  // namespace qv
