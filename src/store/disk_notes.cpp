/*
 * Reads the data file back into plain strings and tells whether it holds text that its notes would
 * lose. readNotesOnDisk takes the fingerprint and form first, then the count, then as many notes
 * as the count gives. The form decides whether the slower search for lost text is needed.
 */
#include "store/disk_notes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_number.h"
#include "files/item_reader.h"
#include "store/data_file.h"
#include "values/failure.h"

namespace qv {
namespace {

bool isPastEnd(const Failure& failure) {
  return failure.number == kErrPastEnd;
}

}  // namespace

bool isPadWritten(const PadForm& form, Number count, int top) {
  return form.whole() && form.notes() == top && form.countText() == formatFileNumber(count);
}

bool anyQuote(const std::vector<std::string>& notes) {
  return std::any_of(notes.begin(), notes.end(),
                     [](const std::string& note) { return note.find('"') != std::string::npos; });
}

bool anyQuote(TextArray& notes) {
  for (int i = 1; i <= notes.upperBound(); ++i) {
    if (notes.element(static_cast<Number>(i)).bytes().find('"') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

NotesOnDisk readNotesOnDisk(Channels& files, int channel) {
  NotesOnDisk disk;
  openDataFile(files, FileMode::kInput, channel);
  PadForm form;
  disk.print = files.fingerprint(channel, &form);
  try {
    disk.count = toNumber(files.readNumberRecord(channel));
    disk.usable = usableCount(disk.count);
  } catch (const Failure& failure) {
    // An empty file ends here: it has no usable count, but it is not a failure.
    if (!isPastEnd(failure)) throw;
    disk.usable = false;
  }
  if (disk.usable) {
    const std::optional<std::int16_t> top = roundToIndex(disk.count);
    // Slot 0 stays unused, so notes[i] is page i. A usable count always rounds to an index, so top
    // has a value.
    disk.notes.resize(static_cast<std::size_t>(*top) + 1);
    try {
      for (std::size_t i = 1; i < disk.notes.size(); ++i) {
        disk.notes[i] = files.readTextBytes(channel);
        // The last page really read: a file with 3 notes under a count of 5 gives 3, and pages 4
        // and 5 stay empty.
        disk.held = static_cast<int>(i);
      }
    } catch (const Failure& failure) {
      if (!isPastEnd(failure)) throw;
    }
    const bool padWritten = isPadWritten(form, disk.count, static_cast<int>(disk.notes.size()) - 1);
    if (!padWritten) disk.dropsText = files.textPastData(channel) || anyQuote(disk.notes);
  }
  files.closeChannel(channel);
  // Without a count there are no notes to merge; whatever text it holds goes to a version.
  if (!disk.usable) disk.dropsText = holdsText(files.fileBytes(kDataFileName, &disk.print));
  return disk;
}

}  // namespace qv
