// A file the pad will not touch at all, and why, in words for the user. Raised inside
// the channels and turned into its error number at their edge, where the words are kept.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qv {

struct Refusal {
  std::uint16_t number;
  std::string reason;  // "quorvane.ini is a FIFO, not a regular file"
};

// What a file that is not a regular one is, for the reason: "a FIFO", "a directory".
const char* kindName(mode_t mode);

}  // namespace qv
