// The words of a report: why a failure happened, on the bottom row after a
// failed save and on standard error when the pad ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_failure.h"

namespace qv {

// The system's reason for the errno behind the failure, or the pad's own for a
// failure with none; empty when there is nothing to say beyond the number.
std::string failureReason(std::uint16_t number, int error);

// The pad's own short words for why, for row 25, longest first: a refused file's from
// the refusal's words, else the errno's ("error n" for one without words of its own),
// else the error number's; none when nothing is known beyond the number.
std::vector<std::string> briefReasons(std::uint16_t number, int error,
                                      const std::vector<std::string>& refusal);

// Row 25 after a failed save, in code page 437 codes and at most 80 of them: the
// report, the longest of the brief reasons that fits whole, and the keys.
std::string saveFailedLine(std::string_view report, const std::vector<std::string>& reasons);

// The line on standard error: what failed on which file and why, then the report
// in parentheses; the report alone when nothing more is known.
std::string fatalLine(std::string_view report, std::string_view reason, const FileFailure& behind);

}  // namespace qv
