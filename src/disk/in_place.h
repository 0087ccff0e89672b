// A file rewritten where it lies, for when a rename would change what the file is: its
// other names, its owner, a directory that takes no new files, a mount. Before its first
// byte is written, a journal is made durable that names the file by its place (a device
// number does not survive a reboot, nor an inode number a remount), keeps the old bytes
// the rewrite changes, and hashes every 4 KiB page it touches as it is and as it will
// be: enough to tell the old file, the new one, and one torn between them by a kill or a
// power cut (which tears no page apart) from a file changed since. A mark appended once
// the new bytes are durable says the journal is no longer needed.
//
// Journal: magic | identity | old length, new length, start of the old bytes, their count,
//          piece count | old bytes | per piece: end, hash old, hash new
//          | hash of all before | ["done"]
// The pieces are the pages the rewrite touches, from its first byte, split where the old
// and the new lengths end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/blocks.h"
#include "disk/fingerprint.h"
#include "disk/kept_file.h"
#include "disk/read_buffer.h"

namespace qv {

class FileSystem;
class PrivateFile;
struct Place;

// Where a rewrite's new bytes can differ from the file's, known beforehand from what the
// file held: [from, to) of a file `length` long that will be `newLength` long. Outside
// it the file holds them already.
struct DifferingRange {
  off_t from = 0;
  off_t to = 0;
  off_t length = 0;
  off_t newLength = 0;
};

class InPlaceRewrite {
 public:
  // All a rewrite holds is one block: the buffer it reads and writes through is a block
  // less the room its bookkeeping takes (a hash for each page that differs, enough for
  // some 3,000 of them; a chunk of the journal's table; the save's few objects). Whole
  // pages, so a page never straddles two loads of it.
  static constexpr std::size_t kBookkeepingRoom = std::size_t{32} << 10;
  static constexpr std::size_t kBufferSize = kBlockSize - kBookkeepingRoom;

  // The file at `place`, open as `fd` for reading and writing. The journal goes beside
  // it, or into the state directory of `home` where its directory takes none.
  InPlaceRewrite(OwnFiles& home, const Place& place, int fd);
  // A rewrite begun and not finished puts the old bytes back.
  ~InPlaceRewrite();
  InPlaceRewrite(const InPlaceRewrite&) = delete;
  InPlaceRewrite& operator=(const InPlaceRewrite&) = delete;

  // The new bytes go in two passes of the same bytes, from `at` on, as they are made.
  // The first compares them with the file's, a block of the file at a time, and hashes
  // the pages that differ; nothing is written. With `differing` (and the file as long as
  // it says), the pages that meet that range are taken to differ, the others not, and
  // nothing of the file is read.
  void look(off_t at, std::optional<DifferingRange> differing = std::nullopt);
  void see(std::string_view bytes);
  // Whether the first pass was told a range that the bytes seen belie (they end
  // elsewhere): it must be made again without one before it ends.
  bool misjudged() const { return differing_ && position_ != differing_->newLength; }
  // Ends the first pass: the file is to be `length` long, the old bytes past the last
  // seen kept up to it. Journals the old length and the old bytes from the first
  // byte that differs, to the end where the length changes and to the last page that
  // differs where it stays; false where nothing differs, and nothing is to be written.
  bool begin(off_t length);
  // The second pass: the same bytes again, each page that differs written as it comes
  // once checked against the first pass's hash.
  void put(std::string_view bytes);
  // Makes the file durable and lets the journal go.
  void finish();
  // A failure on the way: the old bytes go back, from the journal or from memory; a
  // journal that could not put them back stays for the next take of the lock. Never raises.
  void abandon() noexcept;

  // All in one, for bytes held whole: puts `bytes` at `at` and makes the file `length`
  // long and durable. A file that grows is extended before an old byte is written
  // over, one that shrinks is cut only after the new bytes are in. On failure the old
  // bytes are put back and the mapped errno raised; where they cannot be, the journal
  // stays for the next take of the lock.
  void write(off_t at, std::string_view bytes, off_t length);

