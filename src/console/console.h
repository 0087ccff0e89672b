// The text screen: 80 by 25 cells in attribute 7 with one cursor, the key queue
// and the break request. Every write goes straight into the cells; a backend
// shows them once per frame, before the pad waits for a key.
#pragma once

#include <deque>
#include <functional>
#include <string_view>

#include "console/backend.h"
#include "console/key.h"
#include "console/screen_image.h"
#include "values/number.h"
#include "values/text.h"

namespace qv {

class Console {
 public:
  // endRun ends the run with a status and does not return; the console never
  // knows what runs it.
  using EndRun = std::function<void(int status)>;
  Console(Backend& backend, EndRun endRun) : backend_(backend), endRun_(std::move(endRun)) {}

  // Start of the run: the display starts blank, cursor hidden at (1, 1).
  void takeOver();

  void clearScreen();
  void moveCursor(int row, int column);  // error 5 outside the screen
  void setCursorVisible(int flag);
  void printText(const Text& text);
  void printNumber(Number value);  // error 6 for an infinite value or a NaN
  void endLine();
  Text pollKey();

  // The key loop's "poll again": shows the frame and blocks until a key or a
  // request arrives, instead of polling without pause.
  void waitForKey();

  // Line entry's wait: acts on a break request at once. A terminate request
  // ends the entry as Enter does, so what was typed is kept and saved.
  Key waitForEntryKey();

  // Line entry's pieces of output.
  void writePrompt(std::string_view text);  // as printText, never moved to the next row
  void writeCharacter(unsigned char code);
  void stepBack();  // one cell back, carrying out a pending wrap first

  // The fatal report: cell by cell with the wrapping rules, no break acted on.
  void writeReport(std::string_view text);
  // A line on row 25 that leaves the cursor where it was.
  void writeStatusLine(std::string_view text);

  // Discards the waiting keys and ends the run, as a break request does.
  void actOnBreakIfWaiting();

  // End of the run: the last frame is shown, then the display handed back.
  void handBack();

  const ScreenImage& image() const { return screen_; }
  bool wrapPending() const { return wrapPending_; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }

 private:
  void put(unsigned char code);
  void writeBytes(std::string_view bytes, bool fit);
  void scroll();
  void present();
  Cell& cell(int row, int column) { return screen_.cells[row - 1][column - 1]; }

  Backend& backend_;
  EndRun endRun_;
  ScreenImage screen_;
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = false;
  bool handedBack_ = false;
  std::deque<Key> queue_;
};

}  // namespace qv
