#include "program/failure_report.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qv {
namespace {

const std::string kKeys = " \xFA Esc: try again \xFA Ctrl+\\: leave without saving";

TEST(FailureReason, TheSystemsWordsOrThePadsOwn) {
  EXPECT_EQ(failureReason(61, ENOSPC), "No space left on device");
  EXPECT_EQ(failureReason(75, EACCES), "Permission denied");
  EXPECT_EQ(failureReason(62, 0), "the file ends before its last note");
  EXPECT_EQ(failureReason(14, 0), "too many notes");
  EXPECT_EQ(failureReason(7, 0), "out of memory");
  EXPECT_EQ(failureReason(242, 0), "");
}

TEST(SaveFailedLine, TheReasonGivesWayToTheKeys) {
  const struct {
    const char* report;
    const char* reason;
    std::string line;
  } cases[] = {
      {"Error 61 at pgm-ctr: 48", "disk", "Error 61 at pgm-ctr: 48 disk" + kKeys},
      {"Error 61 at pgm-ctr: 48", "No space left on device",
       "Error 61 at pgm-ctr: 48 No space" + kKeys},
      {"Error 75 at pgm-ctr: 47", "Permission denied", "Error 75 at pgm-ctr: 47 Permissi" + kKeys},
      {"Error 61 at pgm-ctr: 148", "No space left on device",
       "Error 61 at pgm-ctr: 148 No spac" + kKeys},
      {"Error 61 at pgm-ctr: 48", "", "Error 61 at pgm-ctr: 48" + kKeys},
      {"Error 61 at pgm-ctr: 12345678", "No space", "Error 61 at pgm-ctr: 12345678 No" + kKeys},
      {"Error 61 at pgm-ctr: 123456789", "No space", "Error 61 at pgm-ctr: 123456789 N" + kKeys},
      {"Error 61 at pgm-ctr: 1234567890", "No space", "Error 61 at pgm-ctr: 1234567890" + kKeys},
  };
  for (const auto& c : cases) {
    const std::string line = saveFailedLine(c.report, c.reason);
    EXPECT_EQ(line, c.line) << c.reason;
    EXPECT_LE(line.size(), 80u) << c.reason;
  }
}

TEST(FatalLine, WhatFailedOnWhichFileAndWhy) {
  const std::string report = "Error 75 at pgm-ctr: 104";
  EXPECT_EQ(fatalLine(report, "Permission denied", {"create", "quorvane.ini", EACCES}),
            "cannot create quorvane.ini: Permission denied (Error 75 at pgm-ctr: 104)");
  EXPECT_EQ(fatalLine(report, "", {"save", "quorvane.ini", 0}),
            "cannot save quorvane.ini (Error 75 at pgm-ctr: 104)");
  EXPECT_EQ(fatalLine("Error 14 at pgm-ctr: 12", "too many notes", {}),
            "too many notes (Error 14 at pgm-ctr: 12)");
  EXPECT_EQ(fatalLine("Error 242 at pgm-ctr: 5", "", {}), "Error 242 at pgm-ctr: 5");
}

}  // namespace
}  // namespace qv
