// A backend with no terminal: the screen is kept in memory and the keys come
// from a script. Tests and fuzzers drive the pad through it.
#pragma once

#include <deque>
#include <string_view>

#include "console/backend.h"

namespace qv {

// Thrown when the pad waits for input and the script has nothing left.
struct ScriptExhausted {};

class HeadlessBackend : public Backend {
 public:
  struct Event {
    enum Kind { kKey, kBreak, kTerminate } kind = kKey;
    Key key;
  };

  void addKey(Key key) { script_.push_back(Event{Event::kKey, key}); }
  void addCharacters(std::string_view bytes);
  void addBreak() { script_.push_back(Event{Event::kBreak, {}}); }
  void addTerminate() { script_.push_back(Event{Event::kTerminate, {}}); }

  void present(const ScreenImage& screen) override;
  void takeKeys(std::deque<Key>& queue) override;
  void waitForInput() override;
  void restore() override { ++restores_; }

  const ScreenImage& shown() const { return shown_; }
  int frames() const { return frames_; }
  int restores() const { return restores_; }
  bool scriptDone() const { return script_.empty(); }

 private:
  std::deque<Event> script_;
  ScreenImage shown_;
  int frames_ = 0;
  int restores_ = 0;
};

}  // namespace qv
