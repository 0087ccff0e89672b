/*
 * Turns the history kept for the data file into tab-separated lines in run.out. A Failure thrown
 * on the way becomes a line in run.errors and status 1, so it does not reach the caller.
 */
#include "shell/history_list.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "console/glyph_text.h"
#include "disk/note_history.h"
#include "files/channels.h"
#include "program/data_names.h"
#include "values/failure.h"

namespace qv {
namespace {

// The division drops the part below a second, so 1,999,999,999 counts as second 1; the result is
// shown in the local time zone.
std::string whenText(long long nanos) {
  const time_t when = static_cast<time_t>(nanos / 1'000'000'000);
  struct tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

int listHistory(ShellRun& run) {
  if (run.stateDirectory.empty()) {
    run.errors.push_back(
        "no history is kept: there is no state directory (set HOME or XDG_STATE_HOME)");
    return 1;
  }
  try {
    Channels channels(run.fs);
    channels.setStateDirectory(run.stateDirectory);
    std::vector<HistoryEntry> entries = NoteHistory(channels.sharedFiles(kDataFileName)).read();
    // The sort is stable: entries with the same time stay in the order read() gave them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.when > b.when; });
    for (const HistoryEntry& entry : entries) {
      run.out += std::to_string(entry.page) + '\t' + whenText(entry.when) + '\t' +
                 std::string(takenByWords(entry.by)) + '\t' + utf8OfCodes(entry.text) + '\n';
    }
    return 0;
  } catch (const Failure& failure) {
    run.errors.push_back(std::string("cannot read the history of ") + kDataFileName + ": error " +
                         std::to_string(failure.number));
    return 1;
  }
}

}  // namespace qv
