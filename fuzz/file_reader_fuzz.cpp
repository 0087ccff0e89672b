// The reading side of the channels on arbitrary file bytes, and the file number
// format against its own token conversion.
//
// Input: [largest block][repeat][steer count][steer bytes...][file bytes...]. The
// steer bits choose number (0) or text (1) reads; the file bytes become quorvane.ini
// in memory, repeated to just past the text length limit when the repeat byte is FF,
// so that limit is reachable from a small input.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "disk/file_system.h"
#include "files/channels.h"
#include "files/file_number.h"
#include "finding.h"
#include "support/memory_file_system.h"
#include "values/failure.h"
#include "values/number.h"
#include "values/text.h"

namespace qv::fuzz {
namespace {

constexpr int kChannel = 1;
constexpr int kRecordLength = 128;
constexpr std::size_t kLargestDrawnBlock = 32767;
const char* const kFileName = "quorvane.ini";

// Holds the one input file in memory and checks its block reads: each asks for
// exactly the one block the file's size and the largest block give, at the offset
// right after the bytes already delivered, never past the end, and none follows the
// read that hit the end.
class WatchedFileSystem : public testing::MemoryFileSystem {
 public:
  WatchedFileSystem(const std::string& data, std::size_t largestBlock)
      : blockSize_(readBlockFor(static_cast<off_t>(data.size()), largestBlock)),
        fileSize_(data.size()) {
    writeFile(kFileName, data);
  }

  SysResult openAt(int dir, const std::string& path, int flags, mode_t mode) override {
    const SysResult opened = MemoryFileSystem::openAt(dir, path, flags, mode);
    if (!opened.failed()) ++openFiles_;
    // Only the data file's reads are the reader's: the lock reads a file of its own.
    if (!opened.failed() && path.ends_with(kFileName) && (flags & O_PATH) == 0) {
      dataFds_.push_back(static_cast<int>(opened.value));
    }
    return opened;
  }
  SysResult close(int fd) override {
    std::erase(dataFds_, fd);
    const SysResult closed = MemoryFileSystem::close(fd);
    if (!closed.failed()) --openFiles_;
    return closed;
  }
  SysResult pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    if (std::find(dataFds_.begin(), dataFds_.end(), fd) == dataFds_.end()) {
      return MemoryFileSystem::pread(fd, buffer, size, offset);
    }
    if (ended_) finding("a block was read after the end of the file");
    if (size != blockSize_) finding("a block read asked for other than one block");
    if (offset != static_cast<off_t>(delivered_)) finding("a block read skipped or repeated bytes");
    if (delivered_ > fileSize_) finding("a block read started past the end of the file");
    const SysResult got = MemoryFileSystem::pread(fd, buffer, size, offset);
    if (got.failed()) finding("a block read of a plain file failed");
    if (got.value == 0) ended_ = true;
    delivered_ += static_cast<std::size_t>(got.value);
    return got;
  }

  long openFiles() const { return openFiles_; }

