/*
 * Starts the program at statement numbers outside its text and expects the failure for a damaged
 * listing, not a quiet return.
 */
#include "program/program_text.h"

#include <gtest/gtest.h>

#include "console/headless_backend.h"
#include "disk/file_system.h"
#include "program/listing.h"
#include "program/session.h"
#include "values/failure.h"

namespace qv {
namespace {

TEST(ProgramText, RunningOffTheTextIsTheDamagedListing) {
  HeadlessBackend backend;
  PosixFileSystem posix;
  Session session(backend, posix);
  PadProgram program(session.pad());
  // One past kWalkStep tests the near edge, -1 and 100000 lie well outside.
  for (const int statement : {static_cast<int>(kNoStatement), kWalkStep + 1, -1, 100000}) {
    try {
      program.run(statement);
      ADD_FAILURE() << statement << " ran";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, kErrDamaged) << statement;
    }
  }
}

}  // namespace
}  // namespace qv
