// The program flow, the page cycle, the key loop and the wrap rule.
#include "console/console.h"
#include "console/key.h"
#include "files/channels.h"
#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"

namespace qv {
namespace {

bool isScanKey(const KeyText& key, int scan) {
  return key.size() == 2 && key.at(0) == 0 && key.at(1) == scan;
}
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
  pad.notesRead = true;
  pad.channels.setLockPatience(false);
  pad.console.setTerminateSaves(true);
  return next();
}

// Page cycle

Step pageClear(Pad& pad) {
  pad.console.clearScreen();
  return next();
}
Step pageCallPanel(Pad& pad) {
  pad.frame.checkStackRoom();
  return callRoutine(kPanelSeparatorAt);
}
Step pagePrintNote(Pad& pad) {
  pad.console.printText(pad.notes.element(pad.currentPage));
  pad.console.endLine();
  return next();
}

// A failed save's report, or else the next one waiting (a failed entry's, a replaced
// file's), on the page just drawn.
Step pageReport(Pad& pad) {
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
  if (!pad.keyText.empty()) return next();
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
  return pad.keyText.firstCode() < 32 ? jumpTo(kPoll) : next();
}
Step testHigh(Pad& pad) {
  return pad.keyText.firstCode() > 127 ? jumpTo(kPoll) : next();
}

// Wrap rule: both comparisons use the numbers themselves, unrounded.

Step wrapHigh(Pad& pad) {
  return pad.currentPage > pad.noteCount ? next() : jumpTo(kWrapLow);
}
Step wrapToFirst(Pad& pad) {
  pad.currentPage = 1;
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

}  // namespace qv
