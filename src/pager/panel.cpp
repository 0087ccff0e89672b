// The fixed lower part of every page: separator, size hint, key legend and the
// page counter.
#include "console/console.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"

namespace qv {
namespace {
// The horizontal line of code page 437.
constexpr int kSeparatorCode = 0xC4;

// Prints at the cursor, so the statement before each call must have placed it.
void printLine(Console& console, const char* text) {
  console.printText(std::string_view(text));
  console.endLine();
}
}  // namespace

// buildSeparator

Step separatorHead(Pad& pad) {
  // The append runs for counters 1 to 80, one code each; at 81 loopNext falls through to the
  // return. Number is named because the literals are ints and would clash with the counters in
  // deducing the type.
  return loopHead<Number>(pad.separatorCounter, pad.separatorLimit, 1, 80, kSeparatorReturn);
}
Step separatorAppend(Pad& pad) {
  // Adds to what is there: the line must be empty when the routine starts, which Pad::reset sees
  // to. A second call without it would give 160 codes.
  pad.separatorLine.appendCode(kSeparatorCode);
  return next();
}
Step separatorNext(Pad& pad) {
  return loopNext(pad.separatorCounter, pad.separatorLimit, kSeparatorAppend);
}
Step separatorReturn(Pad&) {
  return returnFromRoutine();
}

// drawPanel

Step panelSeparatorAt(Pad& pad) {
  // Positions are row, then column. Both pageCallPanel and deleteCallPanel enter the routine here.
  pad.console.moveCursor(17, 1);
  return next();
}
Step panelSeparator(Pad& pad) {
  pad.console.printText(pad.separatorLine.bytes());
  pad.console.endLine();
  return next();
}
Step panelHintAt(Pad& pad) {
  pad.console.moveCursor(19, 10);
  return next();
}
Step panelHint(Pad& pad) {
  printLine(pad.console, "Note: Maximum note size is 255 characters (approx. 3 lines)");
  return next();
}
Step panelBackAt(Pad& pad) {
  pad.console.moveCursor(21, 3);
  return next();
}
Step panelBack(Pad& pad) {
  printLine(pad.console, "[<-back]");
  return next();
}
Step panelEraseAt(Pad& pad) {
  pad.console.moveCursor(21, 30);
  return next();
}
Step panelErase(Pad& pad) {
  printLine(pad.console, "[DELETE=erase]");
  return next();
}
Step panelNextAt(Pad& pad) {
  // Eight characters from column 70 end at column 77, inside the 80 of the separator.
  pad.console.moveCursor(21, 70);
  return next();
}
Step panelNext(Pad& pad) {
  printLine(pad.console, "[next->]");
  return next();
}
Step panelCounterAt(Pad& pad) {
  pad.console.moveCursor(22, 64);
  return next();
}
Step panelCounter(Pad& pad) {
  Console& console = pad.console;
  console.printText(std::string_view("page "));
  // The wrap rule has run before a page is drawn, so the arrows' step past either end is not shown
  // here.
  console.printNumber(pad.currentPage);
  console.printText(std::string_view(" of "));
  console.printNumber(pad.noteCount);
  console.endLine();
  return next();
}
Step panelHome(Pad& pad) {
  // pagePrintNote prints wherever the cursor is, so the note starts at the top left because of
  // this move.
  pad.console.moveCursor(1, 1);
  return next();
}
Step panelReturn(Pad&) {
  // Goes on at kPagePrintNote or at kTestEsc, depending on the caller.
  return returnFromRoutine();
}

}  // namespace qv
