// The pad's screen and keyboard on a real terminal. Output goes through
// ncurses, which sends only the cells that changed; input is read from the
// descriptor and decoded here, never through ncurses.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "console/backend.h"

namespace qv {

class TerminalBackend final : public Backend {
 public:
  // Takes the terminal over on standard input and output. When that is not
  // possible, returns null with a one-line reason in error (no trailing
  // newline) and leaves the terminal as it was. One backend per process.
  static std::unique_ptr<TerminalBackend> open(std::string& error);
  // The same on other descriptors of one terminal, such as a pseudo-terminal.
  static std::unique_ptr<TerminalBackend> open(int inFd, int outFd, std::string& error);

  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;
  ~TerminalBackend() override;

  void present(const ScreenImage& screen) override;
  void takeInput(std::deque<Input>& queue) override;
  void waitForInput() override;
  void restore() override;

  // Whether the locale is UTF-8, so every glyph goes out as itself; elsewhere a
  // glyph the locale's character set lacks goes out as an ASCII or line stand-in.
  bool showsUnicode() const noexcept;

 private:
  struct State;
  explicit TerminalBackend(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv
