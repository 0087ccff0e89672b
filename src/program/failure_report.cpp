#include "program/failure_report.h"

#include <cerrno>
#include <cstring>

#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kRowWidth = 80;
// Code 0xFA is the middle dot on the screen, whatever the terminal's charset.
constexpr std::string_view kKeys = " \xFA Esc: retry \xFA Ctrl+\\: leave unsaved";

// Failures the system gives no errno for.
const char* ownReason(std::uint16_t number) {
  switch (number) {
    case kErrOutOfMemory: return "out of memory";
    case kErrTooManyTexts: return "too many notes";
    case kErrTextTooLong: return "a note is too long";
    case kErrDiskFull: return "the disk is full";
    case kErrPastEnd: return "the file ends before its last note";
    case kErrBadFileName: return "not a valid file name";
    case kErrAccessDenied: return "access denied";
    case kErrPathNotFound: return "no such directory";
    default: return nullptr;
  }
}

// Row 25's words for an errno a save can meet, longest first; each fits beside any
// save's report and the keys.
std::vector<std::string> errnoBriefs(int error) {
  switch (error) {
    case ENOSPC: return {"disk full"};
    case EDQUOT: return {"quota full"};
    case EFBIG: return {"file too large"};
    case EROFS: return {"read-only disk"};
    case EIO: return {"disk error"};
    case ENOTCONN: return {"connection lost"};
    case ESTALE: return {"stale file handle", "stale"};
    case EACCES:
    case EPERM: return {"no permission"};
    case ENOSYS:
    case EOPNOTSUPP: return {"not supported"};
    case EBUSY: return {"busy"};
    case ENOENT: return {"no such file"};
    // The directory lock, held by another pad past the wait; "locked by another pad"
    // would not fit beside the keys.
    case EAGAIN: return {"held by another pad", "locked"};
    case ENOLCK: return {"no locks left"};
    case ETXTBSY: return {"file busy"};
    case EMFILE:
    case ENFILE: return {"too many files open", "too many files"};
    case ENAMETOOLONG: return {"name too long"};
    case ELOOP:
    case EMLINK: return {"too many links"};
    case ENOMEM: return {"out of memory"};
    case ENOTDIR: return {"not a directory"};
    case EISDIR: return {"is a directory"};
    case ENXIO:
    case ENODEV: return {"no such device"};
    case ENOMEDIUM: return {"no medium"};
    case ETIMEDOUT: return {"timed out"};
    case EINTR: return {"interrupted"};
    default: return {"error " + std::to_string(error)};
  }
}

// Row 25's words for a failure no errno stands behind.
std::vector<std::string> numberBriefs(std::uint16_t number) {
  switch (number) {
    case kErrOutOfMemory: return {"out of memory"};
    case kErrTooManyTexts: return {"too many notes"};
    case kErrTextTooLong: return {"a note is too long", "note too long"};
    case kErrDiskFull: return {"disk full"};
    case kErrPastEnd: return {"file ends early"};
    case kErrBadFileName: return {"bad file name"};
    case kErrAccessDenied: return {"no permission"};
    case kErrPathNotFound: return {"no such directory", "no directory"};
    default: return {};
  }
}

// What a refused file is, in a few words: from "quorvane.ini is a FIFO, not a regular
// file" comes "file is a FIFO", from "... leads to a directory, ..." "link to a directory".
std::vector<std::string> refusalBriefs(std::string_view refusal) {
  static constexpr std::string_view kNotRegular = ", not a regular file";
  static constexpr std::string_view kIs = " is ";
  static constexpr std::string_view kLeadsTo = " leads to ";
  if (refusal.ends_with(" owned by another user in a shared directory")) {
    return {"another user's link", "foreign link"};
  }
  if (refusal.ends_with(" is held by a reader")) return {"held by a reader", "locked"};
  if (refusal.ends_with(" is a dangling symbolic link")) return {"dangling link"};
  if (refusal.find(" is another user's journal of a save in place of ") != std::string_view::npos) {
    return {"another's journal", "foreign journal"};
  }
  if (refusal.find(" is a journal others may write of a save in place of ") !=
      std::string_view::npos) {
    return {"open journal"};
  }
  if (refusal.find(" is a journal a later version of quorvane left of a save in place of ") !=
      std::string_view::npos) {
    return {"later pad's journal", "later journal"};
  }
  if (refusal.ends_with(" is a symbolic link loop")) return {"link loop"};
  if (refusal.ends_with(kNotRegular)) {
    const std::string_view head = refusal.substr(0, refusal.size() - kNotRegular.size());
    // The kind follows the last of the two verbs: the file's name may hold either.
    const std::size_t is = head.rfind(kIs);
    const std::size_t leads = head.rfind(kLeadsTo);
    const bool throughLink =
        leads != std::string_view::npos && (is == std::string_view::npos || leads > is);
    std::string kind;
    if (throughLink) {
      kind = head.substr(leads + kLeadsTo.size());
    } else if (is != std::string_view::npos) {
      kind = head.substr(is + kIs.size());
    }
    if (kind.ends_with(" device")) kind = "a device";
    if (kind == "not a plain file") return {kind};
    if (!kind.empty()) return {(throughLink ? "link to " : "file is ") + kind, kind};
  }
  return {"refused"};
}

}  // namespace

std::string failureReason(std::uint16_t number, int error) {
  if (error != 0) return std::strerror(error);
  const char* own = ownReason(number);
  return own != nullptr ? own : std::string();
}

std::vector<std::string> briefReasons(std::uint16_t number, int error, std::string_view refusal) {
  if (!refusal.empty()) return refusalBriefs(refusal);
  if (error != 0) return errnoBriefs(error);
  return numberBriefs(number);
}

std::string saveFailedLine(std::string_view report, const std::vector<std::string>& reasons) {
  std::string line(report);
  for (const std::string& reason : reasons) {
    if (line.size() + 1 + reason.size() + kKeys.size() > kRowWidth) continue;
    line += ' ';
    line += reason;
    break;
  }
  line += kKeys;
  return line.substr(0, kRowWidth);
}

std::string fatalLine(std::string_view report, std::string_view reason, const FileFailure& behind) {
  std::string line;
  if (!behind.action.empty()) {
    line = "cannot " + behind.action;
    if (!behind.name.empty()) line += " " + behind.name;
    if (!reason.empty()) line += ": ";
  }
  if (line.empty() && reason.empty()) return std::string(report);
  line += reason;
  line += " (";
  line += report;
  line += ')';
  return line;
}

}  // namespace qv
