// What the console takes from a backend: a key, a break, a terminate request with the
// signal that carried it, or the start or end of a paste, whose keys come between.
#pragma once

#include "console/key.h"

namespace qv {

struct Input {
  enum Kind { kKey, kBreak, kTerminate, kPasteStart, kPasteEnd };
  Kind kind = kKey;
  Key key;               // for kKey
  int signalNumber = 0;  // for kTerminate
  friend bool operator==(const Input&, const Input&) = default;
};

inline constexpr Input keyInput(Key key) {
  return Input{Input::kKey, key, 0};
}
inline constexpr Input breakInput() {
  return Input{Input::kBreak, {}, 0};
}
inline constexpr Input terminateInput(int signalNumber) {
  return Input{Input::kTerminate, {}, signalNumber};
}
inline constexpr Input pasteInput(bool starts) {
  return Input{starts ? Input::kPasteStart : Input::kPasteEnd, {}, 0};
}

}  // namespace qv