 private:
  struct Unit {  // a piece of the stream that differs from the file
    off_t from = 0;
    off_t end = 0;
    std::uint64_t hash = 0;  // of its new bytes
  };
  // Units that follow each other, from the first one's start: each ends where the next
  // starts, as `unitEndAfter` says, the last one at most where the stream ended.
  struct Run {
    off_t from = 0;
    std::size_t count = 0;
  };
  // Where a walk through the units stands.
  struct UnitCursor {
    std::size_t run = 0;
    std::size_t inRun = 0;
    std::size_t index = 0;  // of the unit's hash
    off_t from = 0;
  };
  struct Journaled;
  class Pieces;

  off_t unitEndAfter(off_t at) const;
  void openUnit(off_t at);
  std::string_view oldAt(off_t from, std::size_t size);
  void closeUnit();
  bool nextUnit(UnitCursor& cursor, Unit& unit) const;
  int writeJournal(PrivateFile& file, const Place& where);
  void gather(std::string_view bytes);
  void flush();
  void restore() noexcept;
  [[noreturn]] void fail(int error);

  FileSystem& fs_;
  OwnFiles& home_;
  const Place& place_;
  int fd_;
  std::unique_ptr<ReadBuffer> block_;  // the one buffer: the file's, the journal's, the new bytes
  std::optional<DifferingRange> differing_;
  off_t oldLength_ = 0;
  off_t newLength_ = 0;
  off_t start_ = 0;     // where the stream starts
  off_t position_ = 0;  // where it stands, in either pass
  off_t seenEnd_ = 0;   // where the first pass ended
  // The first pass: the old block compared with, the unit the stream is in.
  off_t oldStart_ = -1;
  std::size_t oldSize_ = 0;
  off_t unitFrom_ = 0;
  off_t unitEnd_ = 0;
  bool unitDiffers_ = false;
  ContentHash unitHash_;
  // The units that differ, held as runs and hashes in storage that never copies itself
  // as it grows; `unitsEnd_` is where the last one ends.
  std::deque<Run> runs_;
  std::deque<std::uint64_t> hashes_;
  off_t unitsEnd_ = 0;
  // The second pass: the unit it checks (none once `unitLeft_` is false), the bytes
  // gathered for the next write.
  UnitCursor cursor_;
  Unit unit_;
  bool unitLeft_ = false;
  ContentHash check_;
  off_t gatherAt_ = 0;
  std::size_t gathered_ = 0;
  std::unique_ptr<Journaled> journal_;  // from begin until finish or abandon
};

// A journal of a rewrite cut short whose file was changed since: the file is left as it
// is, and the journal's old bytes are kept as a version.
struct ChangedSinceRewrite {
  std::string journal;  // where the journal is, for the user
  KeptFile kept;        // the version; `where` is empty when none could be made
  off_t from = 0;       // the version starts at this byte of the old file
  off_t to = 0;         // and ends before this one
  off_t oldLength = 0;  // of the old file
};

// Under the lock, before the file at `place` is read, for every journal a pad died with:
// one whose rewrite finished is removed; one whose file is old, new or torn between
// them puts the old bytes back; one whose file changed since is kept as a version, and
// is removed only once that is durable. A journal cut short was made before the file was
// touched: it is only removed. With `lockHeld` (the pad holds the data lock, taken
// before this look) every journal found is a dead pad's; without, only one of a pad
// that is gone, or one older than any save. Returns the journals of files changed
// since. Raises the mapped errno when the file cannot be put back or a journal cannot
// be read (it stays); throws a Refusal naming a journal this user may not apply.
std::vector<ChangedSinceRewrite> recoverInPlace(OwnFiles& home, const Place& place, bool lockHeld);

// The same look under the lock, writing nothing: the bytes the file at `place` will hold
// once the next take puts a torn rewrite back; none where every journal leaves it as it
// is. Raises and refuses as recoverInPlace does.
std::optional<std::string> rolledBackInPlace(OwnFiles& home, const Place& place);

}  // namespace qv
