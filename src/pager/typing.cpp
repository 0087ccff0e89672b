// Note typing: a printable key starts a new note that replaces the page's one.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/line_entry.h"
#include "console/screen_image.h"
#include "disk/note_history.h"
#include "files/channels.h"
#include "files/quotes.h"
#include "program/data_names.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"
#include "values/failure.h"

namespace qv {

Step typeEcho(Pad& pad) {
  pad.console.printText(pad.keyText.bytes());
  return next();
}
Step typeEntry(Pad& pad) {
  pad.entry.enterLine(Text(), false, true);
  pad.typedRest = pad.entry.takeField();
  return next();
}
namespace {
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How much of `paste`, from its start, the note holds: no more than a typed note takes.
std::size_t storedOf(std::string_view paste, std::string_view note) {
  std::size_t stored = std::min({paste.size(), note.size(), kMaxTypedLength + 1});
  while (stored > 0 && note.find(paste.substr(0, stored)) == std::string_view::npos) --stored;
  return stored;
}

// A paste is one note, but the typing rules store only its first field, up to 256
// characters: one that is not in the note whole goes to the history whole, at once, so
// the rest is a Ctrl+Z away, and row 25 says how much was stored.
void keepWholePastes(Pad& pad) {
  const int page = *roundToIndex(pad.currentPage);
  const std::string_view note = pad.notes.element(pad.currentPage).bytes();
  for (std::string& paste : pad.console.takePastes()) {
    if (paste.empty() || note.find(paste) != std::string_view::npos) continue;
    std::string line = "page " + std::to_string(page) + ": " +
                       std::to_string(storedOf(paste, note)) + " of " +
                       counted(paste.size(), "pasted character", "pasted characters") + " stored; ";
    // A note holds no more; what is past it cannot be shown or stored again.
    const bool cut = paste.size() > kMaxTextLength;
    if (cut) paste.resize(kMaxTextLength);
    HistoryEntry whole;
    whole.page = page;
    whole.text = std::move(paste);
    whole.by = TakenBy::kPasted;
    int error = ENOENT;
    try {
      const std::shared_ptr<OwnFiles> home = pad.channels.sharedFiles(kDataFileName);
      if (!home->statePath().empty()) error = NoteHistory(home).append({whole});
    } catch (const Failure&) {
      // A file that cannot be placed has no history.
    }
    if (error != 0) {
      line += "the rest is not kept (";
      line += error == EPERM ? "the history is not yours alone" : std::strerror(error);
      line += ')';
    } else if (cut) {
      line += "Ctrl+Z shows its first " + std::to_string(kMaxTextLength);
    } else {
      line += "Ctrl+Z shows it whole";
    }
    pad.console.addReport(line);
  }
}

// A limit met in the entry or the store ends the typing (the trap routine set the flag):
// the page is drawn again with the report.
Step endTypingIfFailed(Pad& pad) {
  if (!pad.typeFailed) return next();
  pad.typeFailed = false;
  keepWholePastes(pad);
  return jumpTo(kPageClear);
}

constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// What the field left of the line, quoted, cut with "..." where the row ends.
std::string leftOverLine(std::string_view rest, bool quoted) {
  const std::string_view why = quoted ? " (a note in quotes ends at its closing quote)"
                                      : " (a note ends at its first comma)";
  const std::string_view head = "not stored: \"";
  const std::size_t room = kColumns - head.size() - 1 - why.size();
  std::string line(head);
  if (rest.size() > room) {
    line += rest.substr(0, room - 3);
    line += "...";
  } else {
    line += rest;
  }
  line += '"';
  line += why;
  return line;
}

void tellWhatWasNotStored(Pad& pad) {
  const std::string& line = pad.entry.line();
  std::size_t blanks = 0;
  while (blanks < line.size() && isBlank(line[blanks])) ++blanks;
  const bool quoted = blanks < line.size() && line[blanks] == '"';
  const std::string_view rest = std::string_view(line).substr(LineEntry::firstFieldEnd(line));
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return !isBlank(c); }))
    pad.console.addReport(leftOverLine(rest, quoted));
  if (blanks > 0) {
    pad.console.addReport("not stored: " + counted(blanks, "blank", "blanks") +
                          " right after the first key");
  }
  if (const std::size_t uncoded = pad.entry.charactersWithoutCode(); uncoded > 0) {
    pad.console.addReport("not stored: " + counted(uncoded, "character", "characters") +
                          " code page 437 lacks or keeps for control keys");
  }
  if (const std::size_t past = pad.entry.keysPastLimit(); past > 0) {
    pad.console.addReport("not stored: " + counted(past, "key", "keys") +
                          " past the 256 characters a typed note holds");
  }
}
}  // namespace

Step typeCheckEntry(Pad& pad) {
  return endTypingIfFailed(pad);
}
// Into the note in place: a note that was not empty is still one live text, so only a
// note typed on an empty page can meet the limit.
Step typeStore(Pad& pad) {
  std::string typed(pad.keyText.bytes());
  typed += pad.typedRest.bytes();
  pad.replaceNote(pad.currentPage, withoutQuotes(typed));
  return next();
}
Step typeCheckStore(Pad& pad) {
  return endTypingIfFailed(pad);
}
// The note is stored as the field rules make it; row 25 says, one line at a time, what
// of the typing is not in it.
Step typeDone(Pad& pad) {
  tellWhatWasNotStored(pad);
  keepWholePastes(pad);
  return jumpTo(kPageClear);
}

}  // namespace qv
