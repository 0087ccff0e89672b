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

// Where the save stands; the repair routine marks it failed, the save's own
// checks then give up and go back to the keys.
enum class SaveState { kNotSaving, kSaving, kFailed };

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
  bool notesRead = false;
  SaveState saveState = SaveState::kNotSaving;
  TextArray notes;
  Text separatorLine;
  Text keyText;
  Text typedRest;

  // Every loop keeps its own counter and the limit it took when it started.
  Number readLimit = 0;
  Number saveLimit = 0;
  Number separatorCounter = 0;
  Number separatorLimit = 0;
  Number appendCounter = 0;
  Number appendLimit = 0;
  Number defaultLimit = 0;
  Number skipCounter = 0;
  Number skipLimit = 0;
  Number skipTarget = 0;  // how many notes reopenDataFile reads past
  Number scratchNumber = 0;
  Text scratchText;

  // Every numeric variable 0, every text empty, every table undimensioned.
  void reset();
};

}  // namespace qv
