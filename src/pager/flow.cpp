// The program flow, the page cycle, the key loop and the wrap rule.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/key.h"
#include "files/channels.h"
#include "frame/frame.h"
#include "pager/history_walk.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"

namespace qv {
namespace {

bool isScanKey(const KeyText& key, int scan) {
  return key.size() == 2 && key.at(0) == 0 && key.at(1) == scan;
}

constexpr std::uint8_t kCtrlG = 7;

// Rows 1 to 16 while the keys show.
constexpr std::array<std::string_view, 16> kKeyRows = {
    "Keys",
    "",
    "Left, Right       the page before or after this one (wrapping at both ends)",
    "Delete            empty the note on this page",
    "a printable key   start a new note in place of this page's one; while typing:",
    "  Backspace, Left   take back one character",
    "  Esc               take back everything typed so far",
    "  Enter             store the note: it ends at its first comma, and blanks",
    "                    right after the first key are dropped",
    "Esc               save the notes and leave",
    "Ctrl+\\            leave without saving (at once when pressed twice)",
    "Ctrl+Z, Ctrl+Y    walk back, or forward, through the texts this page held",
    "F1, Ctrl+G        these keys",
    "A note holds 256 characters: the first key and 255 more. A note starts with a",
    "letter, digit, blank or sign without accent; row 25 says what was not stored.",
    "the next key acts as on the page: Esc saves and leaves",
};

// Said once on row 25 at a first start, when the pad made its file; code 0xFA is the
// middle dot.
constexpr std::string_view kFirstStartLine =
    "Esc: save and leave \xFA Ctrl+\\: leave unsaved \xFA F1 or Ctrl+G: keys";
constexpr std::string_view kNoNoteKey = "a note starts with a key such as a letter without accent";
}  // namespace

// Program flow

Step start(Pad& pad) {
  pad.console.actOnWaitingRequests();
  pad.frame.startProgram();
  pad.reset();
  // Until the notes are read, another pad's save is waited out however long it lasts.
  pad.channels.setLockPatience(true);
  return next();
}
Step setTrap(Pad& pad) {
  pad.frame.setErrorTrap(kRecoverDataEnd);
  return next();
}
Step countIsEight(Pad& pad) {
  pad.noteCount = 8;
  return next();
}
Step dimension(Pad& pad) {
  pad.notes.dimension(pad.noteCount);
  return next();
}
Step firstPage(Pad& pad) {
  pad.currentPage = 1;
  return next();
}
Step callSeparator(Pad&) {
  return callRoutine(kSeparatorHead);
}
Step showCursor(Pad& pad) {
  pad.console.moveCursor(1, 1);
  pad.console.setCursorVisible(1);
  return next();
}
Step notesAreRead(Pad& pad) {
  if (pad.firstStart) pad.console.addReport(kFirstStartLine);
  pad.notesRead = true;
  pad.channels.setLockPatience(false);
  pad.console.setTerminateSaves(true);
  return next();
}

// Page cycle

Step pageClear(Pad& pad) {
  // What a typing holds of a paste counts from the key that starts it, on this page.
  pad.console.takePastes();
  pad.console.clearScreen();
  return next();
}
Step pageCallPanel(Pad& pad) {
  pad.frame.checkStackRoom();
  return callRoutine(kPanelSeparatorAt);
}
Step pagePrintNote(Pad& pad) {
  // A walk through the page's history shows the text it is at, not yet stored.
  if (const std::string* shown = walkShown(pad)) {
    pad.console.printText(*shown);
    pad.console.endLine();
    return next();
  }
  pad.console.printText(pad.notes.element(pad.currentPage));
  pad.console.endLine();
  return next();
}

// A failed save's report, or else the next one waiting (a failed entry's, a replaced
// file's), on the page just drawn.
Step pageReport(Pad& pad) {
  if (const auto news = pad.pageNews.find(*roundToIndex(pad.currentPage));
      news != pad.pageNews.end()) {
    pad.console.addReport(news->second);
    pad.pageNews.erase(news);
  }
  pad.console.showReport();
  return next();
}

// Key loop

Step poll(Pad& pad) {
  pad.keyText = {};
  pad.keyText = pad.console.pollKey();
  return next();
}
Step testNoKey(Pad& pad) {
  if (!pad.keyText.empty()) {
    // Any key but the walk's own ends a walk, the text shown stored, and then acts.
    if (!isWalkKey(pad.keyText)) endWalk(pad);
    return next();
  }
  pad.console.waitForKey();
  return jumpTo(kPoll);
}
Step testLeft(Pad& pad) {
  return isScanKey(pad.keyText, kScanLeft) ? next() : jumpTo(kTestRight);
}
Step leftStep(Pad& pad) {
  pad.currentPage = pad.currentPage - 1;
  return next();
}
Step leftWrap(Pad&) {
  return jumpTo(kWrapHigh);
}
Step testRight(Pad& pad) {
  return isScanKey(pad.keyText, kScanRight) ? next() : jumpTo(kTestDelete);
}
Step rightStep(Pad& pad) {
  pad.currentPage = pad.currentPage + 1;
  return next();
}
Step rightWrap(Pad&) {
  return jumpTo(kWrapHigh);
}
Step testDelete(Pad& pad) {
  return isScanKey(pad.keyText, kScanDelete) ? next() : jumpTo(kTestEsc);
}
Step deleteEmpty(Pad& pad) {
  pad.replaceNote(pad.currentPage, {});
  return next();
}
Step deleteClear(Pad& pad) {
  pad.console.clearScreen();
  return next();
}
Step deleteCallPanel(Pad& pad) {
  pad.frame.checkStackRoom();
  return callRoutine(kPanelSeparatorAt);
}
Step testEsc(Pad& pad) {
  return pad.keyText.size() == 1 && pad.keyText.at(0) == kEsc ? next() : jumpTo(kTestLow);
}
Step escSave(Pad&) {
  return jumpTo(kSaveBegin);
}
Step testLow(Pad& pad) {
  return pad.keyText.firstCode() < 32 ? jumpTo(kTestKeysKey) : next();
}
Step testHigh(Pad& pad) {
  return pad.keyText.firstCode() > 127 ? jumpTo(kHighNotice) : next();
}

// Wrap rule: both comparisons use the numbers themselves, unrounded.

Step wrapHigh(Pad& pad) {
  return pad.currentPage > pad.noteCount ? next() : jumpTo(kWrapLow);
}
Step wrapToFirst(Pad& pad) {
  pad.currentPage = 1;
  // Falls through to wrapLow, where 1 < 1 does not hold, so the page stays 1.
  return next();
}
Step wrapLow(Pad& pad) {
  return pad.currentPage < 1 ? next() : jumpTo(kWrapDone);
}
Step wrapToLast(Pad& pad) {
  pad.currentPage = pad.noteCount;
  return next();
}
Step wrapDone(Pad&) {
  return jumpTo(kPageClear);
}

Step finish(Pad& pad) {
  return pad.frame.finishProgram();
}

// The keys over the page: the next key puts the page back, then acts on it.

Step testKeysKey(Pad& pad) {
  const bool asked =
      isScanKey(pad.keyText, kScanF1) || (pad.keyText.size() == 1 && pad.keyText.at(0) == kCtrlG);
  return asked ? next() : jumpTo(kTestWalkKey);
}
Step keysKeep(Pad& pad) {
  pad.console.keepScreen();
  return next();
}
Step keysShow(Pad& pad) {
  for (std::size_t i = 0; i < kKeyRows.size(); ++i) {
    pad.console.writeRow(static_cast<int>(i) + 1, kKeyRows[i]);
  }
  pad.console.setCursorVisible(0);
  return next();
}
Step keysPoll(Pad& pad) {
  pad.keyText = {};
  pad.keyText = pad.console.pollKey();
  return next();
}
Step keysTestNoKey(Pad& pad) {
  if (!pad.keyText.empty()) return next();
  pad.console.waitForKey();
  return jumpTo(kKeysPoll);
}
Step keysPutBack(Pad& pad) {
  pad.console.putBackScreen();
  return next();
}
Step keysDone(Pad&) {
  return jumpTo(kTestLeft);
}

// The key itself does nothing, as before; row 25 says which keys do.
Step highNotice(Pad& pad) {
  std::string line(1, static_cast<char>(pad.keyText.firstCode()));
  line += " starts no note: ";
  line += kNoNoteKey;
  pad.console.addReport(line);
  pad.console.showReport();
  return jumpTo(kPoll);
}

}  // namespace qv
