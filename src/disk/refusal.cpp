/*
 * Turns a refusal's kind into the error number and sentence it is raised with, and later into
 * shorter phrases for a narrow display. Both builders fill a `Refusal` by value, and the file
 * type's wording comes from one shared function. `briefs()` works from the stored kind, mode and
 * link flag, never from the sentence, so rewording a reason leaves the short forms alone.
 */
#include "disk/refusal.h"

#include <sys/stat.h>

#include "values/failure.h"

namespace qv {

// The mode's type bits decide; permission bits play no part. A mode of 0 matches no test and gets
// the last phrase, which `briefs()` compares against by its text: change the two together.
const char* kindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a plain file";
}

Refusal refusalOf(RefusalKind kind, const std::string& shown, const std::string& about) {
  // Only the three journal sentences use this tail, so `about` may stay empty for the other kinds.
  const std::string of = " of a save in place of " + about + " that was cut short";
  switch (kind) {
    case RefusalKind::kDanglingLink:
      return {kind, kErrPathNotFound, shown + " is a dangling symbolic link"};
    case RefusalKind::kLinkLoop:
      return {kind, kErrPathNotFound, shown + " is a symbolic link loop"};
    case RefusalKind::kAnotherUsersLink:
      return {kind, kErrAccessDenied,
              shown + " is a symbolic link owned by another user in a shared directory"};
    case RefusalKind::kAnotherUsersFile:
      return {kind, kErrAccessDenied, shown + " is a file of another user in a shared directory"};
    // No mode is known here, so the words are the general ones; a caller that has the mode gets
    // the type named by calling `notRegularFile` itself.
    case RefusalKind::kNotRegular: return notRegularFile(shown, 0, false);
    case RefusalKind::kHeldByReader:
      return {kind, kErrWriteProtected, shown + " is held by a reader"};
    case RefusalKind::kAnotherUsersJournal:
      return {kind, kErrAccessDenied,
              shown + " is another user's journal" + of +
                  ": only that user's pad may put the file right; until the journal is gone "
                  "the file is neither read nor saved"};
    case RefusalKind::kOpenJournal:
      return {kind, kErrAccessDenied,
              shown + " is a journal others may write" + of +
                  ": its bytes are not put in the file; check the file and remove the journal, "
                  "or make it yours alone (chmod go-w)"};
    case RefusalKind::kLaterJournal:
      return {kind, kErrAccessDenied,
              shown + " is a journal a later version of quorvane left" + of +
                  ": start that version to put the file right"};
    // Not a refusal of the file: the words say why the save stopped.
    case RefusalKind::kChangedMeanwhile: return {kind, kErrWriteProtected, "changed meanwhile"};
    case RefusalKind::kVanished:
      return {kind, kErrFileNotFound,
              shown + ": the new copy vanished before it took the file's place"};
  }
  // Each enumerator returns above; only a value outside them comes here.
  return {kind, kErrAccessDenied, shown};
}

// Mode and flag are stored as well as worded, because `briefs()` needs them: a FIFO behind a link
// gives "leads to a FIFO" here and "link to a FIFO", then "a FIFO", there.
Refusal notRegularFile(const std::string& shown, mode_t mode, bool throughLink) {
  return {RefusalKind::kNotRegular, kErrAccessDenied,
          shown + (throughLink ? " leads to " : " is ") + kindName(mode) + ", not a regular file",
          mode, throughLink};
}

std::vector<std::string> Refusal::briefs() const {
  switch (kind) {
    case RefusalKind::kDanglingLink: return {"dangling link"};
    case RefusalKind::kLinkLoop: return {"link loop"};
    case RefusalKind::kAnotherUsersLink: return {"another user's link", "foreign link"};
    case RefusalKind::kNotRegular: {
      std::string what = kindName(mode);
      // This phrase would not read right after "link to " or "file is ", so it stands alone.
      if (what == "not a plain file") return {what};
      if (S_ISCHR(mode) || S_ISBLK(mode)) what = "a device";
      return {(throughLink ? "link to " : "file is ") + what, what};
    }
    case RefusalKind::kHeldByReader: return {"held by a reader", "locked"};
    case RefusalKind::kAnotherUsersJournal: return {"another's journal", "foreign journal"};
    case RefusalKind::kOpenJournal: return {"open journal"};
    case RefusalKind::kLaterJournal: return {"later pad's journal", "later journal"};
    case RefusalKind::kAnotherUsersFile:
    case RefusalKind::kChangedMeanwhile:
    case RefusalKind::kVanished: break;
  }
  return {"refused"};
}

}  // namespace qv
