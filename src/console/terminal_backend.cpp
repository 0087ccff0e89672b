// Wide characters, and functions instead of the macros that would clash with
// ordinary names.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1

#include "console/terminal_backend.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "console/escape_wait.h"
#include "console/glyphs.h"
#include "console/key_decoder.h"
#include "console/locale_glyphs.h"
#include "console/screen_fit.h"
#include "console/signals.h"

namespace qv {
namespace {

constexpr const char* kPasteOn = "\x1b[?2004h";
constexpr const char* kPasteOff = "\x1b[?2004l";

using Clock = std::chrono::steady_clock;

// ncurses keeps one current screen and the signal handlers are per process.
bool backendOpen = false;

// Terminfo strings may hold delays such as "$<5>"; written raw they would
// show, so they are dropped.
std::string withoutDelays(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
      const std::size_t end = text.find('>', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(std::intptr_t{-1})) return {};
  return withoutDelays(value);
}

// ncurses wants streams; on copies of the descriptors, closing them at the
// end leaves the caller's descriptors open.
// Bytes of our own, beside what ncurses writes: the whole of them, or as much as the
// terminal takes.
void sendBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

FILE* streamOn(int fd, const char* mode) {
  const int copy = dup(fd);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) close(copy);
  return stream;
}

attr_t attributesOf(std::uint8_t attribute) {
  attr_t result = A_NORMAL;
  if ((attribute & 0x70) != 0 && (attribute & 0x07) == 0) result |= A_REVERSE;
  if ((attribute & 0x08) != 0) result |= A_BOLD;
  return result;
}

}  // namespace

struct TerminalBackend::State {
  int inFd = -1;
  int outFd = -1;
  bool active = false;
  bool utf8 = false;
  bool hungUp = false;
  bool resized = false;
  // Breaks and terminate requests taken from the signals or the line, not yet
  // handed over.
  std::deque<Input> arrived;
  KeyDecoder decoder{false};
  Clock::time_point escapeDeadline{};
  Clock::duration escapeWait = kEscapeWaitLocal;  // how long a lone ESC may wait for more
  Clock::duration characterWait = qv::characterWait(kEscapeWaitLocal);  // part of a character

  // Every setup step leaves its undoing here; restore runs them in reverse.
  std::vector<std::function<void()>> undo;

  FILE* outFile = nullptr;
  FILE* inFile = nullptr;
  SCREEN* screen = nullptr;
  // Each code's glyph as it goes out: a character, and the alternate character
  // set's attribute where a line-drawing stand-in takes its place.
  std::array<wchar_t, 256> glyphCharacters{};
  std::array<attr_t, 256> glyphAttributes{};
  int cursorShown = -1;  // as last set; -1 before the first frame
  int cursorFound = -1;  // as ncurses found it
  ScreenImage last;
  bool drawn = false;
  bool noticeShown = false;
  std::string leaveScreen;  // empty until the screen is entered

  void setUp(const char* terminalType, std::string& error);
  void fitToTerminal();
  void draw(const ScreenImage& screen);
  void drawRow(int terminalRow, const std::array<Cell, kColumns>& cells);
  void drawNotice(int terminalRows, int terminalColumns);
  void showCursor(bool shown);
  void repaint();
  void collectSignals();
  void handOver(std::deque<Input>& queue);
  void hangUp();
};

