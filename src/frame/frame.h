// The frame the pad runs in: a small executor of numbered statements with a
// program counter and a call stack, the error trap and its two resumptions,
// the fatal report and the end of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/program.h"

namespace qv {

// Thrown by endProgram; the executor returns its status.
struct ProgramEnded {
  int status;
};

// Thrown when a run goes past the statement limit set for it (fuzzing: a run
// that never ends is a finding).
struct StatementLimitReached {};

// What the frame needs from the rest of the run at its end.
struct FrameServices {
  std::function<void(std::string_view)> writeReport;  // one line end, then the text
  std::function<void()> closeChannels;                // never raises
  std::function<void()> failureRaised;  // never raises; files being written are spoiled
  std::function<void()> handBackDisplay;
};

inline constexpr int kNoTrap = 0;
inline constexpr int kMaxCallDepth = 64;
// Error numbers from here on are never trapped: they end the program with the report.
inline constexpr std::uint16_t kFirstFatalError = 241;
// A failure that comes straight back at the same statement this many times is
// given up on rather than retried for ever.
inline constexpr int kMaxRepeats = 3;

class Frame {
 public:
  explicit Frame(FrameServices services) : services_(std::move(services)) {}

  // Runs the program text from `first` until the run ends; returns the status.
  int run(Program& program, int first);
  // The statement the run stands at; a run cut short by an outside exception
  // (a test script running dry) goes on from here.
  int currentStatement() const { return pc_; }

  // Statements run so far, and a limit past which the run is cut short.
  void setStatementLimit(long limit) { statementLimit_ = limit; }

  void startProgram();
  void setErrorTrap(int routine);  // kNoTrap removes it
  std::uint16_t errorNumber() const { return errorNumber_; }
  Step resumeAtFailure();
  Step resumeAfterFailure();
  [[noreturn]] void endProgram(int status = 0);
  Step finishProgram();

  // Statement tests before a routine call; error 201 when the stack is used up.
  void checkStackRoom() const;

  // How often the failure being handled came straight back at its statement.
  int failureRepeats() const { return repeats_; }
  bool handlingFailure() const { return handling_; }
  // ‹Error n at pgm-ctr: p› for the failure being handled or last made.
  std::string reportText() const;
  // The fatal report, once it has been made; empty otherwise.
  const std::string& fatalReport() const { return fatalReport_; }
  int failurePosition() const { return failurePosition_; }

 private:
  void fail(std::uint16_t number, int statement);
  [[noreturn]] void fatal();

  FrameServices services_;
  int pc_ = 0;
  std::vector<int> returns_;
  int trap_ = kNoTrap;
  bool handling_ = false;
  std::uint16_t errorNumber_ = 0;
  int resumeAt_ = 0;
  int resumeAfter_ = 0;
  int failurePosition_ = -1;  // -1: no position recorded yet
  int repeats_ = 0;
  int lastFailedStatement_ = -1;
  std::uint16_t lastFailedNumber_ = 0;
  bool completedSinceFailure_ = true;
  std::string fatalReport_;
  long statementsRun_ = 0;
  long statementLimit_ = 0;  // 0: no limit
};

}  // namespace qv
