// The whole pad on the headless backend: an arbitrary data file and key script in,
// and the run must end, cleanly, with the file holding what was in memory and nothing
// another pad saved lost: each version kept in a file of its own holds bytes the file had.
//
// Input: [flags][data length, 2 bytes little-endian]([fault call][fault kind])[data...]
// [script...]. Flags bit 0: no data file at all; bit 1: one file system call fails (the
// two fault bytes follow; bit 7 of the second also makes the pad read and write in
// blocks of 16 bytes, so the fault can land on any block of a load or piece of a save); bits 5 to 7
// all set: the data is repeated 128 to 1024 times (bits 2 to 4), so large files and counts are
// reachable from a small input. Script bytes are character keys, except 0, which takes the next
// byte as a key without a character, a break (FF), a terminate request (FE), or (FD, then one byte
// b) another pad's save: once the keys before it are used up, the data file is replaced by a new
// one with its byte at b times 7, modulo its size, flipped in its lowest bit. Every
// script ends in Enter and Esc, which leave line entry if it is open and then save, and
// one more Esc, which saves again if a fault made the first save fail.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/headless_backend.h"
#include "console/key.h"
#include "disk/file_system.h"
#include "files/channels.h"
#include "finding.h"
#include "frame/frame.h"
#include "program/pad.h"
#include "program/session.h"
#include "store/save_merge.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/path_calls.h"
#include "values/failure.h"
#include "values/number.h"
#include "values/text.h"

namespace qv::fuzz {
namespace {

const char* const kDataFile = "quorvane.ini";
const char* const kBackupFile = "quorvane.bak";
constexpr std::size_t kMaxEvents = 512;

// Generous per unit of work, so that only a run that does not end reaches it. The
// base covers the repair of a short file with the largest usable count: appending,
// reading and saving 32766 notes.
constexpr long kBaseStatements = 1'000'000;
constexpr long kStatementsPerEvent = 5'000;
constexpr long kStatementsPerByte = 50;

// The keys without a character a terminal can send, the pager's own three first.
constexpr std::uint8_t kScans[] = {
    kScanLeft,   kScanRight, kScanDelete, kScanLeft, kScanRight,  kScanDelete,
    kScanUp,     kScanDown,  kScanHome,   kScanEnd,  kScanPageUp, kScanPageDown,
    kScanInsert, kScanF1,    kScanF2,     kScanF3,   kScanF4,     kScanF5,
    kScanF6,     kScanF7,    kScanF8,     kScanF9,   kScanF10,    kScanF11,
    kScanF12,    15,         16,          30,        50,          120,
};
constexpr std::size_t kScanCount = sizeof kScans / sizeof kScans[0];

struct Script {
  bool breakOrTerminate = false;
  std::size_t events = 0;
  bool otherSave = false;     // the script stopped at another pad's save
  std::uint8_t changeAt = 0;  // which byte that save changes
  std::string_view rest;      // the keys after it
};

constexpr std::uint8_t kOtherSave = 0xFD;

// Keys up to the end of the script or to another pad's save; the closing Enter and Esc
// only when the script is done.
Script loadScript(std::string_view bytes, HeadlessBackend& backend) {
  Script script;
  for (std::size_t i = 0; i < bytes.size() && script.events < kMaxEvents; ++i, ++script.events) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte != 0) {
      backend.addKey(characterKey(byte));
      continue;
    }
    if (i + 1 == bytes.size()) break;
    const auto special = static_cast<std::uint8_t>(bytes[++i]);
    if (special == kOtherSave && i + 1 < bytes.size()) {
      script.otherSave = true;
      script.changeAt = static_cast<std::uint8_t>(bytes[i + 1]);
      script.rest = bytes.substr(i + 2);
      return script;
    }
    if (special == 0xFF) {
      backend.addBreak();
      script.breakOrTerminate = true;
    } else if (special == 0xFE) {
      backend.addTerminate();
      script.breakOrTerminate = true;
    } else if (special < 0x80) {
      backend.addKey(scanKey(kScans[special % kScanCount]));
    } else {
      backend.addKey(scanKey(static_cast<std::uint8_t>(special - 0x80)));
    }
  }
  for (const std::uint8_t code : {13, 27, 27}) backend.addKey(characterKey(code));
  script.events += 3;
  return script;
}

// The save has no escape for a double quote, so the pad writes an apostrophe instead.
std::string asSaved(std::string_view note) {
  std::string out(note);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

// What the data file held on the way: the file the run started with, the file at each
// point another pad's save came, and each file that save left. Every version a run keeps
// is one of them.
struct History {
  std::vector<std::string> contents;
  std::string before;  // the file at the one other save, and the one it left
  std::string other;
  int otherSaves = 0;
};

// Whether `name` is a file kept for the data file for `why`:
// "quorvane.ini.<yyyymmdd-hhmmss>.<why>", maybe with ".<n>" after it.
bool isKeptName(std::string_view name, std::string_view why) {
  const std::string_view start = "quorvane.ini.";
  if (!name.starts_with(start) || name.size() < start.size() + 17) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    const char c = name[start.size() + i];
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  std::string_view tail = name.substr(start.size() + 15);
  if (!tail.starts_with('.') || !tail.substr(1).starts_with(why)) return false;
  tail.remove_prefix(why.size() + 1);
  return tail.empty() || (tail.size() > 1 && tail[0] == '.' &&
                          tail.substr(1).find_first_not_of("0123456789") == std::string::npos);
}

// A version of the data file a save or a repair kept in a file of its own.
// A backup goes under a name of its own too where quorvane.bak cannot be had, or the bytes
// an older quorvane.bak held do.
bool isVersionName(std::string_view name) {
  return isKeptName(name, "conflict") || isKeptName(name, "dropped") || isKeptName(name, "backup");
}

// The count and the notes of the file `name` as a start reads them; none without a usable
// count or where it cannot be read.
std::optional<std::vector<std::string>> notesOf(FileSystem& files, const std::string& name) {
  Channels channels(files);
  std::vector<std::string> notes;
  try {
    channels.openTextFile(Text(name), 1, FileMode::kInput, 128);
    const Number count = toNumber(channels.readNumberRecord(1));
    if (!(count > 0.5f && count <= 32766.5f)) return std::nullopt;
    const Number top = std::max(count, static_cast<Number>(*roundToIndex(count)));
    try {
      for (Number index = 1; index <= top; index = index + 1) {
        notes.push_back(channels.readTextBytes(1));
      }
    } catch (const Failure& failure) {
      if (failure.number != kErrPastEnd) return std::nullopt;
      while (notes.size() < static_cast<std::size_t>(*roundToIndex(top))) notes.emplace_back();
    }
  } catch (const Failure&) {
    return std::nullopt;
  }
  channels.closeAll();
  return notes;
}

// A note another pad's save changed is in the file this pad saved, or that other file
// is in a version of its own: nothing it wrote is lost. Checked where there was one
// other save and both files have usable counts.
void checkNothingLost(testing::MemoryFileSystem& files, const History& history) {
  if (history.otherSaves != 1) return;
  files.writeFile("before.check", history.before);
  files.writeFile("other.check", history.other);
  const auto before = notesOf(files, "before.check");
  const auto other = notesOf(files, "other.check");
  const auto saved = notesOf(files, kDataFile);
  unlinkPath(files, "before.check");
  unlinkPath(files, "other.check");
  if (!before || !other || !saved) return;
  bool kept = false;
  for (const std::string& name : files.names()) {
    if (isVersionName(name) && files.readFile(name) == history.other) kept = true;
  }
  const auto noteAt = [](const std::vector<std::string>& notes, std::size_t i) {
    return i < notes.size() ? notes[i] : std::string();
  };
  for (std::size_t i = 0; i < other->size(); ++i) {
    if ((*other)[i] == noteAt(*before, i) || (*other)[i] == noteAt(*saved, i)) continue;
    if (!kept) finding("a note another pad saved is in neither the file nor a version");
  }
}

// Reads the saved file back as the next start would and compares it with the notes
// the pad held: the count as it was, then one note per step of the save's loop. After
// another pad's save the notes saved are the merged ones, which the pages took too where
// the live-text limit let them all in; a file left as found (as the other pad saved it,
// or as this pad read it, where it held every note this pad changed) holds the same
// notes in a form of its own, and may hold more than its notes.
void checkSavedFile(Pad& pad, FileSystem& files, bool leftAsFound) {
  Channels channels(files);
  try {
    channels.openTextFile(Text(kDataFile), 1, FileMode::kInput, 128);
    const Number count = toNumber(channels.readNumberRecord(1));
    // One left without a usable count was not merged: the pad changed nothing.
    if (leftAsFound && !(count > 0.5f && count <= 32766.5f)) {
      channels.closeAll();
      return;
    }
    const MergedNotes& merged = saveOf(pad).merged;
    // A merge the pages could not take whole leaves the base unlike any file, so the next
    // look merges again.
    const bool tookAll = !merged.active || saveOf(pad).base.print.exists;
    if (count != (merged.active ? merged.count : pad.noteCount)) {
      finding("the saved count differs from the count in memory");
    }
    if (tookAll && count != pad.noteCount) finding("the pages have another count than saved");
    // The save runs to the table's top where that is above the count.
    const Number top = merged.active
                           ? static_cast<Number>(merged.notes.size() - 1)
                           : std::max(pad.noteCount, static_cast<Number>(pad.notes.upperBound()));
    // A file left as found holds the notes as they were, double quotes and all, and may
    // end before its last notes, which a start completes with empty ones.
    bool ended = false;
    for (Number index = 1; index <= top; index = index + 1) {
      std::string saved;
      if (!ended) {
        try {
          saved = channels.readTextBytes(1);
        } catch (const Failure& failure) {
          if (!leftAsFound || failure.number != kErrPastEnd) throw;
          ended = true;
        }
      }
      const std::string_view page = tookAll ? pad.notes.element(index).bytes() : "";
      const std::string_view held =
          merged.active ? std::string_view(merged.notes[static_cast<std::size_t>(index)]) : page;
      if (saved != (leftAsFound ? std::string(held) : asSaved(held))) {
        finding("a saved note differs from the note in memory");
      }
      if (tookAll && page != held) finding("a page shows another note than the merge saved");
    }
  } catch (const Failure&) {
    finding("the saved file could not be read back");
  }
  if (!leftAsFound) {
    try {
      channels.readTextRecord(1);
      finding("the saved file holds more than the notes");
    } catch (const Failure& failure) {
      if (failure.number != kErrPastEnd) finding("the saved file ends in something unreadable");
    }
  }
  channels.closeAll();
}

// A private file is left behind only when the call that would remove it failed. A
// version holds bytes the data file had; the notes a hang-up kept stay only where the
// save did not go through, or where their removal failed and the pad said so. The lock
// file beside the data file stays by design; the listing leaves it out.
void checkDirectory(const testing::MemoryFileSystem& files, bool saved, bool leftoverAllowed,
                    const History& history, const std::vector<std::string>& notices) {
  bool data = false;
  for (const std::string& name : files.names()) {
    if (name == kDataFile) {
      data = true;
    } else if (isVersionName(name)) {
      const std::optional<std::string> bytes = files.readFile(name);
      if (!bytes || std::find(history.contents.begin(), history.contents.end(), *bytes) ==
                        history.contents.end()) {
        finding("a version holds bytes the data file never had");
      }
    } else if (isKeptName(name, "rescue")) {
      const bool said = std::any_of(notices.begin(), notices.end(), [&](const std::string& line) {
        return line.find(name) != std::string::npos &&
               line.find("could not be removed") != std::string::npos;
      });
      if (saved && !(leftoverAllowed && said)) {
        finding("the save went through, but the notes a hang-up kept are still there");
      }
    } else if (name != kBackupFile && !leftoverAllowed) {
      finding("the run left a file other than the data file, its backup and its versions");
    }
  }
  if (saved && !data) finding("the run saved, but there is no data file");
}

// Another pad's save while this one runs: a new file renamed into place, one byte
// different from the file there now (or the default file where there is none).
void saveElsewhere(testing::MemoryFileSystem& files, std::uint8_t changeAt, History& history) {
  std::string bytes = files.readFile(kDataFile).value_or("");
  history.contents.push_back(bytes);
  history.before = bytes;
  if (bytes.empty()) {
    bytes = "8\r\n";
    for (int i = 0; i < 8; ++i) bytes += "\"\"\r\n";
  }
  bytes[(static_cast<std::size_t>(changeAt) * 7) % bytes.size()] ^= 1;
  files.writeFile("other.tmp", bytes);
  renamePath(files, "other.tmp", kDataFile);
  history.contents.push_back(bytes);
  history.other = bytes;
  ++history.otherSaves;
}

// One call of the run fails: the n-th of any kind with an errno, or the n-th write
// stores half its bytes.
struct Fault {
  bool armed = false;
  long call = 0;
  int error = 0;  // 0: a short write
  bool smallBlocks = false;
};

constexpr std::size_t kSmallBlock = 16;

// The pad's file system, which also notes every file the pad puts at the data file's
// name, and what the data file holds once a rewrite in place is synced: a version it
// keeps later may be of one of them.
class RecordingFileSystem : public FaultyFileSystem {
 public:
  RecordingFileSystem(testing::MemoryFileSystem& files, History& history)
      : FaultyFileSystem(files), files_(files), history_(history) {}
  SysResult renameAt(int dir, const std::string& from, const std::string& to) override {
    const SysResult renamed = FaultyFileSystem::renameAt(dir, from, to);
    if (!renamed.failed() && to == kDataFile) record();
    return renamed;
  }
  SysResult fsync(int fd) override {
    const SysResult synced = FaultyFileSystem::fsync(fd);
    if (!synced.failed()) record();
    return synced;
  }

 private:
  void record() {
    const auto bytes = files_.readFile(kDataFile);
    if (bytes && (history_.contents.empty() || history_.contents.back() != *bytes)) {
      history_.contents.push_back(*bytes);
    }
  }
  testing::MemoryFileSystem& files_;
  History& history_;
};

// Runs one pad over the script to its end and checks how it ended. True when it ended
// by saving.
bool runPad(testing::MemoryFileSystem& files, HeadlessBackend& backend, const Script& script,
            std::size_t dataSize, const Fault& fault, History& history) {
  RecordingFileSystem faulty(files, history);
  if (fault.armed && fault.error != 0) faulty.failCall(fault.call, fault.error);
  if (fault.armed && fault.error == 0) faulty.shortenWrite(fault.call);
  Session session(backend, faulty);
  if (fault.smallBlocks)
    session.pad().channels.setBlocks({.read = kSmallBlock, .write = kSmallBlock});
  session.frame().setStatementLimit(kBaseStatements +
                                    kStatementsPerEvent *
                                        static_cast<long>(script.events + script.rest.size() + 3) +
                                    kStatementsPerByte * static_cast<long>(dataSize));
  int status = -1;
  bool breakOrTerminate = script.breakOrTerminate;
  try {
    Script part = script;
    bool started = false;
    for (;;) {
      try {
        status = started ? session.proceed() : session.run();
        break;
      } catch (const ScriptExhausted&) {
        if (!part.otherSave) throw;
      }
      started = true;
      saveElsewhere(files, part.changeAt, history);
      part = loadScript(part.rest, backend);
      breakOrTerminate = breakOrTerminate || part.breakOrTerminate;
    }
  } catch (const ScriptExhausted&) {
    finding("the pad waited for a key after Enter and Esc");
  } catch (const StatementLimitReached&) {
    finding("the run went past its statement limit: it does not end");
  }

  const bool reported = !session.frame().fatalReport().empty();
  if (status == 0 && reported) finding("a clean end made a fatal report");
  if (status == 1 && !reported) finding("status 1 without a fatal report");
  if (status != 0 && status != 1) finding("the run ended with an unexpected status");
  if (backend.restores() != 1) finding("the display was not handed back exactly once");
  // Only the save ends the run while the save state says saving; a break never does.
  const bool saved = status == 0 && session.pad().saveState == SaveState::kSaving;
  if (status == 0 && !saved && !breakOrTerminate) finding("a clean end without a save");
  // A file that held every note this pad changed is left as the save found it, in its own
  // form: as another pad saved it, or as this pad read it (an Esc that changed nothing).
  const bool leftAsFound = (history.otherSaves > 0 && files.readFile(kDataFile) == history.other) ||
                           (saved && saveOf(session.pad()).merged.nothingNew);
  if (saved) checkSavedFile(session.pad(), files, leftAsFound);
  if (saved && !fault.armed) checkNothingLost(files, history);
  const auto& calls = faulty.history();
  const bool reached = fault.armed && fault.error != 0 && fault.call <= faulty.calls();
  const FsCall failed = reached ? calls[static_cast<std::size_t>(fault.call - 1)] : FsCall::kOpen;
  const bool leftoverAllowed = reached && failed == FsCall::kUnlink;
  checkDirectory(files, saved, leftoverAllowed, history, session.notices());
  return saved;
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;
  if (size < 3) return 0;
  const std::uint8_t flags = bytes[0];
  const std::size_t dataLength = std::min<std::size_t>(bytes[1] | (bytes[2] << 8), size - 3);
  std::string_view input(reinterpret_cast<const char*>(bytes) + 3, size - 3);
  Fault fault;
  if ((flags & 2) != 0 && input.size() >= 2) {
    static constexpr int kErrors[] = {0,      EIO,    ENOSPC,  EACCES, EROFS,  EMFILE,
                                      ENOENT, EEXIST, EISDIR,  EBADF,  ENOMEM, EINVAL,
                                      EPERM,  EAGAIN, ENOTDIR, EDQUOT};
    const auto kind = static_cast<std::uint8_t>(input[1]);
    fault = Fault{true, 1 + static_cast<std::uint8_t>(input[0]),
                  kErrors[(kind & 0x7F) % std::size(kErrors)], (kind & 0x80) != 0};
    input.remove_prefix(2);
  }
  const std::string_view body = input.substr(0, std::min(dataLength, input.size()));
  const std::string_view keys = input.substr(body.size());
  const std::size_t repeats =
      (flags & 0xE0) == 0xE0 ? 128 * (static_cast<std::size_t>((flags >> 2) & 0x07) + 1) : 1;
  std::string data;
  data.reserve(body.size() * repeats);
  for (std::size_t i = 0; i < repeats; ++i) data += body;

  const long textsBefore = Text::liveCount();
  {
    testing::MemoryFileSystem files;
    if ((flags & 1) == 0) files.writeFile(kDataFile, data);

    HeadlessBackend backend;
    const Script script = loadScript(keys, backend);
    History history;
    if ((flags & 1) == 0) history.contents.push_back(data);
    // A file the pad saved must load as it was saved: opened and left at once, it comes
    // back byte for byte. One it left as another pad saved it is that pad's form.
    if (runPad(files, backend, script, data.size(), fault, history) && !fault.armed) {
      const std::string saved = files.readFile(kDataFile).value_or("");
      const bool leftAsFound = history.otherSaves > 0 && saved == history.other;
      HeadlessBackend again;
      const Script leave = loadScript({}, again);
      // The first run's versions are still there.
      History next;
      next.contents = history.contents;
      next.contents.push_back(saved);
      if (!runPad(files, again, leave, saved.size(), Fault{}, next)) {
        finding("a saved file did not load and save again");
      }
      if (!leftAsFound && files.readFile(kDataFile) != saved) {
        finding("a saved file changed when loaded and saved again");
      }
    }
  }
  if (Text::liveCount() != textsBefore) finding("the live text count drifted");
  return 0;
}
