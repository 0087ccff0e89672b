// A backend with no terminal: the screen is kept in memory and the input comes
// from a script. Tests and fuzzers drive the pad through it.
#pragma once

#include <csignal>
#include <deque>
#include <string_view>

#include "console/backend.h"

namespace qv {

// Thrown when the pad waits for input and the script has nothing left.
struct ScriptExhausted {};

class HeadlessBackend : public Backend {
 public:
  // Keys count as typed ahead; a break or a terminate in the script comes
  // while the pad waits, as a user's would.
  void addKey(Key key) { script_.push_back(keyInput(key)); }
  void addCharacters(std::string_view bytes);
  // A paste of `bytes`, typed ahead as keys are, between its start and its end.
  void addPaste(std::string_view bytes);
  void addBreak() { script_.push_back(breakInput()); }
  void addTerminate(int signalNumber = SIGTERM) { script_.push_back(terminateInput(signalNumber)); }
  // Input that has already come: the next take hands it over, ahead of the script.
  void arrive(const Input& input) { arrived_.push_back(input); }

  void present(const ScreenImage& screen) override;
  void takeInput(std::deque<Input>& queue) override;
  void waitForInput() override;
  void restore() override { ++restores_; }

  const ScreenImage& shown() const { return shown_; }
  int frames() const { return frames_; }
  int restores() const { return restores_; }
  bool scriptDone() const { return script_.empty() && arrived_.empty(); }

 private:
  std::deque<Input> arrived_;
  std::deque<Input> script_;
  ScreenImage shown_;
  int frames_ = 0;
  int restores_ = 0;
};

}  // namespace qv