void TerminalBackend::State::setUp(const char* terminalType, std::string& error) {
  backendOpen = true;
  undo.push_back([] { backendOpen = false; });

  // Only the character type: numbers keep their C formats everywhere else.
  const std::string previousLocale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "");
  undo.push_back([previousLocale] { std::setlocale(LC_CTYPE, previousLocale.c_str()); });
  utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  decoder = KeyDecoder(utf8);
  const auto fromEnvironment = escapeWaitFromEnvironment();
  escapeWait = fromEnvironment;
  characterWait = qv::characterWait(fromEnvironment);

  termios found{};
  if (tcgetattr(inFd, &found) != 0) {
    error = "cannot read the terminal's modes";
    return;
  }

  // Ours before ncurses starts, so it leaves these signals alone.
  installSignalHandlers();
  undo.push_back([] { removeSignalHandlers(); });

  outFile = streamOn(outFd, "w");
  if (outFile == nullptr) {
    error = "cannot open the terminal for output";
    return;
  }
  undo.push_back([this] { std::fclose(outFile); });
  inFile = streamOn(inFd, "r");
  if (inFile == nullptr) {
    error = "cannot open the terminal for input";
    return;
  }
  undo.push_back([this] { std::fclose(inFile); });
  // Left after ncurses has put its last bytes on it.
  undo.push_back([this] { sendBytes(outFd, leaveScreen); });
  screen = newterm(terminalType, outFile, inFile);
  if (screen == nullptr) {
    error = std::string("cannot start terminal type '") + terminalType + "'";
    return;
  }
  undo.push_back([this] {
    endwin();  // leaves the alternate screen and puts the found modes back
    delscreen(screen);
    screen = nullptr;
  });

  // ncurses enters the alternate screen at its first update, as newterm set it up; the
  // suspend below would leave it and enter it again, so from here on ncurses's strings
  // for both are empty and the leaving is ours. Its table goes with the screen.
  leaveScreen = capability("rmcup");
  for (const char* name : {"smcup", "rmcup"}) {
    char* value = tigetstr(name);
    if (value != nullptr && value != reinterpret_cast<char*>(std::intptr_t{-1})) *value = '\0';
  }
  // ncurses sends the keypad's modes only at its start and its end: ours go after the
  // suspend, whose end would undo them.
  // With them, bracketed paste: a paste arrives marked, so it is text, not keys.
  const std::string keypadOn = capability("smkx") + kPasteOn;
  const std::string keypadOff = std::string(kPasteOff) + capability("rmkx");

  // A fatal signal cannot call ncurses: it writes these bytes instead.
  armTerminalRescue(inFd, found, outFd,
                    capability("sgr0") + capability("cnorm") + keypadOff + leaveScreen);
  undo.push_back([] { disarmTerminalRescue(); });

  undo.push_back([this] {
    if (cursorFound >= 0 && cursorShown != cursorFound) curs_set(cursorFound);
  });

  // Keys reach the pad as typed: no echo, no signals, no flow control and no
  // CR to NL, every byte whole.
  raw();
  noecho();
  nonl();
  termios modes{};
  tcgetattr(inFd, &modes);
  modes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // Where the terminal is ours to signal, Ctrl+\ is its interrupt character: the
  // break then arrives as SIGINT and cuts short a file call the pad is blocked in,
  // which a byte waiting to be read could not. Nothing else signals, and the
  // waiting keys stay until the console discards them.
  if (tcgetpgrp(inFd) == getpgrp()) {
    modes.c_lflag |= ISIG | NOFLSH;
    for (const int special : {VQUIT, VSUSP}) modes.c_cc[special] = _POSIX_VDISABLE;
    modes.c_cc[VINTR] = kBreakByte;
  }
  tcsetattr(inFd, TCSADRAIN, &modes);
  def_prog_mode();
  undo.push_back([this, found] { tcsetattr(inFd, TCSADRAIN, &found); });

  // Keys typed during an update must not hold the rest of the frame back.
  typeahead(-1);

  // Shown in the locale's own character set where it has the glyph; elsewhere
  // an ASCII look-alike, or a line from the alternate set where UTF-8 is not used.
  const auto shown = localeGlyphs();
  for (int code = 0; code < 256; ++code) {
    const Glyph& glyph = glyphOf(static_cast<std::uint8_t>(code));
    chtype standIn = static_cast<chtype>(glyph.standIn);
    if (shown[code]) {
      glyphCharacters[code] = *shown[code];
      continue;
    }
    if (!utf8 && glyph.lineKey != 0) standIn = NCURSES_ACS(glyph.lineKey);
    glyphCharacters[code] = static_cast<wchar_t>(standIn & A_CHARTEXT);
    glyphAttributes[code] = standIn & A_ATTRIBUTES;
  }
  fitToTerminal();
  // Until its screen has been suspended once, ncurses writes after every cursor
  // move; a suspend and resume at the start lets each frame go out in one write.
  // Both happen on the alternate screen, entered once at the first.
  doupdate();
  endwin();
  doupdate();
  // Keypad Enter then sends ESC O M rather than a line feed, and the cursor keys
  // their ESC O forms; both are in the key table.
  sendBytes(outFd, keypadOn);
  undo.push_back([this, keypadOff] { sendBytes(outFd, keypadOff); });
  active = true;
  undo.push_back([this] { active = false; });
}

