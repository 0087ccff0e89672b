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

PadWrittenCheck::PadWrittenCheck(Number count) {
  add(formatFileNumber(count));
  add("\r\n");
}

void PadWrittenCheck::add(std::string_view bytes) {
  hash_.add(bytes);
  size_ += static_cast<off_t>(bytes.size());
}

void PadWrittenCheck::addNote(std::string_view note) {
  add("\"");
  if (note.find('"') == std::string_view::npos) {
    add(note);
  } else {
    add(withoutQuotes(std::string(note)));
  }
  add("\"\r\n");
}

bool PadWrittenCheck::matches(const Fingerprint& print) const {
  return size_ == print.size && hash_.value() == print.hash;
}

NoteDigest digestOf(std::string_view note) {
  ContentHash hash;
  hash.add(note);
  return NoteDigest{hash.value()};  // the length is in the hash
}

NotesAsRead digestsOf(const NotesOnDisk& disk) {
  NotesAsRead read;
  read.usable = disk.usable;
  read.count = disk.count;
  read.print = disk.print;
  read.padWritten = disk.padWritten;
  read.notes.reserve(disk.notes.size());
  for (const std::string& note : disk.notes) read.notes.push_back(digestOf(note));
  return read;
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
  if (disk.usable) {
    PadWrittenCheck check(disk.count);
    for (std::size_t i = 1; i < disk.notes.size(); ++i) check.addNote(disk.notes[i]);
    disk.padWritten = check.matches(disk.print);
  } else {
    disk.padWritten = false;
  }
  return disk;
}

}  // namespace qv
