/*
 * Runs pairs of a setting string and a remote flag through escapeWait and compares the wait in
 * milliseconds.
 */
#include "console/escape_wait.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(EscapeWait, EscDelayInMillisecondsWithinItsRange) {
  // A whole number, with at most one plus before it, is held to 1 through 10000, so "0" gives 1
  // and a number too long for an integer type gives 10000. Null, empty, negative or malformed text
  // gives 25, or 100 when remote.
  struct Case {
    const char* escDelay;
    bool remote;
    long milliseconds;
  };
  const Case cases[] = {
      {nullptr, false, 25},
      {nullptr, true, 100},
      {"200", false, 200},
      {"200", true, 200},
      {"0", false, 1},
      {"1", false, 1},
      {"10000", false, 10000},
      {"10001", false, 10000},
      {"99999999999999999999999", true, 10000},
      {"-5", false, 25},
      {"-99999999999999999999999", false, 25},
      {"", true, 100},
      {"fast", false, 25},
      {"50ms", false, 25},
      {" 50", false, 25},
      {"+50", false, 50},
      {"+2000", true, 2000},
      {"+0", false, 1},
      {"+99999999999999999999999", false, 10000},
      {"+", false, 25},
      {"++50", false, 25},
      {"+-50", false, 25},
      {"-+50", false, 25},
      {"+ 50", false, 25},
      {"2.5", true, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeWait(c.escDelay, c.remote).count(), c.milliseconds)
        << (c.escDelay ? c.escDelay : "(unset)") << (c.remote ? ", remote" : "");
  }
}

}  // namespace
}  // namespace qv
