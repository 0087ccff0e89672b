// The pad's program text as the executor sees it: each statement number is
// sent to the body of its statement.
#pragma once

#include "frame/program.h"

namespace qv {

struct Pad;

class PadProgram : public Program {
 public:
  explicit PadProgram(Pad& pad) : pad_(pad) {}
  Step run(int statement) override;

 private:
  Pad& pad_;
};

}  // namespace qv
