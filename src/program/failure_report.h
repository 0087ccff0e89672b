// The words of a report: why a failure happened, on the bottom row after a
// failed save and on standard error when the pad ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_failure.h"

namespace qv {

// The system's reason for the errno behind the failure, or the pad's own for a
// failure with none; empty when there is nothing to say beyond the number.
std::string failureReason(std::uint16_t number, int error);

// Row 25 after a failed save, in code page 437 codes and at most 80 of them: the
// report, the reason and the keys. Where the reason does not fit, the pad's own
// short words for `error` stand in, else it is cut; the keys never are.
std::string saveFailedLine(std::string_view report, std::string_view reason, int error = 0);

// The line on standard error: what failed on which file and why, then the report
// in parentheses; the report alone when nothing more is known.
std::string fatalLine(std::string_view report, std::string_view reason, const FileFailure& behind);

}  // namespace qv