 private:
  std::size_t blockSize_;
  std::size_t fileSize_;
  std::size_t delivered_ = 0;
  bool ended_ = false;
  long openFiles_ = 0;
  std::vector<int> dataFds_;
};

struct Outcome {
  bool text = false;
  int error = 0;  // 0: the read gave a value
  std::uint64_t numberBits = 0;
  std::string bytes;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::size_t largestBlockFor(std::uint8_t selector) {
  static constexpr std::size_t kLarge[] = {128,  255,  256,   512,
                                           1000, 4096, 16384, kLargestDrawnBlock};
  constexpr std::size_t kLargeCount = sizeof kLarge / sizeof kLarge[0];
  if (selector < 256 - kLargeCount) return 1 + selector;
  return kLarge[selector - (256 - kLargeCount)];
}

// Reads in the drawn order, over and over, until the data has ended and a few more
// reads of both kinds have confirmed it. Each successful read takes at least one byte,
// so more successes than bytes means the reader made items up past the data.
std::vector<Outcome> readAll(const std::string& data, std::size_t largestBlock,
                             const std::vector<bool>& kinds) {
  WatchedFileSystem fs(data, largestBlock);
  std::vector<Outcome> outcomes;
  {
    Channels channels(fs);
    channels.setBlocks({.read = largestBlock});
    channels.openTextFile(Text(kFileName), kChannel, FileMode::kInput, kRecordLength);
    std::size_t successes = 0;
    int readsAfterEnd = 0;
    for (std::size_t i = 0; readsAfterEnd < 4; ++i) {
      if (i > data.size() + 8) finding("the reads never reached the end of the data");
      Outcome outcome;
      outcome.text = kinds[i % kinds.size()];
      try {
        if (outcome.text) {
          const Text text = channels.readTextRecord(kChannel);
          if (text.size() > kMaxTextLength) finding("a text longer than the limit was read");
          outcome.bytes = std::string(text.bytes());
        } else {
          const double value = channels.readNumberRecord(kChannel);
          if (!std::isfinite(value)) finding("a number read is not finite");
          std::memcpy(&outcome.numberBits, &value, sizeof value);
        }
      } catch (const Failure& failure) {
        outcome.error = failure.number;
      }
      const bool pastEnd = outcome.error == kErrPastEnd;
      if (readsAfterEnd > 0 && !pastEnd) finding("a read after the end did not fail with 62");
      if (pastEnd) ++readsAfterEnd;
      if (outcome.error == 0 && ++successes > data.size()) finding("more items read than bytes");
      if (outcome.error != 0 && !pastEnd && !(outcome.text && outcome.error == kErrTextTooLong)) {
        finding("a read failed with an unexpected error");
      }
      outcomes.push_back(std::move(outcome));
    }
    channels.closeAll();
    try {
      channels.readNumberRecord(kChannel);
      finding("a channel could be read after closeAll");
    } catch (const Failure& failure) {
      if (failure.number != kErrChannelNotOpen) finding("a closed channel gave the wrong error");
    }
  }
  if (fs.openFiles() != 0) finding("a file was left open");
  return outcomes;
}

// The pad writes only single-precision numbers; reading one back must give it again.
void checkFormatRoundTrip(float value) {
  if (!std::isfinite(value)) return;
  const std::string written = formatFileNumber(value);
  if (written.empty() || written.size() > 22) finding("a formatted number has an odd length");
  for (const char c : written) {
    if (std::string_view("0123456789.-+E").find(c) == std::string_view::npos) {
      finding("a formatted number holds an unexpected character");
    }
  }
  if (toNumber(convertNumberToken(written)) != value) {
    finding("a number did not survive its file format");
  }
}

// A value held at higher precision loses digits once, when first written; after that
// its written form is stable.
void checkFormatIsStable(double value) {
  if (!std::isfinite(value)) return;
  const std::string written = formatFileNumber(value);
  if (formatFileNumber(convertNumberToken(written)) != written) {
    finding("a written number reads back as a different one");
  }
}

void checkToken(std::string_view token) {
  const double value = convertNumberToken(token);
  if (!std::isfinite(value)) finding("a token converted to a value that is not finite");
  if (!std::isfinite(toNumber(value))) {
    finding("a converted token rounded to a value that is not finite");
  }
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace qv::fuzz;
  if (size < 3) return 0;
  const std::size_t largestBlock = largestBlockFor(bytes[0]);
  const bool repeat = bytes[1] == 0xFF;
  const std::size_t steerCount = std::min<std::size_t>(bytes[2] % 17, size - 3);
  std::vector<bool> kinds;
  for (std::size_t i = 0; i < steerCount; ++i) {
    for (int bit = 0; bit < 8; ++bit) kinds.push_back(((bytes[3 + i] >> bit) & 1) != 0);
  }
  if (kinds.empty()) kinds = {false, true};  // the pad's own order: a count, then notes
  const std::string_view body(reinterpret_cast<const char*>(bytes) + 3 + steerCount,
                              size - 3 - steerCount);

  float asFloat = 0;
  if (body.size() >= sizeof asFloat) std::memcpy(&asFloat, body.data(), sizeof asFloat);
  checkFormatRoundTrip(asFloat);
  double asDouble = 0;
  if (body.size() >= sizeof asDouble) std::memcpy(&asDouble, body.data(), sizeof asDouble);
  checkFormatIsStable(asDouble);
  checkToken(body.substr(0, 300));

  std::string data(body);
  while (repeat && !body.empty() && data.size() <= qv::kMaxTextLength + 16) data += body;

  const long textsBefore = qv::Text::liveCount();
  {
    const auto drawn = readAll(data, largestBlock, kinds);
    // Where the block boundaries fall must not change a single item: the blocks a
    // real file gets hold all of this one.
    if (readAll(data, qv::Channels::Blocks{}.read, kinds) != drawn) {
      finding("items depend on the block size");
    }
  }
  if (qv::Text::liveCount() != textsBefore) finding("the live text count drifted");
  return 0;
}
