/*
 * Output goes through put into the cells of screen_, and present adds the cursor to that image and
 * hands it to the backend before each blocking wait. Input comes the other way: takeInput sorts
 * arrivals into the key queue and the break and terminate flags, and handOut gives keys out,
 * noting pasted text and moving row 25 on. The flags act only at check points, which end the run
 * through endRunWith. Row 25 is rebuilt from pinned_ and reports_, apart from the scrolling rows.
 * takeOver belongs at the start and handBack at the end.
 */
#include "console/console.h"

#include <cmath>
#include <cstdlib>

#include "console/number_format.h"
#include "values/failure.h"

namespace qv {
namespace {
constexpr int kScrollBottom = 24;
// Reports that wait behind a pinned one; more would only repeat what row 25 says.
constexpr std::size_t kMostReportsWaiting = 8;
}  // namespace

// Resets the display side only: queued keys and a waiting break or terminate survive.
void Console::takeOver() {
  // A terminal cannot be read back, so the run starts from a blank screen.
  screen_ = ScreenImage{};
  row_ = 1;
  column_ = 1;
  wrapPending_ = false;
  cursorVisible_ = false;
  handedBack_ = false;
  pinned_.clear();
  reports_.clear();
  reportShown_ = false;
}

void Console::clearScreen() {
  for (auto& line : screen_.cells) line.fill(Cell{});
  row_ = 1;
  column_ = 1;
  wrapPending_ = false;
  // The clear wiped row 25 too, so the report due there is laid again.
  layReport();
}

void Console::moveCursor(int row, int column) {
  // Checked before anything changes, so a refused position leaves the cursor and an owed scroll
  // alone. Row 25 is accepted.
  if (row < 1 || row > kRows || column < 1 || column > kColumns) raiseError(kErrIllegalCall);
  row_ = row;
  column_ = column;
  wrapPending_ = false;
}

void Console::setCursorVisible(int flag) {
  cursorVisible_ = flag != 0;
}

void Console::scroll() {
  for (int r = 1; r < kScrollBottom; ++r) screen_.cells[r - 1] = screen_.cells[r];
  screen_.cells[kScrollBottom - 1].fill(Cell{});
  row_ = kScrollBottom;
  column_ = 1;
  wrapPending_ = false;
}

// From (5, 80) a character leaves the cursor at (6, 1). From (24, 80) it stays put with the wrap
// pending, and the next character scrolls first and lands at (24, 1).
void Console::put(unsigned char code) {
  if (wrapPending_) scroll();
  cell(row_, column_) = Cell{code, kNormalAttribute};
  if (++column_ <= kColumns) return;
  if (row_ < kScrollBottom) {
    ++row_;
    column_ = 1;
  } else {
    // The scroll is owed until another character follows.
    row_ = kScrollBottom;
    column_ = kColumns;
    wrapPending_ = true;
  }
}

void Console::writeBytes(std::string_view bytes, bool fit) {
  if (bytes.empty()) return;
  const std::size_t length = bytes.size();
  // With a wrap pending, put does the scroll itself. Counting from 0 keeps endLine out of it,
  // which would scroll twice.
  const std::size_t column = wrapPending_ ? 0 : static_cast<std::size_t>(column_);
  // At column 75 six bytes end at column 80 and stay; seven would reach 81 and start on the next
  // row. Text longer than a row starts at the cursor and wraps.
  if (fit && length <= kColumns && column + length - 1 > kColumns) endLine();
  for (const char c : bytes) put(static_cast<unsigned char>(c));
}

void Console::printText(const Text& text) {
  printText(text.bytes());
}

void Console::printText(std::string_view bytes) {
  actOnWaitingRequests();
  writeBytes(bytes, true);
}

void Console::printNumber(Number value) {
  actOnWaitingRequests();
  if (!std::isfinite(value)) raiseError(kErrOverflow);
  writeBytes(formatConsoleNumber(value), true);
}

void Console::endLine() {
  // scroll leaves the cursor on row 24, so after a pending wrap a second scroll follows: text that
  // filled row 24 ends on row 22, with row 23 blank.
  if (wrapPending_) scroll();
  if (row_ >= kScrollBottom) {
    scroll();
  } else {
    ++row_;
    column_ = 1;
  }
}

KeyText Console::pollKey() {
  takeInput();
  // Tested before the queue, so a terminate overtakes waiting keys, and every later poll gives Esc
  // again.
  if (terminateSignal_ != 0) {
    endIfTerminateDoesNotSave();
    // Once the notes are in memory a terminate request saves them as Esc does.
    return KeyText::ofCode(kEsc);
  }
  // A character without a code is no key of the page's.
  while (!queue_.empty() && queue_.front().key == kUncodedKey) queue_.pop_front();
  if (queue_.empty()) return KeyText();
  // Reached only with a key waiting; with an empty queue the break stays pending.
  actOnBreakIfWaiting();
  const Key key = handOut();
  if (key.code != 0) return KeyText::ofCode(key.code);
  // A key without a character code becomes two codes, 0 and its scan code, so it differs from a
  // one-code character.
  KeyText text = KeyText::ofCode(0);
  text.appendCode(key.scan);
  return text;
}

void Console::waitForKey() {
  for (;;) {
    takeInput();
    endIfTerminateDoesNotSave();
    // A break acts at the next key; a second one is a user who means it now.
    if (breakRepeated_) actOnBreakIfWaiting();
    // The key stays queued for pollKey to fetch. A terminate also ends the wait, since pollKey
    // answers it without a key.
    if (!queue_.empty() || terminateSignal_ != 0) return;
    present();
    backend_.waitForInput();
  }
}

Key Console::waitForEntryKey() {
  for (;;) {
    actOnBreakIfWaiting();
    takeInput();
    actOnBreakIfWaiting();
    // Unlike in pollKey, keys already queued go out before a terminate is looked at, so the typed
    // text is complete when Enter follows.
    if (!queue_.empty()) return handOut();
    if (terminateSignal_ != 0) {
      endIfTerminateDoesNotSave();
      return characterKey(kEnter);
    }
    present();
    backend_.waitForInput();
  }
}

void Console::setTerminateSaves(bool saves) {
  takeInput();
  endIfTerminateDoesNotSave();
  terminateSaves_ = saves;
}

bool Console::terminateWaiting() {
  takeInput();
  return terminateSignal_ != 0;
}

void Console::writePrompt(std::string_view text) {
  writeBytes(text, false);
}

void Console::writeCharacter(unsigned char code) {
  put(code);
}

void Console::stepBack() {
  // After the scroll the cursor is at (24, 1), so the step ends at (23, 80), where the last
  // character now stands. At (1, 1) nothing moves.
  if (wrapPending_) scroll();
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    --row_;
    column_ = kColumns;
  }
}

