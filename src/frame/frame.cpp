/*
 * Runs numbered statements one at a time and turns the Step each returns into a move of pc_ or the
 * return stack. Failures go to fail, which either notes the place and jumps to the trap routine or
 * ends the run through fatal. While handling_ is set, a resume leads back to the noted place. The
 * end itself is an exception, ProgramEnded, which run turns into its status.
 */
#include "frame/frame.h"

#include <new>

#include "values/failure.h"
#include "values/numeric_fault.h"

namespace qv {

int Frame::run(Program& program, int first) {
  pc_ = first;
  try {
    for (;;) {
      if (++statementsRun_ > statementLimit_ && statementLimit_ != 0) {
        throw StatementLimitReached{};
      }
      const int statement = pc_;
      // Read before the statement runs, because a resume clears handling_ itself. The resume then
      // does not count as completed work, and a retry that fails again still shows as a repeat.
      const bool wasHandling = handling_;
      try {
        const Step step = program.run(statement);
        // Checked before the step is applied, so a statement with a numeric fault moves neither
        // pc_ nor the return stack.
        if (const std::uint16_t fault = takeNumericFault(); fault != 0) raiseError(fault);
        if (!wasHandling) completedSinceFailure_ = true;
        switch (step.kind) {
          case Step::kNext: pc_ = statement + 1; break;
          case Step::kJump:
          case Step::kResume: pc_ = step.target; break;
          case Step::kCall:
            returns_.push_back(statement + 1);
            pc_ = step.target;
            break;
          case Step::kReturn:
            if (returns_.empty()) raiseError(kErrDamaged);
            pc_ = returns_.back();
            returns_.pop_back();
            break;
        }
      } catch (const Failure& failure) {
        fail(failure.number, statement);
      } catch (const std::bad_alloc&) {
        fail(kErrOutOfMemory, statement);
      }
    }
  } catch (const ProgramEnded& ended) {
    return ended.status;
  }
}

void Frame::fail(std::uint16_t number, int statement) {
  if (const std::uint16_t fault = takeNumericFault(); fault != 0) number = fault;
  // A file half written when something failed must never take the old one's place.
  if (services_.failureRaised) services_.failureRaised();
  errorNumber_ = number;
  if (number >= kFirstFatalError) fatal();

  // Fail at 40, resume at 40, fail there again with the same number: repeats_ goes from 0 to 1. A
  // statement completed outside the handler in between makes the next failure start at 0.
  if (!completedSinceFailure_ && statement == lastFailedStatement_ && number == lastFailedNumber_) {
    ++repeats_;
  } else {
    repeats_ = 0;
  }
  completedSinceFailure_ = false;
  lastFailedStatement_ = statement;
  lastFailedNumber_ = number;

  // Statements are numbered in text order, so the one after is statement + 1.
  failurePosition_ = statement;
  resumeAt_ = statement;
  resumeAfter_ = statement + 1;
  // A failure inside the handler is not trapped again; it ends the run.
  if (handling_ || trap_ == kNoTrap) fatal();
  handling_ = true;
  pc_ = trap_;
}

void Frame::startProgram() {
  trap_ = kNoTrap;
  handling_ = false;
  errorNumber_ = 0;
  clearNumericFault();
}

void Frame::setErrorTrap(int routine) {
  trap_ = routine;
  if (routine == kNoTrap && handling_) fatal();
}

Step Frame::resumeAtFailure() {
  if (!handling_) {
    // Set first so that fail finds a handler active and ends the run instead of trapping this
    // error.
    handling_ = true;
    raiseError(kErrResumeWithoutFailure);
  }
  handling_ = false;
  errorNumber_ = 0;
  return Step{Step::kResume, resumeAt_};
}

Step Frame::resumeAfterFailure() {
  if (!handling_) {
    handling_ = true;
    raiseError(kErrResumeWithoutFailure);
  }
  handling_ = false;
  errorNumber_ = 0;
  return Step{Step::kResume, resumeAfter_};
}

void Frame::endProgram(int status) {
  if (services_.closeChannels) services_.closeChannels();
  if (services_.handBackDisplay) services_.handBackDisplay();
  throw ProgramEnded{status};
}

Step Frame::finishProgram() {
  if (handling_) raiseError(kErrNoResume);
  endProgram();
}

void Frame::checkStackRoom() const {
  // Passes with 63 returns pending and raises with 64.
  if (returns_.size() >= kMaxCallDepth) raiseError(kErrOutOfStack);
}

std::string Frame::reportText() const {
  std::string text = "Error " + std::to_string(errorNumber_);
  if (failurePosition_ >= 0) text += " at pgm-ctr: " + std::to_string(failurePosition_);
  return text;
}

void Frame::fatal() {
  fatalReport_ = reportText();
  if (services_.writeReport) services_.writeReport(fatalReport_);
  handling_ = false;
  endProgram(1);
}

}  // namespace qv
