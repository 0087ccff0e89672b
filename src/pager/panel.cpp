// The fixed lower part of every page: separator, size hint, key legend and the
// page counter.
#include "console/console.h"
#include "values/failure.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/program_text.h"

namespace qv {
namespace {
constexpr int kSeparatorCode = 0xC4;

void printLine(Console& console, const char* text) {
  console.printText(Text(text));
  console.endLine();
}
}  // namespace

Step runPanelStatement(Pad& pad, int statement) {
  Console& console = pad.console;
  switch (statement) {
    case kSeparatorHead:
      return loopHead<Number>(pad.separatorCounter, pad.separatorLimit, 1, 80, kSeparatorReturn);
    case kSeparatorAppend: pad.separatorLine.append(Text::ofCode(kSeparatorCode)); return next();
    case kSeparatorNext:
      return loopNext(pad.separatorCounter, pad.separatorLimit, kSeparatorAppend);
    case kSeparatorReturn: return returnFromRoutine();

    case kPanelSeparatorAt: console.moveCursor(17, 1); return next();
    case kPanelSeparator:
      console.printText(pad.separatorLine);
      console.endLine();
      return next();
    case kPanelHintAt: console.moveCursor(19, 10); return next();
    case kPanelHint:
      printLine(console, "Note: Maximum note size is 255 characters (approx. 3 lines)");
      return next();
    case kPanelBackAt: console.moveCursor(21, 3); return next();
    case kPanelBack: printLine(console, "[<-back]"); return next();
    case kPanelEraseAt: console.moveCursor(21, 30); return next();
    case kPanelErase: printLine(console, "[DELETE=erase]"); return next();
    case kPanelNextAt: console.moveCursor(21, 70); return next();
    case kPanelNext: printLine(console, "[next->]"); return next();
    case kPanelCounterAt: console.moveCursor(22, 64); return next();
    case kPanelCounter:
      console.printText(Text("page "));
      console.printNumber(pad.currentPage);
      console.printText(Text(" of "));
      console.printNumber(pad.noteCount);
      console.endLine();
      return next();
    case kPanelHome: console.moveCursor(1, 1); return next();
    case kPanelReturn: return returnFromRoutine();
    default: raiseError(kErrDamaged);
  }
}

}  // namespace qv
