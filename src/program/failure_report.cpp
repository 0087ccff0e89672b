#include "program/failure_report.h"

#include <cerrno>
#include <cstring>

#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kRowWidth = 80;
// Code 0xFA is the middle dot on the screen, whatever the terminal's charset. Kept
// short so that the system's reason fits beside the report in most cases.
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

// The system's words where they are too long for the row beside the report.
const char* shortReason(int error) {
  switch (error) {
    case ENOSPC: return "disk full";
    case EDQUOT: return "over disk quota";
    case EROFS: return "read-only disk";
    case EIO: return "I/O error";
    case EBUSY: return "device busy";
    case EMFILE:
    case ENFILE: return "too many files open";
    case ENAMETOOLONG: return "name too long";
    case ELOOP: return "too many links";
    case ETXTBSY: return "file busy";
    case ENOMEM: return "out of memory";
    case EFBIG: return "file too large";
    case EACCES: return "no permission";
    case EPERM: return "not permitted";
    case EAGAIN:
    case ENOLCK: return "file locked";
    default: return nullptr;
  }
}

// At most `room` characters, at a word's end when that keeps at least half of them.
std::string_view shortened(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  const std::size_t blank = text.rfind(' ', room);
  if (blank != std::string_view::npos && blank * 2 >= room) return text.substr(0, blank);
  return text.substr(0, room);
}

}  // namespace

std::string failureReason(std::uint16_t number, int error) {
  if (error != 0) return std::strerror(error);
  const char* own = ownReason(number);
  return own != nullptr ? own : std::string();
}

std::string saveFailedLine(std::string_view report, std::string_view reason, int error) {
  std::string line(report);
  const std::size_t used = line.size() + kKeys.size();
  if (!reason.empty() && used + 2 <= kRowWidth) {
    const std::size_t room = kRowWidth - used - 1;
    const char* brief = reason.size() > room ? shortReason(error) : nullptr;
    line += ' ';
    line += shortened(brief != nullptr ? std::string_view(brief) : reason, room);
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
