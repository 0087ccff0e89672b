/*
 * Checks how a failure number, an errno and an optional refusal become the text a user reads. The
 * row after a failed save takes two steps: briefReasons turns the three into a list of short
 * wordings, the preferred one first, and saveFailedLine sets one of them between the report and
 * the key hints within 80 characters. failureReason gives longer text, and fatalLine joins such
 * text with the action and the file name. The class table pins down which errnos count as which
 * kind of trouble.
 */
#include "program/failure_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "disk/os_error.h"
#include "disk/refusal.h"
#include "program/listing.h"
#include "values/failure.h"

namespace qv {
namespace {

// These are 37 characters, so 43 of the row's 80 are left for the report, a blank and the words.
// The byte FA is code page 437's middle dot; in UTF-8 it would take two bytes and size() would no
// longer count columns.
const std::string kKeys = " \xFA Esc: retry \xFA Ctrl+\\: leave unsaved";

// With an errno the text is the system's message; with errno 0 the failure number picks one of the
// pad's own sentences.
TEST(FailureReason, TheSystemsWordsOrThePadsOwn) {
  EXPECT_EQ(failureReason(61, ENOSPC), "No space left on device");
  EXPECT_EQ(failureReason(75, EACCES), "Permission denied");
  EXPECT_EQ(failureReason(62, 0), "the file ends before its last note");
  EXPECT_EQ(failureReason(14, 0), "too many notes");
  EXPECT_EQ(failureReason(7, 0), "out of memory");
  // A number without a sentence gives an empty string, which fatalLine takes as no reason to
  // print.
  EXPECT_EQ(failureReason(242, 0), "");
}

// The words come from the refusal, the errno or the number, and a report is left without words
// when none of them has any, as with 57 and errno 0.
TEST(SaveFailedLine, TheReportThePadsWordsAndTheKeys) {
  const struct {
    const char* report;
    // Picks the words independently of the number printed in the report: the row with Error 65535
    // passes 75 here, so that only the report's length changes.
    std::uint16_t number;
    // Zero when no errno is known. Then 61 alone still gives "disk full", while 75 takes its words
    // from the refusal.
    int error;
    std::vector<std::string> refusal;
    std::string line;
  } cases[] = {
      {"Error 75 at pgm-ctr: 104",
       75,
       EACCES,
       {},
       "Error 75 at pgm-ctr: 104 no permission" + kKeys},
      {"Error 61 at pgm-ctr: 48", 61, ENOSPC, {}, "Error 61 at pgm-ctr: 48 disk full" + kKeys},
      // A write that stored less than it was given has no errno.
      {"Error 61 at pgm-ctr: 48", 61, 0, {}, "Error 61 at pgm-ctr: 48 disk full" + kKeys},
      {"Error 75 at pgm-ctr: 46", 75, 0, notRegularFile("quorvane.ini", S_IFIFO, false).briefs(),
       "Error 75 at pgm-ctr: 46 file is a FIFO" + kKeys},
      {"Error 57 at pgm-ctr: 48", 57, 0, {}, "Error 57 at pgm-ctr: 48" + kKeys},
      {"Error 70 at pgm-ctr: 50", 70, 0,
       refusalOf(RefusalKind::kHeldByReader, "quorvane.ini").briefs(),
       "Error 70 at pgm-ctr: 50 held by a reader" + kKeys},
      {"Error 70 at pgm-ctr: 148",
       70,
       EROFS,
       {},
       "Error 70 at pgm-ctr: 148 read-only disk" + kKeys},
      {"Error 75 at pgm-ctr: 71", 75, EXDEV, {}, "Error 75 at pgm-ctr: 71 error 18" + kKeys},
      // The longest words that fit: a longer report takes the shorter form.
      {"Error 75 at pgm-ctr: 71",
       75,
       ESTALE,
       {},
       "Error 75 at pgm-ctr: 71 stale file handle" + kKeys},
      {"Error 65535 at pgm-ctr: 146", 75, ESTALE, {}, "Error 65535 at pgm-ctr: 146 stale" + kKeys},
      {"Error 242 at pgm-ctr: 146",
       61,
       EFBIG,
       {},
       "Error 242 at pgm-ctr: 146 file too large" + kKeys},
  };
  for (const auto& c : cases) {
    // The report Error 65535 at pgm-ctr: 146 has 27 characters. With a blank, the 17 of "stale
    // file handle" and the 37 of the keys it would make 82, so the next form, "stale", is used and
    // the row has 70.
    const std::string line = saveFailedLine(c.report, briefReasons(c.number, c.error, c.refusal));
    EXPECT_EQ(line, c.line) << c.report << " " << c.error;
    EXPECT_LE(line.size(), 80u) << c.error;
  }
}

// Every errno a save can meet has words of the pad's own; the system's are for
// standard error.
TEST(BriefReasons, EachErrnoHasShortWordsOfThePadsOwn) {
  // An errno without words of its own falls back to "error" and its value, as the last two rows
  // show. The values 18 and 112 are Linux's.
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
    const auto reasons = briefReasons(errorForErrno(c.error), c.error, {});
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(reasons.empty()) << c.error;
    EXPECT_EQ(reasons.front(), c.words) << c.error;
  }
}

// Whatever the errno and the statement of the save, the row holds the longest words
// whole, never cut; with any report at all, one of the forms whole or none.
TEST(SaveFailedLine, WordsAreNeverCut) {
  // Runs past the errnos Linux names, so values that mean nothing to the system must give words
  // too.
  for (int error = 1; error < 140; ++error) {
    const std::uint16_t number = errorForErrno(error);
    const auto reasons = briefReasons(number, error, {});
    for (int statement = kSaveBegin; statement <= kSaveBackToKeys; ++statement) {
      const std::string report =
          "Error " + std::to_string(number) + " at pgm-ctr: " + std::to_string(statement);
      // The first wording must fit beside each of these reports, not merely some wording. A
      // two-digit number with a three-digit statement makes a report of 24 characters and leaves
      // 18 for the words, so a longer first wording for an errno fails here.
      EXPECT_EQ(saveFailedLine(report, reasons), report + " " + reasons.front() + kKeys)
          << error << " at " << statement;
    }
    // These reports do not follow from the errno, so a shorter form or none is allowed. The second
    // has 25 characters and leaves 17 for words, just enough for "stale file handle".
    for (const char* report : {"Error 7 at pgm-ctr: 5", "Error 242 at pgm-ctr: 146"}) {
      const std::string line = saveFailedLine(report, reasons);
      // Must hold before the subtraction below: the sizes are unsigned, and a line shorter than
      // its parts would wrap round.
      ASSERT_TRUE(line.starts_with(report) && line.ends_with(kKeys)) << line;
      const std::string words =
          line.substr(std::string_view(report).size(),
                      line.size() - std::string_view(report).size() - kKeys.size());
      // The empty case comes first because substr(1) throws on an empty string. Otherwise the
      // blank after the report is dropped before the search.
      const bool whole = words.empty() || std::find(reasons.begin(), reasons.end(),
                                                    words.substr(1)) != reasons.end();
      EXPECT_TRUE(whole) << "'" << words << "' for " << error;
      EXPECT_LE(line.size(), 80u);
    }
  }
}

// Each kind of refusal says its sentence and its few words, whatever the name holds.
TEST(Refusal, EachKindSaysItsSentenceAndItsWords) {
  const std::string journal = "quorvane.ini.journal.0123456789abcdef.tmp";
  // Middle part shared by the three journal sentences; the data file's name in it is the last
  // argument given to refusalOf.
  const std::string of = " of a save in place of quorvane.ini that was cut short";
  const struct {
    Refusal refusal;
    std::string sentence;
    // Three kinds come out as "refused", so only the sentence tells them apart.
    const char* words;
  } cases[] = {
      {notRegularFile("quorvane.ini", S_IFIFO, false), "quorvane.ini is a FIFO, not a regular file",
       "file is a FIFO"},
      {notRegularFile("quorvane.ini", S_IFDIR, false),
       "quorvane.ini is a directory, not a regular file", "file is a directory"},
      {notRegularFile("QUORVANE.INI", S_IFSOCK, false),
       "QUORVANE.INI is a socket, not a regular file", "file is a socket"},
      {notRegularFile("quorvane.ini", S_IFCHR, false),
       "quorvane.ini is a character device, not a regular file", "file is a device"},
      {notRegularFile("quorvane.ini", S_IFBLK, false),
       "quorvane.ini is a block device, not a regular file", "file is a device"},
      {notRegularFile("quorvane.ini", S_IFDIR, true),
       "quorvane.ini leads to a directory, not a regular file", "link to a directory"},
      {notRegularFile("quorvane.ini", S_IFIFO, true),
       "quorvane.ini leads to a FIFO, not a regular file", "link to a FIFO"},
      {notRegularFile("quorvane.ini", 0, false),
       "quorvane.ini is not a plain file, not a regular file", "not a plain file"},
      // The name holds the words of another kind: the kind decides.
      {notRegularFile("x leads to quorvane.ini is a", S_IFIFO, false),
       "x leads to quorvane.ini is a is a FIFO, not a regular file", "file is a FIFO"},
      {refusalOf(RefusalKind::kDanglingLink, "quorvane.ini"),
       "quorvane.ini is a dangling symbolic link", "dangling link"},
      {refusalOf(RefusalKind::kLinkLoop, "quorvane.ini"), "quorvane.ini is a symbolic link loop",
       "link loop"},
      {refusalOf(RefusalKind::kAnotherUsersLink, "quorvane.ini"),
       "quorvane.ini is a symbolic link owned by another user in a shared directory",
       "another user's link"},
      {refusalOf(RefusalKind::kAnotherUsersFile, "quorvane.ini"),
       "quorvane.ini is a file of another user in a shared directory", "refused"},
      {refusalOf(RefusalKind::kHeldByReader, "quorvane.ini"), "quorvane.ini is held by a reader",
       "held by a reader"},
      {refusalOf(RefusalKind::kAnotherUsersJournal, journal, "quorvane.ini"),
       journal + " is another user's journal" + of +
           ": only that user's pad may put the file right; until the journal is gone the file "
           "is neither read nor saved",
       "another's journal"},
      {refusalOf(RefusalKind::kOpenJournal, journal, "quorvane.ini"),
       journal + " is a journal others may write" + of +
           ": its bytes are not put in the file; check the file and remove the journal, or "
           "make it yours alone (chmod go-w)",
       "open journal"},
      {refusalOf(RefusalKind::kLaterJournal, journal, "quorvane.ini"),
       journal + " is a journal a later version of quorvane left" + of +
           ": start that version to put the file right",
       "later pad's journal"},
      {refusalOf(RefusalKind::kChangedMeanwhile, {}), "changed meanwhile", "refused"},
      {refusalOf(RefusalKind::kVanished, "quorvane.ini"),
       "quorvane.ini: the new copy vanished before it took the file's place", "refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.reason, c.sentence);
    // Errno 0 leaves the choice to the refusal. The report's 23 characters leave 19 for words,
    // which "another user's link" and "link to a directory" fill to exactly 80; a longer report
    // would not leave them room.
    const std::string line = saveFailedLine("Error 75 at pgm-ctr: 63",
                                            briefReasons(kErrAccessDenied, 0, c.refusal.briefs()));
    EXPECT_EQ(line, std::string("Error 75 at pgm-ctr: 63 ") + c.words + kKeys) << c.sentence;
  }
}

// The classes the pad acts on, one row each; an errno in none acts as any failure.
TEST(ErrnoClass, EachErrnoIsInTheClassesThePadActsOn) {
  const struct {
    int error;
    // The classes are bits joined with |, since one errno can be in several; 0 means in none.
    unsigned classes;
  } cases[] = {
      {EPERM, kCallRefused | kNameCannotBeHad | kNoNewFile | kNotWritable},
      {EACCES, kNameCannotBeHad | kNoNewFile | kNotWritable | kTakesNoFiles},
      {EROFS, kNameCannotBeHad | kNotWritable | kTakesNoFiles},
      {ENOSYS, kCallRefused | kNoLocks | kNoDirectorySync},
      {EOPNOTSUPP, kCallRefused | kNoLocks | kNoDirectorySync | kTakesNoFiles},
      {ENOLCK, kNoLocks},
      {EINVAL, kNoLocks | kNoDirectorySync | kTakesNoFiles},
      {ENOSPC, kNoNewFile | kTakesNoFiles},
      {EDQUOT, kNoNewFile | kTakesNoFiles},
      {ENAMETOOLONG, kTakesNoFiles},
      {EMLINK, kTakesNoFiles},
      {EEXIST, kNameCannotBeHad},
      {ENOTEMPTY, kNameCannotBeHad},
      {EISDIR, kNameCannotBeHad},
      {ENOTDIR, kNameCannotBeHad},
      {EIO, 0},
      {EAGAIN, 0},
      {EXDEV, 0},
  };
  for (const auto& c : cases) {
    // Asks for each class, not just the expected ones, so an errno that slips into an extra class
    // fails as well. A class added to ErrnoClass has to be added to this list by hand.
    for (const ErrnoClass which :
         {kCallRefused, kNoLocks, kNameCannotBeHad, kNoNewFile, kNotWritable, kNoDirectorySync,
          kTakesNoFiles}) {
      EXPECT_EQ(inClass(c.error, which), (c.classes & which) != 0) << c.error << " " << which;
    }
  }
}

// Each part that is missing takes its punctuation with it: no reason, no colon; no file, no
// "cannot"; neither, and the report stands without brackets.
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
