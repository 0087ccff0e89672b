// What a merge needs to know later, in the user's state directory only and private to
// the user: the notes each of the last saves had read (the base of a merge with a synced
// copy of the file one of them wrote), and the pages a merge driver kept one side of.
// Each is one file a data file, rewritten whole under a new name renamed over the old.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "disk/own_files.h"

namespace qv {

// A file's bytes as the records tell them: their size and their hash (ContentHash).
struct BytesSeen {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const BytesSeen&, const BytesSeen&) = default;
};

// The notes a save had read before it wrote `written`: the count, and a digest
// (ContentHash) of each note that was not empty; a page not named was empty.
struct ReadRecord {
  BytesSeen written;
  int count = 0;
  std::vector<std::pair<int, std::uint64_t>> digests;  // by page
};

// A save's record of what it had read. Only the newest kMostReadRecords that fit in
// kMostReadBytes are kept, so a base is never older than the last saves of this host:
// 0, or the errno.
inline constexpr std::size_t kMostReadRecords = 20;
// And no more of them than fit here: a save of 30,000 notes makes a record of 360 KB.
inline constexpr std::size_t kMostReadBytes = std::size_t{1} << 20;
int addReadRecord(OwnFiles& home, const ReadRecord& record) noexcept;
// Every record kept, oldest first; none where there is none or it is not the user's alone.
std::vector<ReadRecord> readRecords(OwnFiles& home) noexcept;
// The record of the save that wrote `bytes`, where this host made one.
std::optional<ReadRecord> findReadRecord(OwnFiles& home, const BytesSeen& bytes) noexcept;

// The pages a merge driver kept one side's text of, and the bytes it left the file with.
struct SettledRecord {
  BytesSeen result;
  std::vector<int> pages;
};
int writeSettled(OwnFiles& home, const SettledRecord& record) noexcept;
std::optional<SettledRecord> readSettled(OwnFiles& home) noexcept;

}  // namespace qv
