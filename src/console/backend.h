// The seam between the console and whatever shows it: a real terminal, or the
// headless screen-and-keys backend the tests drive.
#pragma once

#include <deque>

#include "console/input.h"
#include "console/screen_image.h"

namespace qv {

class Backend {
 public:
  virtual ~Backend() = default;

  // Shows one frame. Called once before every wait; sends only what changed.
  virtual void present(const ScreenImage& screen) = 0;

  // Appends what has arrived by now (keys, breaks, terminate requests) to the
  // queue, in the order it came; never blocks.
  virtual void takeInput(std::deque<Input>& queue) = 0;

  // Blocks until input may have arrived or a signal (break, terminate,
  // resize) came. Spurious returns are allowed.
  virtual void waitForInput() = 0;

  // Hands the display back as it was found. Safe to call more than once.
  virtual void restore() = 0;
};

}  // namespace qv
