#include "console/terminal_backend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/input_text.h"
#include "support/latin1_locale.h"

namespace qv {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A pseudo-terminal whose output side is drained all the time, so the
// backend never blocks writing to it.
class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) master_ = slave_ = -1;
    reader_ = std::thread([this] { drain(); });
  }
  ~Pty() {
    stopReading();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  void type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    stopReading();
    close(master_);
    master_ = -1;
  }

  std::size_t outputSize() {
    std::lock_guard lock(mutex_);
    return output_.size();
  }
  // Waits until the output from position `from` on holds `text`.
  bool waitForOutput(std::string_view text, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return output_.find(text, from) != std::string::npos; });
  }
  std::string outputFrom(std::size_t from) {
    std::lock_guard lock(mutex_);
    return output_.substr(from);
  }

 private:
  void drain() {
    while (!stop_ && master_ >= 0) {
      pollfd output{master_, POLLIN, 0};
      if (poll(&output, 1, 20) <= 0) continue;
      char bytes[4096];
      const ssize_t count = read(master_, bytes, sizeof bytes);
      if (count <= 0) break;
      std::lock_guard lock(mutex_);
      output_.append(bytes, static_cast<std::size_t>(count));
      arrived_.notify_all();
    }
  }
  void stopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string output_;
};

using testing::describe;

std::string describe(std::initializer_list<Key> keys) {
  std::deque<Input> inputs;
  for (const Key& key : keys) inputs.push_back(keyInput(key));
  return describe(inputs);
}

// Waits and reads until `count` inputs have come, or gives up after many rounds.
std::deque<Input> inputFrom(TerminalBackend& backend, std::size_t count) {
  std::deque<Input> inputs;
  for (int round = 0; round < 1000 && inputs.size() < count; ++round) {
    backend.waitForInput();
    backend.takeInput(inputs);
  }
  return inputs;
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

void (*intHandler())(int) {
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  return action.sa_handler;
}

// Opens the backend on `pty`. The test is skipped where this machine lacks the terminal
// type and fails where the backend does not open for another reason; either way the
// caller finds `backend` null and returns.
void openBackend(Pty& pty, std::unique_ptr<TerminalBackend>& backend) {
  ASSERT_TRUE(pty.ok());
  std::string error;
  backend = TerminalBackend::open(pty.slave(), pty.slave(), error);
  if (!backend && error.find("unknown terminal type") != std::string::npos) {
    GTEST_SKIP() << error;
  }
  ASSERT_TRUE(backend) << error;
}

void put(ScreenImage& image, int row, int column, std::string_view text) {
  for (const char c : text) image.cells[row - 1][column++ - 1].code = static_cast<std::uint8_t>(c);
}

TEST(TerminalBackendOnPty, DrawsDecodesAndRestores) {
  ScopedEnv term("TERM", "xterm-256color");
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  const auto handlerBefore = intHandler();
  const int descriptorsBefore = openDescriptors();

  std::unique_ptr<TerminalBackend> backend;
  openBackend(pty, backend);
  if (!backend) return;

  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | ISTRIP), 0u);

  ScreenImage image;
  put(image, 1, 1, "Hello");
  for (auto& cell : image.cells[16]) cell.code = 0xC4;
  image.cursorRow = 2;
  image.cursorVisible = true;
  backend->present(image);
  EXPECT_TRUE(pty.waitForOutput("\x1b[?1049h")) << "enters the alternate screen";
  EXPECT_TRUE(pty.waitForOutput("Hello"));
  {
    const std::string start = pty.outputFrom(0);
    const std::size_t entered = start.find("\x1b[?1049h");
    EXPECT_EQ(start.find("\x1b[?1049h", entered + 1), std::string::npos) << "entered once";
    EXPECT_EQ(start.find("\x1b[?1049l"), std::string::npos) << "never left on the way in";
    EXPECT_NE(start.find("\x1b[?1h\x1b="), std::string::npos) << "the keypad's application mode";
  }
  EXPECT_TRUE(backend->showsUnicode());
  EXPECT_TRUE(pty.waitForOutput("\u2500\u2500\u2500")) << "the line of code 0xC4";

  // A second frame sends what changed, not the whole screen again.
  std::size_t mark = pty.outputSize();
  put(image, 5, 5, "J");
  backend->present(image);
  ASSERT_TRUE(pty.waitForOutput("J", mark));
  EXPECT_EQ(pty.outputFrom(mark).find("Hello"), std::string::npos);

  // After a resize signal the whole screen is drawn again.
  mark = pty.outputSize();
  std::raise(SIGWINCH);
  backend->present(image);
  EXPECT_TRUE(pty.waitForOutput("Hello", mark));

  pty.type("\x1b[C\x1b[3~a\x7f");
  EXPECT_EQ(describe(inputFrom(*backend, 4)), describe({scanKey(kScanRight), scanKey(kScanDelete),
                                                        characterKey('a'), characterKey(8)}));
  pty.type("\x1b");
  EXPECT_EQ(describe(inputFrom(*backend, 1)), describe({characterKey(27)})) << "lone Esc";

  pty.type("x\x1c");
  EXPECT_EQ(describe(inputFrom(*backend, 2)), describe({keyInput(characterKey('x')), breakInput()}))
      << "Ctrl+\\ is a break";
  std::raise(SIGINT);
  EXPECT_EQ(describe(inputFrom(*backend, 1)), describe({breakInput()}))
      << "SIGINT is a break, nothing more";

  mark = pty.outputSize();
  image.cursorVisible = false;
  backend->present(image);
  EXPECT_TRUE(pty.waitForOutput("\x1b[?25l", mark)) << "hides the cursor";

  mark = pty.outputSize();
  backend->restore();
  EXPECT_TRUE(pty.waitForOutput("\x1b[?25h", mark)) << "shows the cursor again";
  EXPECT_TRUE(pty.waitForOutput("\x1b[?1049l", mark)) << "leaves the alternate screen";
  {
    const std::string end = pty.outputFrom(mark);
    const std::size_t keypadOff = end.find("\x1b[?1l\x1b>");
    EXPECT_NE(keypadOff, std::string::npos) << "the keypad back in its normal mode";
    EXPECT_LT(keypadOff, end.find("\x1b[?1049l")) << "while still on the alternate screen";
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(sameModes(before, after));
  EXPECT_EQ(intHandler(), handlerBefore);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  backend->restore();  // a second time changes nothing
  EXPECT_EQ(intHandler(), handlerBefore);
}

