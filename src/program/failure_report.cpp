/*
 * Turns an error number, an errno or a refusal's words into the text of a report. For row 25,
 * briefReasons lists candidates and saveFailedLine takes the first that fits; for standard error,
 * failureReason gives one reason and fatalLine builds the sentence around it. A nonzero errno wins
 * over the table in both lookups.
 */
#include "program/failure_report.h"

#include <cerrno>
#include <cstring>

#include "disk/os_error.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kRowWidth = 80;
// Code 0xFA is the middle dot on the screen, whatever the terminal's charset.
constexpr std::string_view kKeys = " \xFA Esc: retry \xFA Ctrl+\\: leave unsaved";

// Failures the system gives no errno for: the reason on standard error, and row 25's
// words, longest first.
struct OwnRow {
  std::uint16_t number;
  const char* reason;
  const char* brief;
  const char* shorter;  // nullptr: none
};
constexpr OwnRow kOwnRows[] = {
    {kErrOutOfMemory, "out of memory", "out of memory", nullptr},
    {kErrTooManyTexts, "too many notes", "too many notes", nullptr},
    {kErrTextTooLong, "a note is too long", "a note is too long", "note too long"},
    {kErrDiskFull, "the disk is full", "disk full", nullptr},
    {kErrPastEnd, "the file ends before its last note", "file ends early", nullptr},
    {kErrBadFileName, "not a valid file name", "bad file name", nullptr},
    {kErrAccessDenied, "access denied", "no permission", nullptr},
    {kErrPathNotFound, "no such directory", "no such directory", "no directory"},
};

const OwnRow* ownRowOf(std::uint16_t number) {
  for (const OwnRow& row : kOwnRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

}  // namespace

std::string failureReason(std::uint16_t number, int error) {
  if (error != 0) return std::strerror(error);
  const OwnRow* own = ownRowOf(number);
  return own != nullptr ? own->reason : std::string();
}

std::vector<std::string> briefReasons(std::uint16_t number, int error,
                                      const std::vector<std::string>& refusal) {
  if (!refusal.empty()) return refusal;
  if (error != 0) return errnoBriefs(error);
  const OwnRow* own = ownRowOf(number);
  if (own == nullptr) return {};
  if (own->shorter == nullptr) return {own->brief};
  return {own->brief, own->shorter};
}

std::string saveFailedLine(std::string_view report, const std::vector<std::string>& reasons) {
  std::string line(report);
  for (const std::string& reason : reasons) {
    // The keys take 37 columns, so the report, a blank and the reason share 43. After a report of
    // 25, "a note is too long" makes 81 and is passed over, while "note too long" makes 76 and is
    // taken.
    if (line.size() + 1 + reason.size() + kKeys.size() > kRowWidth) continue;
    line += ' ';
    line += reason;
    break;
  }
  line += kKeys;
  // This cuts only where the report alone is longer than 43, and then the keys lose their end.
  return line.substr(0, kRowWidth);
}

std::string fatalLine(std::string_view report, std::string_view reason, const FileFailure& behind) {
  std::string line;
  // A name without an action is left out. Action "open", name "a.txt" and reason "access denied"
  // give "cannot open a.txt: access denied", then the report in parentheses.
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
