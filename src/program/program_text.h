// The pad's program text as the executor sees it: each statement number is
// dispatched to the room that holds it.
#pragma once

#include "frame/program.h"

namespace qv {

struct Pad;

// Each room runs its own statements.
Step runFlowStatement(Pad& pad, int statement);
Step runPanelStatement(Pad& pad, int statement);
Step runTypingStatement(Pad& pad, int statement);
Step runStoreStatement(Pad& pad, int statement);
Step runRecoveryStatement(Pad& pad, int statement);

class PadProgram : public Program {
 public:
  explicit PadProgram(Pad& pad) : pad_(pad) {}
  Step run(int statement) override;

 private:
  Pad& pad_;
};

}  // namespace qv
