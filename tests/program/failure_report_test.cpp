#include "program/failure_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "disk/os_error.h"
#include "program/listing.h"
#include "values/failure.h"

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

TEST(SaveFailedLine, TheReportThePadsWordsAndTheKeys) {
  const struct {
    const char* report;
    std::uint16_t number;
    int error;
    const char* refusal;
    std::string line;
  } cases[] = {
      {"Error 75 at pgm-ctr: 104", 75, EACCES, "",
       "Error 75 at pgm-ctr: 104 no permission" + kKeys},
      {"Error 61 at pgm-ctr: 48", 61, ENOSPC, "", "Error 61 at pgm-ctr: 48 disk full" + kKeys},
      // A write that stored less than it was given has no errno.
      {"Error 61 at pgm-ctr: 48", 61, 0, "", "Error 61 at pgm-ctr: 48 disk full" + kKeys},
      {"Error 75 at pgm-ctr: 46", 75, 0, "quorvane.ini is a FIFO, not a regular file",
       "Error 75 at pgm-ctr: 46 file is a FIFO" + kKeys},
      {"Error 57 at pgm-ctr: 48", 57, 0, "", "Error 57 at pgm-ctr: 48" + kKeys},
      {"Error 70 at pgm-ctr: 50", 70, 0, "quorvane.ini is held by a reader",
       "Error 70 at pgm-ctr: 50 held by a reader" + kKeys},
      {"Error 70 at pgm-ctr: 148", 70, EROFS, "",
       "Error 70 at pgm-ctr: 148 read-only disk" + kKeys},
      {"Error 75 at pgm-ctr: 71", 75, EXDEV, "", "Error 75 at pgm-ctr: 71 error 18" + kKeys},
      // The longest words that fit: a longer report takes the shorter form.
      {"Error 75 at pgm-ctr: 71", 75, ESTALE, "",
       "Error 75 at pgm-ctr: 71 stale file handle" + kKeys},
      {"Error 65535 at pgm-ctr: 146", 75, ESTALE, "", "Error 65535 at pgm-ctr: 146 stale" + kKeys},
      {"Error 242 at pgm-ctr: 146", 61, EFBIG, "",
       "Error 242 at pgm-ctr: 146 file too large" + kKeys},
  };
  for (const auto& c : cases) {
    const std::string line = saveFailedLine(c.report, briefReasons(c.number, c.error, c.refusal));
    EXPECT_EQ(line, c.line) << c.report << " " << c.error;
    EXPECT_LE(line.size(), 80u) << c.error;
  }
}

// Every errno a save can meet has words of the pad's own; the system's are for
// standard error.
TEST(BriefReasons, EachErrnoHasShortWordsOfThePadsOwn) {
  const struct {
    int error;
    const char* words;
  } cases[] = {
      {EDQUOT, "quota full"},        {ENOTCONN, "connection lost"},
      {ESTALE, "stale file handle"}, {EROFS, "read-only disk"},
      {EIO, "disk error"},           {EFBIG, "file too large"},
      {ENOSPC, "disk full"},         {EACCES, "no permission"},
      {EPERM, "no permission"},      {ENOSYS, "not supported"},
      {EOPNOTSUPP, "not supported"}, {EBUSY, "busy"},
      {ENOENT, "no such file"},      {EAGAIN, "held by another pad"},
      {EXDEV, "error 18"},           {EHOSTDOWN, "error 112"},
  };
  for (const auto& c : cases) {
    const auto reasons = briefReasons(errorForErrno(c.error), c.error, "");
    ASSERT_FALSE(reasons.empty()) << c.error;
    EXPECT_EQ(reasons.front(), c.words) << c.error;
  }
}

// Whatever the errno and the statement of the save, the row holds the longest words
// whole, never cut; with any report at all, one of the forms whole or none.
TEST(SaveFailedLine, WordsAreNeverCut) {
  for (int error = 1; error < 140; ++error) {
    const std::uint16_t number = errorForErrno(error);
    const auto reasons = briefReasons(number, error, "");
    for (int statement = kSaveBegin; statement <= kSaveBackToKeys; ++statement) {
      const std::string report =
          "Error " + std::to_string(number) + " at pgm-ctr: " + std::to_string(statement);
      EXPECT_EQ(saveFailedLine(report, reasons), report + " " + reasons.front() + kKeys)
          << error << " at " << statement;
    }
    for (const char* report : {"Error 7 at pgm-ctr: 5", "Error 242 at pgm-ctr: 146"}) {
      const std::string line = saveFailedLine(report, reasons);
      ASSERT_TRUE(line.starts_with(report) && line.ends_with(kKeys)) << line;
      const std::string words =
          line.substr(std::string_view(report).size(),
                      line.size() - std::string_view(report).size() - kKeys.size());
      const bool whole = words.empty() || std::find(reasons.begin(), reasons.end(),
                                                    words.substr(1)) != reasons.end();
      EXPECT_TRUE(whole) << "'" << words << "' for " << error;
      EXPECT_LE(line.size(), 80u);
    }
  }
}

// A refused file's words shortened from the refusal itself, whatever its name holds.
TEST(BriefReasons, ARefusalIsToldInAFewWords) {
  const struct {
    const char* refusal;
    const char* words;
  } cases[] = {
      {"quorvane.ini is a FIFO, not a regular file", "file is a FIFO"},
      {"quorvane.ini is a directory, not a regular file", "file is a directory"},
      {"QUORVANE.INI is a socket, not a regular file", "file is a socket"},
      {"quorvane.ini is a character device, not a regular file", "file is a device"},
      {"quorvane.ini is a block device, not a regular file", "file is a device"},
      {"quorvane.ini leads to a directory, not a regular file", "link to a directory"},
      {"quorvane.ini leads to a FIFO, not a regular file", "link to a FIFO"},
      {"quorvane.ini is not a plain file, not a regular file", "not a plain file"},
      {"quorvane.ini is a dangling symbolic link", "dangling link"},
      {"quorvane.ini is a symbolic link loop", "link loop"},
      {"quorvane.ini is a symbolic link owned by another user in a shared directory",
       "another user's link"},
      {"quorvane.ini.journal.0123456789abcdef.tmp is another user's journal of a save in place "
       "of quorvane.ini that was cut short: only that user's pad may put the file right",
       "another's journal"},
      {"quorvane.ini.journal.0123456789abcdef.tmp is a journal others may write of a save in "
       "place of quorvane.ini that was cut short: its bytes are not put in the file",
       "open journal"},
      {"quorvane.ini.journal.0123456789abcdef.tmp is a journal a later version of quorvane left "
       "of a save in place of quorvane.ini that was cut short: start that version",
       "later pad's journal"},
      {"what is this leads to quorvane.ini is a FIFO, not a regular file", "file is a FIFO"},
      {"something else entirely", "refused"},
  };
  for (const auto& c : cases) {
    const std::string line =
        saveFailedLine("Error 75 at pgm-ctr: 63", briefReasons(kErrAccessDenied, 0, c.refusal));
    EXPECT_EQ(line, std::string("Error 75 at pgm-ctr: 63 ") + c.words + kKeys) << c.refusal;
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
