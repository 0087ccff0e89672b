#include "store/disk_notes.h"

#include <optional>
#include <string>
#include <string_view>

#include "files/file_number.h"
#include "files/quotes.h"
#include "store/data_file.h"
#include "values/failure.h"

namespace qv {
namespace {

bool isPastEnd(const Failure& failure) {
  return failure.number == kErrPastEnd;
}

}  // namespace

bool isPadWritten(const NotesOnDisk& notes) {
  if (!notes.usable) return false;
  ContentHash hash;
  off_t size = 0;
  const auto add = [&](std::string_view bytes) {
    hash.add(bytes);
    size += static_cast<off_t>(bytes.size());
  };
  add(formatFileNumber(notes.count));
  add("\r\n");
  for (std::size_t i = 1; i < notes.notes.size(); ++i) {
    const std::string& note = notes.notes[i];
    add("\"");
    if (note.find('"') == std::string::npos) {
      add(note);
    } else {
      add(withoutQuotes(note));
    }
    add("\"\r\n");
  }
  return size == notes.print.size && hash.value() == notes.print.hash;
}

NotesOnDisk readNotesOnDisk(Channels& files, int channel) {
  NotesOnDisk disk;
  openDataFile(files, FileMode::kInput, channel);
  disk.print = files.fingerprint(channel);
  try {
    disk.count = toNumber(files.readNumberRecord(channel));
    disk.usable = usableCount(disk.count);
  } catch (const Failure& failure) {
    if (!isPastEnd(failure)) throw;
    disk.usable = false;
  }
  if (disk.usable) {
    const std::optional<std::int16_t> top = roundToIndex(disk.count);
    disk.notes.resize(static_cast<std::size_t>(*top) + 1);
    try {
      for (std::size_t i = 1; i < disk.notes.size(); ++i) {
        disk.notes[i] = files.readTextBytes(channel);
      }
    } catch (const Failure& failure) {
      if (!isPastEnd(failure)) throw;
    }
  }
  files.closeChannel(channel);
  disk.padWritten = isPadWritten(disk);
  return disk;
}

}  // namespace qv
