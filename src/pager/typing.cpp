// Note typing: a printable key starts a new note that replaces the page's one.
#include "console/console.h"
#include "console/line_entry.h"
#include "frame/failure.h"
#include "pager/listing.h"
#include "pager/pad.h"
#include "pager/program_text.h"
#include "store/quotes.h"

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
