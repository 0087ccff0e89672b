#include "disk/merge_records.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "disk/private_file.h"
#include "disk/record.h"
#include "disk/whole_io.h"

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
  return replaceWhole(home.fs(), where, bytes);
}

void putSeen(RecordWriter& out, const BytesSeen& seen) {
  out.word(seen.size).word(seen.hash);
}
void takeSeen(RecordReader& in, BytesSeen& seen) {
  in.word(seen.size);
  in.word(seen.hash);
}

std::string encodeRead(const ReadRecord& record) {
  RecordWriter out(kReadMark);
  putSeen(out, record.written);
  out.word(static_cast<std::uint64_t>(record.count), 4).word(record.digests.size(), 4);
  for (const auto& [page, digest] : record.digests) {
    out.word(static_cast<std::uint64_t>(page), 4).word(digest);
  }
  return out.close();
}

// Every whole record; one a kill tore, and what follows it, is no record.
std::vector<ReadRecord> decodeReads(std::string_view bytes) {
  std::vector<ReadRecord> records;
  if (!bytes.starts_with(kReadsMagic)) return records;
  std::string_view in = bytes.substr(kReadsMagic.size());
  while (!in.empty()) {
    RecordReader one(in, kReadMark);
    ReadRecord record;
    std::uint64_t count = 0, pages = 0;
    takeSeen(one, record.written);
    one.word(count, 4);
    if (!one.word(pages, 4) || pages > kMostPages || one.rest().size() < pages * 12 + 8) break;
    for (std::uint64_t i = 0; i < pages; ++i) {
      std::uint64_t page = 0, digest = 0;
      one.word(page, 4);
      one.word(digest);
      record.digests.emplace_back(static_cast<int>(page), digest);
    }
    if (!one.close()) break;
    in = one.rest();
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
    // The newest that fit both bounds; the newest always does (a page a note).
    std::vector<std::string> kept;
    std::size_t size = kReadsMagic.size();
    for (auto one = records.rbegin(); one != records.rend() && kept.size() < kMostReadRecords;
         ++one) {
      std::string encoded = encodeRead(*one);
      if (!kept.empty() && size + encoded.size() > kMostReadBytes) break;
      size += encoded.size();
      kept.push_back(std::move(encoded));
    }
    std::string bytes(kReadsMagic);
    bytes.reserve(size);
    for (auto one = kept.rbegin(); one != kept.rend(); ++one) bytes += *one;
    return replaceRecord(home, FileKind::kReadRecord, bytes);
  } catch (...) {
    return EIO;  // only a test's file system throws
  }
}

int writeSettled(OwnFiles& home, const SettledRecord& record) noexcept {
  try {
    RecordWriter out(kSettledMagic);
    putSeen(out, record.result);
    out.word(record.pages.size(), 4);
    for (const int page : record.pages) out.word(static_cast<std::uint64_t>(page), 4);
    return replaceRecord(home, FileKind::kSettled, out.close());
  } catch (...) {
    return EIO;
  }
}

std::optional<SettledRecord> readSettled(OwnFiles& home) noexcept {
  try {
    const std::string bytes = recordBytes(home, FileKind::kSettled);
    RecordReader in(bytes, kSettledMagic);
    SettledRecord record;
    std::uint64_t pages = 0;
    takeSeen(in, record.result);
    if (!in.word(pages, 4) || pages > kMostPages || in.rest().size() != pages * 4 + 8) {
      return std::nullopt;
    }
    for (std::uint64_t i = 0; i < pages; ++i) {
      std::uint64_t page = 0;
      in.word(page, 4);
      record.pages.push_back(static_cast<int>(page));
    }
    if (!in.close()) return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv
