// The key decoder on arbitrary terminal bytes, split into arbitrary chunks.
//
// Input: [mode][control][chunk][control][chunk]... Mode bit 0 is UTF-8. Each control
// byte gives the length of the chunk after it (bits 0 to 4, plus one), whether the
// timeout passes after it (bit 7: flush) and whether a lone Esc is tried there
// (bit 6).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/input.h"
#include "console/key.h"
#include "console/key_decoder.h"

namespace qv::fuzz {
namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::abort();
}

// The scan codes the decoder may give: those of its own table and NUL's.
std::array<bool, 256> tableScans() {
  std::array<bool, 256> scans{};
  for (const KeySequence& sequence : keySequences()) {
    if (sequence.key.code == 0) scans[sequence.key.scan] = true;
  }
  scans[kScanCtrlSpace] = true;    // the NUL byte alone
  scans[kUncodedKey.scan] = true;  // a character code page 437 has no code for
  return scans;
}

void checkKeys(const std::deque<Input>& inputs) {
  static const std::array<bool, 256> scans = tableScans();
  for (const Input& input : inputs) {
    if (input.kind == Input::kBreak || input.kind == Input::kPasteStart ||
        input.kind == Input::kPasteEnd) {
      continue;
    }
    if (input.kind != Input::kKey)
      finding("the decoder gave something other than a key, a break or a paste's mark");
    const Key& key = input.key;
    if (key.code == 28) finding("Ctrl+\\ became a key");
    if (key.code != 0 && key.scan != 0) finding("a character key carries a scan code");
    if (key.code == 0 && !scans[key.scan]) finding("a scan code that is not in the table");
  }
}

// Whatever came before, once the timeout has passed a lone ESC is the Esc key alone.
void checkLoneEsc(const KeyDecoder& decoder) {
  KeyDecoder probe = decoder;
  std::deque<Input> keys;
  probe.flush(keys);
  if (probe.pending()) finding("the decoder still waits after a flush");
  keys.clear();
  probe.feed("\x1b", keys);
  if (!keys.empty()) finding("a lone ESC gave a key before the timeout");
  if (!probe.pending()) finding("a lone ESC is not held for the timeout");
  probe.flush(keys);
  if (keys.size() != 1 || keys.front() != keyInput(characterKey(27))) {
    finding("a lone ESC and the timeout did not give exactly the Esc key");
  }
}

struct Chunk {
  std::string_view bytes;
  bool flush = false;
  bool probe = false;
};

struct Decoded {
  std::deque<Input> keys;  // breaks among them, where they came
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Feeds each chunk whole, or byte by byte; the keys must come out the same.
Decoded decode(bool utf8, const std::vector<Chunk>& chunks, bool byteByByte) {
  KeyDecoder decoder(utf8);
  Decoded out;
  std::size_t fed = 0;
  for (const Chunk& chunk : chunks) {
    if (byteByByte) {
      for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
        decoder.feed(chunk.bytes.substr(i, 1), out.keys);
      }
    } else {
      decoder.feed(chunk.bytes, out.keys);
    }
    fed += chunk.bytes.size();
    if (!decoder.pending()) {
      // Nothing is held, so the timeout has nothing to give.
      const std::size_t before = out.keys.size();
      decoder.flush(out.keys);
      if (out.keys.size() != before) finding("a flush with nothing pending gave keys");
    }
    if (chunk.probe) checkLoneEsc(decoder);
    if (chunk.flush) {
      decoder.flush(out.keys);
      if (decoder.pending()) finding("the decoder still waits after a flush");
    }
    // No byte makes more than one key or break, ESC ESC x included.
    if (out.keys.size() > fed) finding("more keys than bytes");
  }
  checkKeys(out.keys);
  return out;
}

// Every sequence of the table, sent alone as xterm sends it and followed by the
// timeout, is its key.
void checkTable() {
  for (const KeySequence& sequence : keySequences()) {
    for (const bool utf8 : {false, true}) {
      KeyDecoder decoder(utf8);
      std::deque<Input> keys;
      decoder.feed("\x1b", keys);
      decoder.feed(sentForm(sequence), keys);
      decoder.flush(keys);
      if (keys.size() != 1 || keys.front() != keyInput(sequence.key)) {
        finding("a table sequence is not its key");
      }
    }
  }
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::fuzz::checkTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace qv::fuzz;
  if (size < 1) return 0;
  const bool utf8 = (bytes[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < input.size();) {
    const auto control = static_cast<std::uint8_t>(input[i++]);
    const std::size_t length = std::min<std::size_t>((control & 0x1F) + 1, input.size() - i);
    chunks.push_back(Chunk{input.substr(i, length), (control & 0x80) != 0, (control & 0x40) != 0});
    i += length;
  }
  const Decoded whole = decode(utf8, chunks, false);
  if (decode(utf8, chunks, true) != whole) finding("the keys depend on how the bytes were split");
  return 0;
}
