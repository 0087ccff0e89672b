// A console over the headless backend, with helpers to read its cells.
#pragma once

#include <string>

#include "console/console.h"
#include "console/headless_backend.h"
#include "frame/frame.h"

namespace qv::testing {

struct ConsoleRig {
  HeadlessBackend backend;
  Frame frame{FrameServices{}};
  Console console{backend, [this](int status) { frame.endProgram(status); }};

  ConsoleRig() { console.takeOver(); }

  // The characters of a row from a column on, as stored (codes as bytes).
  std::string row(int r, int from = 1, int count = 80) const {
    std::string out;
    for (int c = from; c < from + count && c <= 80; ++c) {
      out.push_back(static_cast<char>(console.image().cells[r - 1][c - 1].code));
    }
    return out;
  }
  std::string trimmedRow(int r) const {
    std::string s = row(r);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  void print(const std::string& s) { console.printText(Text(s)); }
};

}  // namespace qv::testing