void Console::writeReport(std::string_view text) {
  endLine();
  writeBytes(text, false);
}

void Console::keepScreen() {
  // There is one slot: a second keep overwrites the first.
  kept_ = {screen_, row_, column_, wrapPending_, cursorVisible_};
}

void Console::putBackScreen() {
  screen_ = kept_.image;
  row_ = kept_.row;
  column_ = kept_.column;
  wrapPending_ = kept_.wrapPending;
  cursorVisible_ = kept_.cursorVisible;
  // Row 25 is the reports' own, which the key just read may have moved on.
  layReport();
}

void Console::writeRow(int row, std::string_view text) {
  auto& line = screen_.cells[row - 1];
  line.fill(Cell{});
  for (std::size_t i = 0; i < text.size() && i < line.size(); ++i) {
    line[i] = Cell{static_cast<std::uint8_t>(text[i]), kNormalAttribute};
  }
}

void Console::writeStatusLine(std::string_view given) {
  // Under -C every name of the pad's files gets the directory in front.
  if (rowRewrite_ && !given.empty()) {
    writeRow(kRows, rowRewrite_(given));
    return;
  }
  writeRow(kRows, given);
}

void Console::layReport() {
  if (!pinned_.empty()) {
    writeStatusLine(pinned_);
  } else {
    // front() relies on reportShown_ being true only while reports_ is not empty.
    writeStatusLine(reportShown_ ? std::string_view(reports_.front()) : std::string_view());
  }
}

