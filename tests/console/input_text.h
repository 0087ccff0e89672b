// Input events as text, so a test's expectation and its failure message read alike.
#pragma once

#include <deque>
#include <string>

#include "console/input.h"

namespace qv::testing {

inline std::string describe(const std::deque<Input>& inputs) {
  std::string text;
  for (const Input& input : inputs) {
    if (input.kind == Input::kBreak) {
      text.append("(break)");
    } else if (input.kind == Input::kPasteStart) {
      text.append("(paste");
    } else if (input.kind == Input::kPasteEnd) {
      text.append("paste)");
    } else if (input.kind == Input::kTerminate) {
      text.append("(terminate ").append(std::to_string(input.signalNumber)).append(1, ')');
    } else {
      text.append(1, '(').append(std::to_string(input.key.code)).append(1, ',');
      text.append(std::to_string(input.key.scan)).append(1, ')');
    }
  }
  return text;
}

}  // namespace qv::testing
