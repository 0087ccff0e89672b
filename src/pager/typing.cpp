// Note typing: a printable key starts a new note that replaces the page's one.
#include "console/console.h"
#include "console/line_entry.h"
#include "values/failure.h"
#include "program/listing.h"
#include "program/pad.h"
#include "program/program_text.h"
#include "files/quotes.h"

namespace qv {
Step runTypingStatement(Pad& pad, int statement) {
  switch (statement) {
    case kTypeEcho: pad.console.printText(pad.keyText); return next();
    case kTypeEntry:
      pad.entry.enterLine(Text(), false, true);
      pad.typedRest = pad.entry.takeField();
      return next();
    case kTypeStore:
      pad.notes.element(pad.currentPage) = withoutQuotes(pad.keyText.joined(pad.typedRest));
      return next();
    case kTypeDone: return jumpTo(kPageClear);
    default: raiseError(kErrDamaged);
  }
}

}  // namespace qv