// ncurses's idea of the size may come from the environment; the terminal's
// own report is the one that follows a resize.
void TerminalBackend::State::fitToTerminal() {
  winsize size{};
  if (ioctl(outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  clearok(curscr, TRUE);
}

void TerminalBackend::State::drawRow(int terminalRow, const std::array<Cell, kColumns>& cells) {
  std::array<cchar_t, kColumns> line{};
  for (int column = 0; column < kColumns; ++column) {
    const Cell& cell = cells[column];
    const wchar_t text[2] = {glyphCharacters[cell.code], L'\0'};
    setcchar(&line[column], text, attributesOf(cell.attribute) | glyphAttributes[cell.code], 0,
             nullptr);
  }
  mvwadd_wchnstr(stdscr, terminalRow, 0, line.data(), kColumns);
}

void TerminalBackend::State::drawNotice(int terminalRows, int terminalColumns) {
  werase(stdscr);
  const auto notice = sizeNotice(terminalRows, terminalColumns, utf8);
  const int count = static_cast<int>(notice.size());
  const int top = std::max(0, (terminalRows - count) / 2);
  for (int i = 0; i < count && top + i < terminalRows; ++i) {
    const std::wstring& line = notice[i];
    const int width = static_cast<int>(line.size());
    const int left = std::max(0, (terminalColumns - width) / 2);
    if (utf8) {
      mvwaddnwstr(stdscr, top + i, left, line.c_str(), std::min(width, terminalColumns));
    } else {
      const std::string narrow(line.begin(), line.end());  // "x" in place of the sign: ASCII only
      mvwaddnstr(stdscr, top + i, left, narrow.c_str(), std::min(width, terminalColumns));
    }
  }
}

void TerminalBackend::State::draw(const ScreenImage& image) {
  const int terminalRows = getmaxy(stdscr);
  const int terminalColumns = getmaxx(stdscr);
  const ShownScreen fit = fitScreen(image, terminalRows, terminalColumns);
  bool shown = false;
  if (fit.rowCount == 0) {
    drawNotice(terminalRows, terminalColumns);
    noticeShown = true;
  } else {
    // The notice may stand outside the page's cells.
    if (noticeShown) werase(stdscr);
    noticeShown = false;
    for (int row = 0; row < fit.rowCount; ++row) {
      drawRow(row, image.cells[fit.screenRows[row] - 1]);
    }
    shown = image.cursorVisible && fit.cursorRow != 0 && image.cursorColumn >= 1 &&
            image.cursorColumn <= kColumns;
    if (shown) wmove(stdscr, fit.cursorRow - 1, image.cursorColumn - 1);
  }
  leaveok(stdscr, shown ? FALSE : TRUE);
  // Hidden before the update and shown after it, so it never jumps in view.
  if (!shown) showCursor(false);
  wnoutrefresh(stdscr);
  doupdate();
  if (shown) showCursor(true);
  last = image;
  drawn = true;
}

void TerminalBackend::State::showCursor(bool shown) {
  const int wanted = shown ? 1 : 0;
  if (cursorShown == wanted) return;
  const int before = curs_set(wanted);
  if (cursorFound < 0 && before != ERR) cursorFound = before;
  cursorShown = wanted;
}

void TerminalBackend::State::repaint() {
  fitToTerminal();
  if (drawn) {
    draw(last);
  } else {
    doupdate();
  }
}

void TerminalBackend::State::collectSignals() {
  const Signals taken = takeSignals();
  if (taken.breakRequested) arrived.push_back(breakInput());
  if (taken.terminateSignal != 0) arrived.push_back(terminateInput(taken.terminateSignal));
  if (taken.resized) resized = true;
}

void TerminalBackend::State::handOver(std::deque<Input>& queue) {
  queue.insert(queue.end(), arrived.begin(), arrived.end());
  arrived.clear();
}

void TerminalBackend::State::hangUp() {
  hungUp = true;
  // The pad saves and ends as on SIGHUP, rather than wait on a dead line.
  arrived.push_back(terminateInput(SIGHUP));
}

TerminalBackend::TerminalBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}

TerminalBackend::~TerminalBackend() {
  restore();
}

std::unique_ptr<TerminalBackend> TerminalBackend::open(std::string& error) {
  return open(STDIN_FILENO, STDOUT_FILENO, error);
}

std::unique_ptr<TerminalBackend> TerminalBackend::open(int inFd, int outFd, std::string& error) {
  if (isatty(inFd) == 0) {
    error = "standard input is not a terminal";
    return nullptr;
  }
  if (isatty(outFd) == 0) {
    error = "standard output is not a terminal";
    return nullptr;
  }
  if (backendOpen) {
    error = "the terminal is already taken over";
    return nullptr;
  }
  const char* terminalType = std::getenv("TERM");
  if (terminalType == nullptr || *terminalType == '\0') {
    error = "TERM is not set";
    return nullptr;
  }
  // Checked before newterm, which would already start writing to the terminal.
  int status = 0;
  if (setupterm(terminalType, outFd, &status) != OK) {
    error = std::string("unknown terminal type '") + terminalType + "'";
    return nullptr;
  }
  const bool addressable = !capability("cup").empty();
  del_curterm(cur_term);
  if (!addressable) {
    error = std::string("terminal type '") + terminalType + "' cannot move the cursor";
    return nullptr;
  }

  auto state = std::make_unique<State>();
  state->inFd = inFd;
  state->outFd = outFd;
  std::unique_ptr<TerminalBackend> backend(new TerminalBackend(std::move(state)));
  backend->state_->setUp(terminalType, error);
  if (!backend->state_->active) {
    backend->restore();
    return nullptr;
  }
  return backend;
}

bool TerminalBackend::showsUnicode() const noexcept {
  return state_->utf8;
}

void TerminalBackend::present(const ScreenImage& screen) {
  State& s = *state_;
  if (!s.active || s.hungUp) return;
  s.collectSignals();
  if (std::exchange(s.resized, false)) s.fitToTerminal();
  s.draw(screen);
}

void TerminalBackend::takeInput(std::deque<Input>& queue) {
  State& s = *state_;
  if (!s.active) return;
  s.collectSignals();
  s.handOver(queue);
  bool fed = false;
  while (!s.hungUp) {
    pollfd input{s.inFd, POLLIN, 0};
    const int ready = poll(&input, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((input.revents & POLLIN) == 0) {
      s.hangUp();
      break;
    }
    std::array<char, 512> bytes;
    const ssize_t count = read(s.inFd, bytes.data(), bytes.size());
    if (count > 0) {
      s.decoder.feed(std::string_view(bytes.data(), static_cast<std::size_t>(count)), queue);
      fed = true;
    } else if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
      break;
    } else {
      s.hangUp();  // end of input, or EIO once the terminal is gone
    }
  }
  if (s.decoder.pending()) {
    const auto now = Clock::now();
    if (fed) {
      s.escapeDeadline = now + (s.decoder.holdsPartOfCharacter() ? s.characterWait : s.escapeWait);
    } else if (now >= s.escapeDeadline || s.hungUp) {
      s.decoder.flush(queue);
    }
  }
  // A hang-up comes after the keys that were read before it.
  s.handOver(queue);
}

void TerminalBackend::waitForInput() {
  State& s = *state_;
  if (!s.active || s.hungUp) return;
  bool repaint = false;
  {
    const SignalsHeld held;
    s.collectSignals();
    // A break or terminate that came since the last take is the input waited for.
    if (!s.arrived.empty()) return;
    repaint = std::exchange(s.resized, false);
    timespec wait{};
    const timespec* timeout = nullptr;
    if (s.decoder.pending()) {
      // A held ESC may be the Esc key, and part of a character is dropped: wake up
      // when its time is over.
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(s.escapeDeadline - Clock::now());
      if (left.count() <= 0) return;
      wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      timeout = &wait;
    }
    if (!repaint) {
      pollfd input{s.inFd, POLLIN, 0};
      const int ready = ppoll(&input, 1, timeout, &held.before());
      if (ready > 0 && (input.revents & POLLIN) == 0) s.hangUp();
      s.collectSignals();
      repaint = std::exchange(s.resized, false);
    }
  }
  if (repaint) s.repaint();
}

void TerminalBackend::restore() {
  auto& undo = state_->undo;
  while (!undo.empty()) {
    const std::function<void()> step = std::move(undo.back());
    undo.pop_back();
    step();
  }
}

}  // namespace qv
