#include "store/rescue.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "console/console.h"
#include "disk/note_journal.h"
#include "disk/shown_name.h"
#include "files/channels.h"
#include "files/file_number.h"
#include "files/quotes.h"
#include "store/data_file.h"
#include "store/save_merge.h"

namespace qv {
namespace {

constexpr FileKind kWhy = FileKind::kRescue;

}  // namespace

void rescueIfHangingUp(Pad& pad) {
  if (!pad.console.terminateWaiting() || pad.rescueTried) return;
  pad.rescueTried = true;
  // Every note stored this run is in the journal already, synced at its key (the note
  // being typed was stored when the hang-up came): the next start brings them back by
  // that one path. A file of their own only where the journal misses one.
  const bool storedSomething = !saveOf(pad).base.changed.empty() || pad.notesBack > 0;
  if (!pad.journalIncomplete && (pad.journal.exists() || !storedSomething)) {
    pad.rescueJournal = pad.journal.where();
    return;
  }
  try {
    pad.rescue = keepFile(pad.channels.filesOf(kDataFileName), kWhy, pad.notesFileBytes());
  } catch (const std::bad_alloc&) {
    // Without memory for the bytes the save itself is all there is.
    pad.rescue = KeptFile{};
    pad.rescue.error = ENOMEM;
  }
}

// The notes are saved; a copy that stays would be named at every start as if they were not.
void dropRescue(Pad& pad) {
  if (pad.rescue.name.empty()) return;
  if (const int error = removeKept(pad.channels.filesOf(kDataFileName), pad.rescue); error != 0) {
    pad.notices.push_back("the notes are saved, but the copy made at the hang-up, " +
                          pad.rescue.where + ", could not be removed (" + std::strerror(error) +
                          "); delete it by hand");
  }
  pad.rescue = KeptFile{};
}

void noticeRescues(Pad& pad) {
  const std::vector<std::string> found = findKept(pad.channels.filesOf(kDataFileName), kWhy);
  if (found.empty()) return;
  const std::string more =
      found.size() > 1 ? " (and " + std::to_string(found.size() - 1) + " more)" : "";
  pad.console.addReport(lineNaming("notes a hang-up could not save are in ", found.front(), more));
}

}  // namespace qv