// A cursor key whose bytes come 60 ms apart, as over a slow link: one key when
// ESCDELAY allows for the gap, Esc and two characters under the usual wait.
TEST(TerminalBackendOnPty, EscDelayJoinsASplitCursorKey) {
  struct Case {
    const char* escDelay;
    std::string keys;
  };
  const Case cases[] = {
      {"200", describe({scanKey(kScanRight)})},
      {"+200", describe({scanKey(kScanRight)})},
      {nullptr, describe({characterKey(27), characterKey('['), characterKey('C')})},
  };
  ScopedEnv term("TERM", "xterm-256color");
  ScopedEnv remote("SSH_CONNECTION", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escDelay ? c.escDelay : "ESCDELAY unset");
    ScopedEnv escDelay("ESCDELAY", c.escDelay);
    Pty pty;
    std::unique_ptr<TerminalBackend> backend;
    openBackend(pty, backend);
    if (!backend) return;
    pty.type("\x1b");
    std::thread rest([&pty] {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      pty.type("[C");
    });
    const std::deque<Input> inputs = inputFrom(*backend, c.escDelay ? 1 : 3);
    rest.join();
    EXPECT_EQ(describe(inputs), c.keys);
    backend->restore();
  }
}

// The two bytes of é with a gap between them, as over a slow link: joined when the gap
// is within the wait for a character's rest (about a second, or ESCDELAY when that
// is longer), and the first byte dropped once the wait is over.
TEST(TerminalBackendOnPty, TheRestOfACharacterMayComeSlowly) {
  struct Case {
    const char* escDelay;
    int gapMilliseconds;
    std::size_t count;
    std::string keys;
  };
  const Case cases[] = {
      {nullptr, 100, 2, describe({characterKey(0x82), characterKey('x')})},
      {"50", 600, 2, describe({characterKey(0x82), characterKey('x')})},
      {"2000", 1300, 2, describe({characterKey(0x82), characterKey('x')})},
      {nullptr, 1300, 1, describe({characterKey('x')})},
  };
  ScopedEnv term("TERM", "xterm-256color");
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  ScopedEnv remote("SSH_CONNECTION", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.escDelay ? c.escDelay : "ESCDELAY unset") + ", gap " +
                 std::to_string(c.gapMilliseconds) + " ms");
    ScopedEnv escDelay("ESCDELAY", c.escDelay);
    Pty pty;
    std::unique_ptr<TerminalBackend> backend;
    openBackend(pty, backend);
    if (!backend) return;
    pty.type("\xc3");
    // Then a z now and again, so that a decoder that lost keys cannot leave the wait
    // hanging: it shows among the first keys instead.
    std::atomic<bool> done{false};
    std::thread rest([&pty, &c, &done] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMilliseconds));
      pty.type("\xa9x");
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.type("z");
      }
    });
    std::deque<Input> inputs = inputFrom(*backend, c.count);
    done = true;
    rest.join();
    inputs.resize(std::min(inputs.size(), c.count));
    EXPECT_EQ(describe(inputs), c.keys);
    backend->restore();
  }
}

