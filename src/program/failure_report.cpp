#include "program/failure_report.h"

#include <cstring>

#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kRowWidth = 80;
// Code 0xFA is the middle dot on the screen, whatever the terminal's charset.
constexpr std::string_view kKeys = " \xFA Esc: try again \xFA Ctrl+\\: leave without saving";

// Failures the system gives no errno for.
const char* ownReason(std::uint16_t number) {
  switch (number) {
    case kErrOutOfMemory: return "out of memory";
    case kErrTooManyTexts: return "too many notes";
    case kErrTextTooLong: return "a note is too long";
    case kErrDiskFull: return "the disk is full";
    case kErrPastEnd: return "the file ends before its last note";
    case kErrBadFileName: return "not a valid file name";
    case kErrAccessDenied: return "not a plain file";
    case kErrPathNotFound: return "no such directory";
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

std::string saveFailedLine(std::string_view report, std::string_view reason) {
  std::string line(report);
  const std::size_t used = line.size() + kKeys.size();
  if (!reason.empty() && used + 2 <= kRowWidth) {
    line += ' ';
    line += shortened(reason, kRowWidth - used - 1);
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
