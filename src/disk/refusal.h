// A file the pad will not touch at all, and why: a kind that renders both the sentence
// for standard error and row 25's few words, so neither is parsed out of the other.
// Raised inside the channels and turned into its error number at their edge.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum class RefusalKind : std::uint8_t {
  kDanglingLink,
  kLinkLoop,
  kAnotherUsersLink,  // a link of a third user in a sticky shared directory
  kAnotherUsersFile,  // likewise a file
  kNotRegular,        // a FIFO, a device, a directory..., or a link to one
  kHeldByReader,
  kAnotherUsersJournal,
  kOpenJournal,   // a journal others may write
  kLaterJournal,  // a journal of a later version's form
  kChangedMeanwhile,
  kVanished,  // the new copy went before it took the file's place
};

struct Refusal {
  RefusalKind kind;
  std::uint16_t number;
  std::string reason;  // "quorvane.ini is a FIFO, not a regular file"
  // kNotRegular: what the file is, and whether a link led to it.
  mode_t mode = 0;
  bool throughLink = false;

  // Row 25's words for it, longest first.
  std::vector<std::string> briefs() const;
};

// `shown` is the file's name as the user gave it. `about` is the data file's name, for
// the journals' sentences.
Refusal refusalOf(RefusalKind kind, const std::string& shown, const std::string& about = {});
Refusal notRegularFile(const std::string& shown, mode_t mode, bool throughLink);

// What a file that is not a regular one is, for the reason: "a FIFO", "a directory".
const char* kindName(mode_t mode);

}  // namespace qv