// In a Latin-1 locale a glyph the set has goes out as its byte, one it lacks as
// a stand-in, and a typed byte is read in the set.
TEST(TerminalBackendOnPty, ALatin1LocaleShowsAndReadsItsOwnBytes) {
  std::string why;
  const std::string& directory = testing::latin1LocaleDirectory(why);
  if (directory.empty()) GTEST_SKIP() << why;
  ScopedEnv term("TERM", "xterm-256color");
  ScopedEnv path("LOCPATH", directory.c_str());
  ScopedEnv locale("LC_ALL", testing::kLatin1Locale);
  Pty pty;
  std::unique_ptr<TerminalBackend> backend;
  openBackend(pty, backend);
  if (!backend) return;
  EXPECT_FALSE(backend->showsUnicode());

  ScreenImage image;
  put(image, 1, 1, "caf\x82 \xF8 \x01|");
  backend->present(image);
  EXPECT_TRUE(pty.waitForOutput("caf\xe9 \xb0 o|"))
      << "é and ° as Latin-1, a stand-in for ☺: " << ::testing::PrintToString(pty.outputFrom(0));
  EXPECT_EQ(pty.outputFrom(0).find("\xc3\xa9"), std::string::npos) << "no UTF-8";

  pty.type("\xe9");
  EXPECT_EQ(describe(inputFrom(*backend, 1)), describe({characterKey(0x82)}));
  backend->restore();
}

TEST(TerminalBackendOnPty, HangUpRequestsTerminate) {
  ScopedEnv term("TERM", "xterm-256color");
  Pty pty;
  std::unique_ptr<TerminalBackend> backend;
  openBackend(pty, backend);
  if (!backend) return;
  pty.hangUp();
  EXPECT_EQ(describe(inputFrom(*backend, 1)), describe({terminateInput(SIGHUP)}));
  backend->restore();
}

// Every signal whose default action ends the program, but SIGINT, SIGTERM and
// SIGHUP, which the pad acts on, and SIGXFSZ, which it ignores.
std::vector<int> signalsThatEndTheProgram() {
  std::vector<int> numbers = {SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGQUIT,  SIGSEGV,
                              SIGSYS,  SIGTRAP, SIGXCPU, SIGALRM, SIGIO,    SIGPIPE,
                              SIGPROF, SIGPWR,  SIGUSR1, SIGUSR2, SIGVTALRM};
#ifdef SIGSTKFLT
  numbers.push_back(SIGSTKFLT);
#endif
  for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) numbers.push_back(n);
  return numbers;
}

// The pad in a child on a fresh pseudo-terminal, killed with one signal.
struct SignalRun {
  bool started = false;
  bool modesBack = false;
  int status = 0;
  std::string after;  // what the terminal got once the signal was sent
};

