#include "program/failure_report.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qv {
namespace {

const std::string kKeys = " \xFA Esc: retry \xFA Ctrl+\\: leave unsaved";

TEST(FailureReason, TheSystemsWordsOrThePadsOwn) {
  EXPECT_EQ(failureReason(61, ENOSPC), "No space left on device");
  EXPECT_EQ(failureReason(75, EACCES), "Permission denied");
  EXPECT_EQ(failureReason(62, 0), "the file ends before its last note");
  EXPECT_EQ(failureReason(14, 0), "too many notes");
  EXPECT_EQ(failureReason(7, 0), "out of memory");
  EXPECT_EQ(failureReason(242, 0), "");
}

TEST(SaveFailedLine, TheReasonFitsBesideTheReportAndTheKeys) {
  const struct {
    const char* report;
    const char* reason;
    int error;
    std::string line;
  } cases[] = {
      {"Error 75 at pgm-ctr: 104", "Permission denied", EACCES,
       "Error 75 at pgm-ctr: 104 Permission denied" + kKeys},
      {"Error 61 at pgm-ctr: 48", "No space left on device", ENOSPC,
       "Error 61 at pgm-ctr: 48 disk full" + kKeys},
      {"Error 61 at pgm-ctr: 48", "No space left on device", 0,
       "Error 61 at pgm-ctr: 48 No space left on" + kKeys},
      {"Error 75 at pgm-ctr: 46", "quorvane.ini is a FIFO, not a regular file", 0,
       "Error 75 at pgm-ctr: 46 quorvane.ini is a" + kKeys},
      {"Error 61 at pgm-ctr: 48", "", 0, "Error 61 at pgm-ctr: 48" + kKeys},
      {"Error 70 at pgm-ctr: 148", "Read-only file system", EROFS,
       "Error 70 at pgm-ctr: 148 read-only disk" + kKeys},
  };
  for (const auto& c : cases) {
    const std::string line = saveFailedLine(c.report, c.reason, c.error);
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
