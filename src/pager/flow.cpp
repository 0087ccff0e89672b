// The program flow, the page cycle, the key loop and the wrap rule.
#include "console/console.h"
#include "console/key.h"
#include "frame/frame.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/program_text.h"
#include "values/failure.h"

namespace qv {
namespace {

bool isScanKey(const Text& key, int scan) {
  return key.size() == 2 && key.at(0) == 0 && key.at(1) == scan;
}
}  // namespace

Step runFlowStatement(Pad& pad, int statement) {
  Console& console = pad.console;
  switch (statement) {
    case kStart:
      console.actOnWaitingRequests();
      pad.frame.startProgram();
      pad.reset();
      return next();
    case kSetTrap: pad.frame.setErrorTrap(kRecoverClose); return next();
    case kCountIsEight: pad.noteCount = 8; return next();
    case kDimension: pad.notes.dimension(pad.noteCount); return next();
    case kFirstPage: pad.currentPage = 1; return next();
    case kCallSeparator: return callRoutine(kSeparatorHead);
    case kShowCursor:
      console.moveCursor(1, 1);
      console.setCursorVisible(1);
      return next();

    case kPageClear: console.clearScreen(); return next();
    case kPageCallPanel: pad.frame.checkStackRoom(); return callRoutine(kPanelSeparatorAt);
    case kPagePrintNote:
      console.printText(pad.notes.element(pad.currentPage));
      console.endLine();
      return next();

    case kPoll: pad.keyText = console.pollKey(); return next();
    case kTestNoKey:
      if (!pad.keyText.empty()) return next();
      console.waitForKey();
      return jumpTo(kPoll);
    case kTestLeft: return isScanKey(pad.keyText, kScanLeft) ? next() : jumpTo(kTestRight);
    case kLeftStep: pad.currentPage = pad.currentPage - 1; return next();
    case kLeftWrap: return jumpTo(kWrapHigh);
    case kTestRight: return isScanKey(pad.keyText, kScanRight) ? next() : jumpTo(kTestDelete);
    case kRightStep: pad.currentPage = pad.currentPage + 1; return next();
    case kRightWrap: return jumpTo(kWrapHigh);
    case kTestDelete: return isScanKey(pad.keyText, kScanDelete) ? next() : jumpTo(kTestEsc);
    case kDeleteEmpty: pad.notes.element(pad.currentPage) = Text(); return next();
    case kDeleteClear: console.clearScreen(); return next();
    case kDeleteCallPanel: pad.frame.checkStackRoom(); return callRoutine(kPanelSeparatorAt);
    case kTestEsc:
      return pad.keyText.size() == 1 && pad.keyText.at(0) == kEsc ? next() : jumpTo(kTestLow);
    case kEscSave: return jumpTo(kSaveBegin);
    case kTestLow: return pad.keyText.firstCode() < 32 ? jumpTo(kPoll) : next();
    case kTestHigh: return pad.keyText.firstCode() > 127 ? jumpTo(kPoll) : next();

    // Both comparisons use the numbers themselves, unrounded.
    case kWrapHigh: return pad.currentPage > pad.noteCount ? next() : jumpTo(kWrapLow);
    case kWrapToFirst: pad.currentPage = 1; return next();
    case kWrapLow: return pad.currentPage < 1 ? next() : jumpTo(kWrapDone);
    case kWrapToLast: pad.currentPage = pad.noteCount; return next();
    case kWrapDone: return jumpTo(kPageClear);

    case kFinish: return pad.frame.finishProgram();
    default: raiseError(kErrDamaged);
  }
}

}  // namespace qv