SignalRun killedBy(int signalNumber) {
  SignalRun run;
  int master = -1;
  int slave = -1;
  winsize size{kRows, kColumns, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  termios before{};
  tcgetattr(slave, &before);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::string error;
    auto backend = TerminalBackend::open(slave, slave, error);
    if (!backend) _exit(2);
    backend->present(ScreenImage{});
    std::deque<Input> inputs;
    for (;;) {
      backend->waitForInput();
      backend->takeInput(inputs);
    }
  }
  std::string output;
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10) > 0) {
      char bytes[4096];
      const ssize_t count = read(master, bytes, sizeof bytes);
      if (count > 0) output.append(bytes, static_cast<std::size_t>(count));
    }
    if (!sent && output.find("\x1b[?1049h") != std::string::npos) {
      run.started = true;
      output.clear();
      kill(child, signalNumber);
      sent = true;
    }
    if (sent && waitpid(child, &run.status, WNOHANG) == child) break;
  }
  if (!sent || run.status == 0) {
    kill(child, SIGKILL);
    waitpid(child, &run.status, 0);
  }
  for (pollfd ready{master, POLLIN, 0}; poll(&ready, 1, 0) > 0;) {
    char bytes[4096];
    const ssize_t count = read(master, bytes, sizeof bytes);
    if (count <= 0) break;
    output.append(bytes, static_cast<std::size_t>(count));
  }
  termios after{};
  run.modesBack = tcgetattr(slave, &after) == 0 && sameModes(before, after);
  run.after = output;
  close(master);
  close(slave);
  return run;
}

TEST(TerminalBackendSignals, EverySignalThatEndsThePadHandsTheTerminalBack) {
  ScopedEnv term("TERM", "xterm-256color");
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  std::string error;
  {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    if (!TerminalBackend::open(pty.slave(), pty.slave(), error) &&
        error.find("unknown terminal type") != std::string::npos) {
      GTEST_SKIP() << error;
    }
  }
  for (const int signalNumber : signalsThatEndTheProgram()) {
    SCOPED_TRACE(strsignal(signalNumber));
    const SignalRun run = killedBy(signalNumber);
    ASSERT_TRUE(run.started) << "the pad did not take the terminal over";
    EXPECT_TRUE(run.modesBack) << "the terminal is left in raw mode";
    EXPECT_NE(run.after.find("\x1b[?1049l"), std::string::npos) << "still on the alternate screen";
    EXPECT_NE(run.after.find("\x1b[?1l\x1b>"), std::string::npos) << "keypad left in its own mode";
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signalNumber)
        << "status " << run.status;
  }
}

// A size limit must not end the pad: while it holds the terminal SIGXFSZ is ignored,
// so a write past the limit fails as too large; the disposition found comes back after.
TEST(TerminalBackendSignals, SigxfszIsIgnoredWhileThePadRuns) {
  ScopedEnv term("TERM", "xterm-256color");
  const auto disposition = [] {
    struct sigaction action {};
    sigaction(SIGXFSZ, nullptr, &action);
    return action.sa_handler;
  };
  ASSERT_EQ(disposition(), SIG_DFL);
  Pty pty;
  std::unique_ptr<TerminalBackend> backend;
  openBackend(pty, backend);
  if (!backend) return;
  EXPECT_EQ(disposition(), SIG_IGN);
  // What the kernel does for a write at the limit: the signal, then EFBIG.
  EXPECT_EQ(raise(SIGXFSZ), 0);
  backend->restore();
  EXPECT_EQ(disposition(), SIG_DFL);
}

TEST(TerminalBackendStart, RefusesAndLeavesTheTerminalAlone) {
  struct Case {
    const char* term;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, "TERM is not set"},
      {"", "TERM is not set"},
      {"qv-no-such-terminal", "unknown terminal type 'qv-no-such-terminal'"},
      {"dumb", "terminal type 'dumb' cannot move the cursor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ScopedEnv term("TERM", c.term);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    const auto handlerBefore = intHandler();
    std::string error;
    EXPECT_EQ(TerminalBackend::open(pty.slave(), pty.slave(), error), nullptr);
    EXPECT_EQ(error, c.error);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(sameModes(before, after));
    EXPECT_EQ(intHandler(), handlerBefore);
  }

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::string error;
  EXPECT_EQ(TerminalBackend::open(pipeFds[0], pipeFds[1], error), nullptr);
  EXPECT_EQ(error, "standard input is not a terminal");
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace qv
