#include "shell/add_notes.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console/glyph_text.h"
#include "console/headless_backend.h"
#include "disk/note_journal.h"
#include "program/data_names.h"
#include "program/listing.h"
#include "program/session.h"
#include "store/data_file.h"
#include "store/save_merge.h"
#include "values/failure.h"

namespace qv {
namespace {

std::string codePointWords(char32_t point) {
  if (point == 0xFFFD) return "a byte that is no UTF-8";
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(point));
  if (point < 0x20 || point == 0x7F) return hex;
  return std::string(hex) + " '" + utf8Of(point) + "'";
}

// The pad's start, over a screen of its own, up to the first wait for a key: the notes
// read (the file repaired or made where a start would), the lock kept to the save, other
// pads' journals left for them. False, the reason on standard error, where it failed.
bool startPad(ShellRun& run, Session& session) {
  session.pad().channels.setStateDirectory(run.stateDirectory);
  session.pad().fromShell = true;
  try {
    session.run();
  } catch (const ScriptExhausted&) {
    return true;
  }
  const std::string line = session.fatalErrorLine();
  run.errors.push_back(line.empty() ? "the notes could not be read" : line);
  for (const std::string& notice : session.notices()) run.errors.push_back(notice);
  return false;
}

// The save of Esc; 0, or 1 with its report and nothing of this run's in the file.
int save(ShellRun& run, Session& session) {
  try {
    session.runFrom(kSaveBegin);
  } catch (const ScriptExhausted&) {
    // The save failed and went back to the keys.
    run.errors.push_back("nothing was saved: " + session.failureLine());
    for (const std::string& notice : session.notices()) run.errors.push_back(notice);
    return 1;
  }
  if (!session.frame().fatalReport().empty()) {
    run.errors.push_back("nothing was saved: " + session.fatalErrorLine());
    for (const std::string& notice : session.notices()) run.errors.push_back(notice);
    return 1;
  }
  for (const std::string& notice : session.notices()) run.errors.push_back(notice);
  return 0;
}

// The table and the count reach `page`; the base counts the new pages as read empty,
// so a merge keeps what lands on them.
void reach(Pad& pad, int page) {
  if (page <= pad.notes.upperBound()) {
    if (static_cast<Number>(page) > pad.noteCount) pad.noteCount = static_cast<Number>(page);
    return;
  }
  pad.notes.resizeKeeping(static_cast<Number>(page));
  pad.noteCount = static_cast<Number>(page);
  saveOf(pad).base.top = std::max(saveOf(pad).base.top, page);
}

}  // namespace

bool codeNotes(ShellRun& run, const std::vector<std::string>& utf8, bool lines,
               std::vector<std::string>& codes) {
  bool quoted = false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const std::string where = lines ? "line " + std::to_string(i + 1) + ": " : std::string();
    if (utf8[i].empty() && lines) continue;  // an empty line is passed over
    if (utf8[i].empty()) {
      run.errors.push_back("the note is empty: nothing was written");
      return false;
    }
    CodedText coded = codesOfUtf8(utf8[i]);
    if (coded.lineEnd) {
      run.errors.push_back(where +
                           "a note is one line, and this one holds a line end at "
                           "character " +
                           std::to_string(coded.refusedAt) + ": nothing was written");
      return false;
    }
    if (coded.refusedAt != 0) {
      run.errors.push_back(where + "character " + std::to_string(coded.refusedAt) + " (" +
                           codePointWords(coded.refused) +
                           ") has no code in the pad's character set (code page 437): "
                           "nothing was written");
      return false;
    }
    if (coded.codes.size() > kLongestNote) {
      run.errors.push_back(where + "the note is " + std::to_string(coded.codes.size()) +
                           " characters long, and a note holds at most " +
                           std::to_string(kLongestNote) + ": nothing was written");
      return false;
    }
    // As the pad stores a typed one: its file has no way to keep a double quote.
    if (coded.codes.find('"') != std::string::npos) {
      std::replace(coded.codes.begin(), coded.codes.end(), '"', '\'');
      quoted = true;
    }
    codes.push_back(std::move(coded.codes));
  }
  if (codes.empty()) {
    run.errors.push_back("standard input held no note: nothing was written");
    return false;
  }
  if (quoted) run.errors.push_back("a double quote is stored as an apostrophe (')");
  return true;
}

int addNotes(ShellRun& run, const std::vector<std::string>& codes, int page) {
  HeadlessBackend screen;
  Session session(screen, run.fs);
  if (!startPad(run, session)) return 1;
  Pad& pad = session.pad();
  // A pad that stored a note has a journal: it may be typing on an empty page as well.
  NoteJournal journals(run.fs);
  bool journalThere = false;
  try {
    journals.attach(pad.channels.sharedFiles(kDataFileName));
    journalThere = journals.pending().journals > 0;
  } catch (const Failure&) {
    // No place for journals: none can be there.
  }
  journals.close();
  std::vector<int> used;
  try {
    for (const std::string& note : codes) {
      int at = page;
      if (at == 0) {
        const int count = static_cast<int>(*roundToIndex(noteTop(pad.noteCount)));
        at = count + 1;
        for (int i = 1; !journalThere && i <= count; ++i) {
          if (pad.notes.element(static_cast<Number>(i)).empty()) {
            at = i;
            break;
          }
        }
      }
      reach(pad, at);
      pad.noteToChange(static_cast<Number>(at)).assign(note);
      used.push_back(at);
    }
  } catch (const Failure& failure) {
    run.errors.push_back("the notes do not fit in the pad (error " +
                         std::to_string(failure.number) + "): nothing was written");
    return 1;
  }
  if (const int status = save(run, session); status != 0) return status;
  for (const int at : used) run.out += std::to_string(at) + '\n';
  return 0;
}

int setPages(ShellRun& run, int pages) {
  HeadlessBackend screen;
  Session session(screen, run.fs);
  if (!startPad(run, session)) return 1;
  Pad& pad = session.pad();
  for (int i = pages + 1; i <= pad.notes.upperBound(); ++i) {
    const Text& note = pad.notes.element(static_cast<Number>(i));
    if (note.empty()) continue;
    run.errors.push_back("page " + std::to_string(i) + " holds a note (\"" +
                         utf8OfCodes(note.bytes()) + "\"): empty it first, or keep at least " +
                         std::to_string(i) + " pages");
    return 1;
  }
  if (pad.noteCount == static_cast<Number>(pages)) {
    run.errors.push_back(std::string(kDataFileName) + " has " + std::to_string(pages) +
                         " pages already");
    return 0;
  }
  try {
    pad.notes.resizeKeeping(static_cast<Number>(pages));
  } catch (const Failure& failure) {
    run.errors.push_back("the pages do not fit in memory (error " + std::to_string(failure.number) +
                         "): nothing was written");
    return 1;
  }
  pad.noteCount = static_cast<Number>(pages);
  if (const int status = save(run, session); status != 0) return status;
  // A save that met another pad's that changed the count too, or put a note past the
  // count asked, keeps the larger: the count asked is not kept.
  if (saveOf(pad).merged.active && saveOf(pad).merged.count != static_cast<Number>(pages)) {
    run.errors.push_back(std::string(kDataFileName) +
                         " was saved by another pad meanwhile and keeps its count; run this "
                         "again");
    return 1;
  }
  return 0;
}

}  // namespace qv
