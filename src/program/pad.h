// The pad's state, global for the run, and the services its statements use.
#pragma once

#include "values/number.h"
#include "values/text.h"
#include "values/text_array.h"

namespace qv {

class Frame;
class Console;
class LineEntry;
class Channels;

struct Pad {
  Pad(Frame& f, Console& c, LineEntry& e, Channels& ch)
      : frame(f), console(c), entry(e), files(ch) {}

  Frame& frame;
  Console& console;
  LineEntry& entry;
  Channels& files;

  Number noteCount = 0;
  Number currentPage = 0;
  Number noteIndex = 0;
  Number countRead = 0;
  Number notesRead = 0;
  Number savingNotes = 0;  // 1 while the save runs, 2 once it has failed
  TextArray notes;
  Text separatorLine;
  Text keyText;
  Text typedRest;

  // Every loop keeps its own counter and the limit it took when it started.
  Number readLimit = 0;
  Number saveLimit = 0;
  Number separatorCounter = 0;
  Number separatorLimit = 0;
  Number recoveryCounter = 0;
  Number recoveryLimit = 0;
  Number scratchNumber = 0;
  Text scratchText;

  // Every numeric variable 0, every text empty, every table undimensioned.
  void reset();
};

}  // namespace qv
