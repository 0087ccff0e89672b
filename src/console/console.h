// The text screen: 80 by 25 cells in attribute 7 with one cursor, the key queue,
// and the break and terminate requests the backend has handed over. Every
// write goes straight into the cells; a backend shows them once per frame,
// before the pad waits for a key.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/backend.h"
#include "console/input.h"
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
  // Bytes that are no text value (a constant of the program text, a text of the pad's
  // own): printed the same way, and never counted against the live-text limit.
  void printText(std::string_view bytes);
  void printNumber(Number value);  // error 6 for an infinite value or a NaN
  void endLine();
  KeyText pollKey();  // the empty text when no key waits

  // The key loop's "poll again": shows the frame and blocks until a key or a
  // request arrives, instead of polling without pause. A break that comes while
  // another one waits for its key ends the run at once.
  void waitForKey();

  // Line entry's wait: acts on a break request at once. A terminate request
  // that saves ends the entry as Enter does, so what was typed is kept.
  Key waitForEntryKey();

  // Until this is set, a terminate request ends the run at the next check
  // point with status 128 + its signal, touching nothing. After, it saves:
  // it is Esc to pollKey and Enter to line entry. Setting it is itself a
  // check point, so a terminate that came before still touches nothing.
  void setTerminateSaves(bool saves);
  // Whether a terminate request has come; it stays until the run ends.
  bool terminateWaiting();

  // Line entry's pieces of output.
  void writePrompt(std::string_view text);  // as printText, never moved to the next row
  void writeCharacter(unsigned char code);
  void stepBack();  // one cell back, carrying out a pending wrap first

  // The text of each paste whose keys were handed out since the last take, in the order
  // they came: the characters with a code, as the keys gave them.
  std::vector<std::string> takePastes();

  // The fatal report: cell by cell with the wrapping rules, no break acted on.
  void writeReport(std::string_view text);

  // Row 25's reports, which leave the cursor where it was. A pinned one (a failed save)
  // stays through every clear and key until it is let go; the others wait behind it in
  // the order they came, and each shows from the page drawn next until the next key.
  void pinReport(std::string_view line);
  void unpinReport();
  void addReport(std::string_view line);
  // Ahead of those waiting, for a line about what the screen shows this moment.
  void addReportFirst(std::string_view line);
  // Row 25 shown at once, until the next report is laid: for a wait that blocks the pad.
  void showWaiting(std::string_view line);
  // What every line goes through before row 25 shows it (the names of files as found
  // from where the user started the pad).
  void setRowRewrite(std::function<std::string(std::string_view)> rewrite) {
    rowRewrite_ = std::move(rewrite);
  }
  // The last step of drawing a page: row 25 shows the report that is due, if any.
  void showReport();

  // For a screen shown over the page until the next key: its cells, cursor and
  // pending wrap kept, and put back exactly, but for row 25, which shows the report
  // due by then.
  void keepScreen();
  void putBackScreen();
  // Row `row` (1 to 25) holds `text` and blanks after it, cut at the last column; the
  // cursor stays where it is.
  void writeRow(int row, std::string_view text);

  // The check point of printText and of the pad's first statement: a terminate
  // request that does not save ends the run with 128 + its signal; a break
  // request discards the waiting keys and ends it with 0.
  void actOnWaitingRequests();

  // End of the run: the last frame is shown, then the display handed back.
  void handBack();

  const ScreenImage& image() const { return screen_; }
  bool wrapPending() const { return wrapPending_; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }

 private:
  void takeInput();
  Key handOut();  // the first waiting key, which the report shown has been read by
  void writeStatusLine(std::string_view text);
  void layReport();
  void endIfTerminateDoesNotSave();
  void actOnBreakIfWaiting();
  [[noreturn]] void endRunWith(int status);
  void put(unsigned char code);
  void writeBytes(std::string_view bytes, bool fit);
  void scroll();
  void present();
  Cell& cell(int row, int column) { return screen_.cells[row - 1][column - 1]; }

  std::function<std::string(std::string_view)> rowRewrite_;
  Backend& backend_;
  EndRun endRun_;
  ScreenImage screen_;
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = false;
  bool handedBack_ = false;
  struct Queued {
    Key key;
    unsigned paste = 0;  // the paste it came in, 0 for a key typed
  };
  std::deque<Queued> queue_;
  bool pasting_ = false;
  unsigned pasteSerial_ = 0;
  struct Paste {
    unsigned serial = 0;
    std::string text;
  };
  std::vector<Paste> pastes_;
  std::deque<Input> arrived_;  // kept between takes only to reuse its room
  bool breakWaiting_ = false;
  bool breakRepeated_ = false;  // another came while one was waiting
  int terminateSignal_ = 0;     // 0: none has come
  bool terminateSaves_ = false;
  struct KeptScreen {
    ScreenImage image;
    int row = 1;
    int column = 1;
    bool wrapPending = false;
    bool cursorVisible = false;
  };
  KeptScreen kept_;
  std::string pinned_;               // empty: nothing pinned
  std::deque<std::string> reports_;  // waiting; the first is on row 25 while reportShown_
  bool reportShown_ = false;
};

}  // namespace qv
