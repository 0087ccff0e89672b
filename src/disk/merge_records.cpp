#include "disk/merge_records.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "disk/private_file.h"
#include "disk/whole_io.h"
#include "disk/words.h"

namespace qv {
namespace {

constexpr std::string_view kReadsMagic = "quorvane reads 1\n";
constexpr std::string_view kSettledMagic = "quorvane settled 1\n";
constexpr std::string_view kReadMark = "READ";
// No record of a readable file is larger: a page a note, and a digest of each.
constexpr std::uint64_t kMostPages = 32767;

// The bytes of the record file of `kind`; empty where there is none, or it is not the
// user's own and private (then nobody else's record is taken for a base).
std::string recordBytes(OwnFiles& home, FileKind kind) {
  // The listing of this phase says whether there is one, at no call of its own.
  const std::string named =
      home.stateStartOf() + home.data().name + "." + std::string(kindRow(kind).suffix);
  const std::vector<std::string>& state = home.listing(true);
  if (std::find(state.begin(), state.end(), named) == state.end()) return std::string();
  const Place where = home.placeFor(kind, true, StateUse::kFind);
  if (!where.directory.valid()) return std::string();
  FileSystem& fs = home.fs();
  const SysResult opened = fs.openAt(where.directory.get(), where.name,
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (opened.failed()) return std::string();
  const Descriptor file(fs, static_cast<int>(opened.value));
  struct stat info {};
  if (fs.fstat(file.get(), info).failed() || !S_ISREG(info.st_mode) ||
      info.st_uid != fs.effectiveUser() || (info.st_mode & 077) != 0) {
    return std::string();
  }
  return readWhole(fs, file.get());
}

// Replaces the record file of `kind` with `bytes`, whole: a kill leaves the old or the new.
int replaceRecord(OwnFiles& home, FileKind kind, const std::string& bytes) {
  Place where = home.placeFor(kind, true, StateUse::kMake);
  if (!where.directory.valid()) return where.error != 0 ? where.error : ENOENT;
  FileSystem& fs = home.fs();
  PrivateFile file(fs, where);
  if (const SysResult made = file.create(); made.failed()) return made.error;
  if (const int failed = writeAllAt(fs, file.fd(), bytes, 0)) return failed;
  if (const SysResult synced = fs.fsync(file.fd()); synced.failed()) return synced.error;
  if (const SysResult moved = file.renameOver(where.name); moved.failed()) return moved.error;
  syncDirectory(fs, where);
  return 0;
}

void putSeen(std::string& out, const BytesSeen& seen) {
  putWord(out, seen.size);
  putWord(out, seen.hash);
}
bool takeSeen(std::string_view& in, BytesSeen& seen) {
  return takeWord(in, seen.size) && takeWord(in, seen.hash);
}

std::string encodeRead(const ReadRecord& record) {
  std::string out(kReadMark);
  putSeen(out, record.written);
  putWord(out, static_cast<std::uint64_t>(record.count), 4);
  putWord(out, record.digests.size(), 4);
  for (const auto& [page, digest] : record.digests) {
    putWord(out, static_cast<std::uint64_t>(page), 4);
    putWord(out, digest);
  }
  putWord(out, hashOf(out));
  return out;
}

// Every whole record; one a kill tore, and what follows it, is no record.
std::vector<ReadRecord> decodeReads(std::string_view bytes) {
  std::vector<ReadRecord> records;
  if (!bytes.starts_with(kReadsMagic)) return records;
  std::string_view in = bytes.substr(kReadsMagic.size());
  while (in.starts_with(kReadMark)) {
    const std::string_view start = in;
    in.remove_prefix(kReadMark.size());
    ReadRecord record;
    std::uint64_t count = 0, pages = 0, sum = 0;
    if (!takeSeen(in, record.written) || !takeWord(in, count, 4) || !takeWord(in, pages, 4) ||
        pages > kMostPages || in.size() < pages * 12 + 8) {
      break;
    }
    for (std::uint64_t i = 0; i < pages; ++i) {
      std::uint64_t page = 0, digest = 0;
      takeWord(in, page, 4);
      takeWord(in, digest);
      record.digests.emplace_back(static_cast<int>(page), digest);
    }
    if (!takeWord(in, sum) || sum != hashOf(start.substr(0, start.size() - in.size() - 8))) break;
    record.count = static_cast<int>(count);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::vector<ReadRecord> readRecords(OwnFiles& home) noexcept {
  try {
    return decodeReads(recordBytes(home, FileKind::kReadRecord));
  } catch (...) {
    return {};  // no base: the merge keeps the file's text where the sides differ
  }
}

std::optional<ReadRecord> findReadRecord(OwnFiles& home, const BytesSeen& bytes) noexcept {
  std::vector<ReadRecord> records = readRecords(home);
  // The newest first: the same bytes written twice were read from the later base.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (record->written == bytes) return std::move(*record);
  }
  return std::nullopt;
}

int addReadRecord(OwnFiles& home, const ReadRecord& record) noexcept {
  try {
    std::vector<ReadRecord> records = readRecords(home);
    std::erase_if(records, [&](const ReadRecord& kept) { return kept.written == record.written; });
    records.push_back(record);
    const std::size_t from =
        records.size() > kMostReadRecords ? records.size() - kMostReadRecords : 0;
    std::string bytes(kReadsMagic);
    for (std::size_t i = from; i < records.size(); ++i) bytes += encodeRead(records[i]);
    return replaceRecord(home, FileKind::kReadRecord, bytes);
  } catch (...) {
    return EIO;  // only a test's file system throws
  }
}

int writeSettled(OwnFiles& home, const SettledRecord& record) noexcept {
  try {
    std::string bytes(kSettledMagic);
    putSeen(bytes, record.result);
    putWord(bytes, record.pages.size(), 4);
    for (const int page : record.pages) putWord(bytes, static_cast<std::uint64_t>(page), 4);
    putWord(bytes, hashOf(bytes));
    return replaceRecord(home, FileKind::kSettled, bytes);
  } catch (...) {
    return EIO;
  }
}

std::optional<SettledRecord> readSettled(OwnFiles& home) noexcept {
  try {
    const std::string bytes = recordBytes(home, FileKind::kSettled);
    if (!std::string_view(bytes).starts_with(kSettledMagic) || bytes.size() < 8) {
      return std::nullopt;
    }
    std::string_view in = std::string_view(bytes).substr(kSettledMagic.size());
    SettledRecord record;
    std::uint64_t pages = 0, sum = 0;
    if (!takeSeen(in, record.result) || !takeWord(in, pages, 4) || pages > kMostPages ||
        in.size() != pages * 4 + 8) {
      return std::nullopt;
    }
    for (std::uint64_t i = 0; i < pages; ++i) {
      std::uint64_t page = 0;
      takeWord(in, page, 4);
      record.pages.push_back(static_cast<int>(page));
    }
    if (!takeWord(in, sum) || sum != hashOf(std::string_view(bytes).substr(0, bytes.size() - 8))) {
      return std::nullopt;
    }
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv
