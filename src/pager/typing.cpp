// Note typing: a printable key starts a new note that replaces the page's one.
#include <string>

#include "console/console.h"
#include "console/line_entry.h"
#include "files/quotes.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/statements.h"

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
// A limit met in the entry or the store ends the typing (the trap routine set the flag):
// the page is drawn again with the report.
Step endTypingIfFailed(Pad& pad) {
  if (!pad.typeFailed) return next();
  pad.typeFailed = false;
  return jumpTo(kPageClear);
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
Step typeDone(Pad&) {
  return jumpTo(kPageClear);
}

}  // namespace qv
