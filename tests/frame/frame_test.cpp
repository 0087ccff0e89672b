/*
 * Runs a Frame over small programs made of lambdas and checks where control goes after a failure:
 * into the trap routine, back to the failed statement, on to the one after it, or out with a
 * report. Each test fills the numbered statements of a rig, starts at statement 1 and compares the
 * exit status with the report, the trace or values the lambdas collected. Runs that end through
 * endProgram(0) give status 0, a reported failure gives 1.
 */
#include "frame/frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "values/failure.h"
#include "values/numeric_fault.h"

namespace qv {
namespace {

// A program made of lambdas, numbered in text order; the trace records every
// statement that ran to completion.
class ScriptProgram : public Program {
 public:
  std::map<int, std::function<Step()>> statements;
  std::vector<int> trace;
  // The number is recorded after the statement returns, so one that raises an error or ends the
  // program leaves no mark in the trace. A number with no lambda makes at() throw.
  Step run(int statement) override {
    const Step step = statements.at(statement)();
    trace.push_back(statement);
    return step;
  }
};

// The callbacks hold the rig's own address, so a rig has to stay where it was built. The report
// and the counter are declared before the frame and so exist before it is constructed.
struct FrameRig {
  std::string report;
  int failuresSeen = 0;
  Frame frame{FrameServices{
      [this](std::string_view t) { report = std::string(t); }, {}, [this] { ++failuresSeen; }, {}}};
  ScriptProgram program;
  int run() { return frame.run(program, 1); }
};

TEST(FrameTrap, ResumeAtFailureRunsTheStatementAgain) {
  FrameRig rig;
  int attempts = 0;
  std::vector<int> seenErrors;
  auto& s = rig.program.statements;
  s[1] = [&] {
    rig.frame.setErrorTrap(10);
    return next();
  };
  s[2] = [&] {
    if (++attempts == 1) raiseError(kErrFileNotFound);
    return next();
  };
  s[3] = [&] {
    rig.frame.endProgram(0);
    return next();
  };
  s[10] = [&] {
    seenErrors.push_back(rig.frame.errorNumber());
    return next();
  };
  s[11] = [&] { return rig.frame.resumeAtFailure(); };
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(seenErrors, std::vector<int>{53});
  EXPECT_EQ(rig.failuresSeen, 1);
  EXPECT_EQ(rig.frame.errorNumber(), 0);
  // The first run of 2 fails and is not recorded; the trap runs 10 and 11, then 2 runs again and
  // completes. Statement 3 is absent because endProgram does not return to it.
  EXPECT_EQ(rig.program.trace, (std::vector<int>{1, 10, 11, 2}));
}

TEST(FrameTrap, ResumeAfterFailureInALoopsLastStatementAdvancesTheCounter) {
  FrameRig rig;
  float counter = 0, limit = 0;
  std::vector<float> filled;
  auto& s = rig.program.statements;
  s[1] = [&] {
    rig.frame.setErrorTrap(10);
    return next();
  };
  // The counter goes from 1 to 3, with statement 5 as the way out. Resuming after the failure at
  // counter 2 lands on statement 4, which steps the counter to 3, so just the value 2 is missing
  // from the filled ones.
  s[2] = [&] { return loopHead<float>(counter, limit, 1, 3, 5); };
  s[3] = [&] {
    if (counter == 2) raiseError(kErrPastEnd);
    filled.push_back(counter);
    return next();
  };
  s[4] = [&] { return loopNext(counter, limit, 3); };
  s[5] = [&] {
    rig.frame.endProgram(0);
    return next();
  };
  s[10] = [&] { return rig.frame.resumeAfterFailure(); };
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(filled, (std::vector<float>{1, 3}));
}

TEST(FrameTrap, FailureInsideACalledRoutineResumesInsideIt) {
  FrameRig rig;
  bool failed = false;
  auto& s = rig.program.statements;
  s[1] = [&] {
    rig.frame.setErrorTrap(20);
    return next();
  };
  s[2] = [&] { return callRoutine(10); };
  s[3] = [&] {
    rig.frame.endProgram(0);
    return next();
  };
  s[10] = [&] {
    if (!failed) {
      failed = true;
      raiseError(kErrDiskFull);
    }
    return next();
  };
  s[11] = [&] { return next(); };
  s[12] = [&] { return returnFromRoutine(); };
  s[20] = [&] { return rig.frame.resumeAfterFailure(); };
  EXPECT_EQ(rig.run(), 0);
  // After the trap the routine goes on at 11 and still returns to 3.
  EXPECT_EQ(rig.program.trace, (std::vector<int>{1, 2, 20, 11, 12}));
}

TEST(FrameReport, FatalCasesGiveTheirNumberAndPosition) {
  struct Case {
    const char* name;
    std::function<void(FrameRig&)> build;
    const char* report;
  };
  const std::vector<Case> cases = {
      {"no trap set",
       [](FrameRig& r) {
         r.program.statements[1] = [] { return next(); };
         r.program.statements[2] = [] {
           raiseError(kErrWriteProtected);
           return next();
         };
       },
       "Error 70 at pgm-ctr: 2"},
      {"failure inside the trap routine",
       [](FrameRig& r) {
         r.program.statements[1] = [&r] {
           r.frame.setErrorTrap(5);
           return next();
         };
         r.program.statements[2] = [] {
           raiseError(kErrFileNotFound);
           return next();
         };
         r.program.statements[5] = [] {
           raiseError(kErrWriteProtected);
           return next();
         };
       },
       "Error 70 at pgm-ctr: 5"},
      {"resumption without a failure",
       [](FrameRig& r) { r.program.statements[1] = [&r] { return r.frame.resumeAtFailure(); }; },
       "Error 20 at pgm-ctr: 1"},
      {"end of text inside the trap routine",
       [](FrameRig& r) {
         r.program.statements[1] = [&r] {
           r.frame.setErrorTrap(3);
           return next();
         };
         r.program.statements[2] = [] {
           raiseError(kErrPastEnd);
           return next();
         };
         // Reaching the end with the failure still unresumed is a failure of its own: 19 at
         // statement 3, not the earlier one at 2.
         r.program.statements[3] = [&r] { return r.frame.finishProgram(); };
       },
       "Error 19 at pgm-ctr: 3"},
      {"a failure of 241 or more keeps the last position",
       [](FrameRig& r) {
         r.program.statements[1] = [&r] {
           r.frame.setErrorTrap(4);
           return next();
         };
         r.program.statements[2] = [] {
           raiseError(kErrPastEnd);
           return next();
         };
         // Position 2 was recorded by the first failure. Being 241 or more, 242 ends the run
         // despite the trap at 4, and the report names 2 although 3 raised it.
         r.program.statements[3] = [] {
           raiseError(kErrDamaged);
           return next();
         };
         r.program.statements[4] = [&r] { return r.frame.resumeAfterFailure(); };
       },
       "Error 242 at pgm-ctr: 2"},
      {"a failure of 241 or more before any position",
       [](FrameRig& r) {
         r.program.statements[1] = [] {
           raiseError(kErrDamaged);
           return next();
         };
       },
       "Error 242"},
      {"removing the trap while handling reports the failure",
       [](FrameRig& r) {
         r.program.statements[1] = [&r] {
           r.frame.setErrorTrap(6);
           return next();
         };
         r.program.statements[2] = [] {
           raiseError(kErrNotReady);
           return next();
         };
         // The failure being handled is the one reported, with its own position 2, not the
         // position 6 of the statement that removes the trap.
         r.program.statements[6] = [&r] {
           r.frame.setErrorTrap(kNoTrap);
           return next();
         };
       },
       "Error 71 at pgm-ctr: 2"},
  };
  for (const Case& c : cases) {
    FrameRig rig;
    c.build(rig);
    EXPECT_EQ(rig.run(), 1) << c.name;
    EXPECT_EQ(rig.report, c.report) << c.name;
    EXPECT_FALSE(rig.frame.handlingFailure()) << c.name;
  }
}

TEST(FrameNumericFault, IsCheckedAtTheEndOfTheStatementAndReplacesAFailure) {
  FrameRig rig;
  auto& s = rig.program.statements;
  bool completed = false;
  s[1] = [&] {
    // Noting a fault does not leave the statement, so completed is set before the frame looks.
    // Division by zero was noted first, hence 11 and not 6.
    noteNumericFault(kErrDivisionByZero);
    noteNumericFault(kErrOverflow);  // the first one counts
    completed = true;
    return next();
  };
  EXPECT_EQ(rig.run(), 1);
  EXPECT_TRUE(completed);
  EXPECT_EQ(rig.report, "Error 11 at pgm-ctr: 1");

  FrameRig replaced;
  replaced.program.statements[1] = [] {
    // The overflow noted earlier wins over the subscript failure that cuts the statement short.
    // Getting 6 here also shows that the fault of the run before is gone, since the first one
    // noted would count.
    noteNumericFault(kErrOverflow);
    raiseError(kErrSubscript);
    return next();
  };
  EXPECT_EQ(replaced.run(), 1);
  EXPECT_EQ(replaced.report, "Error 6 at pgm-ctr: 1");
}

TEST(FrameTrap, CountsAFailureThatComesStraightBack) {
  FrameRig rig;
  std::vector<int> repeats;
  auto& s = rig.program.statements;
  s[1] = [&] {
    rig.frame.setErrorTrap(10);
    return next();
  };
  s[2] = [&] {
    raiseError(kErrNotReady);
    return next();
  };
  s[10] = [&] {
    repeats.push_back(rig.frame.failureRepeats());
    // Statement 2 fails every time, so only this call ends the program: the fourth visit stores 3
    // and stops.
    if (repeats.size() == 4) rig.frame.endProgram(0);
    return next();
  };
  s[11] = [&] { return rig.frame.resumeAtFailure(); };
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(repeats, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace qv