void Console::pinReport(std::string_view line) {
  pinned_ = line;
  // One shown but not yet read by a key waits again behind the pinned one.
  reportShown_ = false;
  layReport();
}

void Console::unpinReport() {
  // pinReport cleared reportShown_, so row 25 goes blank until showReport brings up a waiting
  // report.
  pinned_.clear();
  layReport();
}

void Console::addReport(std::string_view line) {
  if (reports_.size() >= kMostReportsWaiting) return;
  // Only a repeat of the last one is dropped; A, B, A keeps all three.
  if (!reports_.empty() && reports_.back() == line) return;
  reports_.emplace_back(line);
}

void Console::addReportFirst(std::string_view line) {
  // When full, the newest at the back gives way, where addReport would drop the incoming line.
  if (reports_.size() >= kMostReportsWaiting) reports_.pop_back();
  reports_.emplace_front(line);
}

void Console::showWaiting(std::string_view line) {
  writeStatusLine(line);
  present();
}

void Console::showReport() {
  if (pinned_.empty() && !reports_.empty()) reportShown_ = true;
  layReport();
}

Key Console::handOut() {
  // The queue must not be empty here; callers check first.
  const auto [key, paste] = queue_.front();
  queue_.pop_front();
  if (paste != 0 && key.code != 0) {
    // Keys with the same serial join one text. If takePastes ran midway, the rest starts a new
    // entry.
    if (pastes_.empty() || pastes_.back().serial != paste) pastes_.push_back({paste, {}});
    pastes_.back().text.push_back(static_cast<char>(key.code));
  }
  if (reportShown_ && pinned_.empty()) {
    reports_.pop_front();
    reportShown_ = !reports_.empty();
    layReport();
  }
  return key;
}

void Console::takeInput() {
  backend_.takeInput(arrived_);
  for (const Input& input : arrived_) {
    switch (input.kind) {
      case Input::kKey: queue_.push_back({input.key, pasting_ ? pasteSerial_ : 0}); break;
      case Input::kPasteStart:
        pasting_ = true;
        // Raised at each start, so back-to-back pastes stay apart and 0 is left for typed keys.
        ++pasteSerial_;
        break;
      case Input::kPasteEnd: pasting_ = false; break;
      case Input::kBreak:
        if (breakWaiting_) breakRepeated_ = true;
        breakWaiting_ = true;
        break;
      case Input::kTerminate:
        // The first one decides; the run is already ending or saving for it.
        if (terminateSignal_ == 0) terminateSignal_ = input.signalNumber;
        break;
    }
  }
  arrived_.clear();
}

std::vector<std::string> Console::takePastes() {
  std::vector<std::string> texts;
  for (Paste& paste : pastes_) texts.push_back(std::move(paste.text));
  pastes_.clear();
  return texts;
}

void Console::endIfTerminateDoesNotSave() {
  // Signal 15 gives status 143.
  if (terminateSignal_ != 0 && !terminateSaves_) endRunWith(128 + terminateSignal_);
}

void Console::actOnBreakIfWaiting() {
  if (!breakWaiting_) return;
  breakWaiting_ = false;
  breakRepeated_ = false;
  // Fetches keys still at the backend, so that they are discarded with the queued ones.
  takeInput();
  queue_.clear();
  endRunWith(0);
}

void Console::actOnWaitingRequests() {
  takeInput();
  // Terminate goes first: if both wait, the status is 128 plus the signal, not 0.
  endIfTerminateDoesNotSave();
  actOnBreakIfWaiting();
}

void Console::endRunWith(int status) {
  endRun_(status);
  // endRun never returns; should it, the run still must not go on.
  std::abort();
}

void Console::present() {
  // The image's cursor fields are set only here; between frames row_ and column_ are the current
  // ones.
  screen_.cursorVisible = cursorVisible_;
  screen_.cursorRow = row_;
  screen_.cursorColumn = column_;
  backend_.present(screen_);
}

void Console::handBack() {
  if (handedBack_) return;
  // Set before the work, so a repeated call does nothing.
  handedBack_ = true;
  present();
  backend_.restore();
}

}  // namespace qv
