/*
 * Decodes an access ACL from its stored bytes into a list of entries, changes permissions there
 * and encodes the list again. Both public functions take that path and answer with an empty string
 * when the bytes do not decode.
 */
#include "disk/acl.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qv {
namespace {

constexpr std::uint16_t kUserObject = 0x01;
constexpr std::uint16_t kGroupObject = 0x04;
constexpr std::uint16_t kGroup = 0x08;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kEntrySize = 8;
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t permissions = 0;
  std::uint32_t id = kNoId;
};

bool decode(const std::string& acl, std::vector<Entry>& entries) {
  // A header alone passes with no entries. An empty string fails, and so do 15 bytes: the 11 after
  // the header are no whole number of entries.
  if (acl.size() < kHeader || (acl.size() - kHeader) % kEntrySize != 0 || acl[0] != 2 ||
      acl[1] != 0 || acl[2] != 0 || acl[3] != 0) {
    return false;
  }
  auto byte = [&acl](std::size_t at) {
    // Without the unsigned step a byte such as 0xE8 could sign-extend and set all the higher bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(acl[at]));
  };
  for (std::size_t at = kHeader; at < acl.size(); at += kEntrySize) {
    Entry entry;
    entry.tag = static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    entry.permissions = static_cast<std::uint16_t>(byte(at + 2) | byte(at + 3) << 8);
    entry.id = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
    entries.push_back(entry);
  }
  return true;
}

std::string encode(const std::vector<Entry>& entries) {
  std::string out("\x02\0\0\0", kHeader);
  for (const Entry& entry : entries) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((entry.tag >> (8 * i)) & 0xFF));
    for (int i = 0; i < 2; ++i) {
      out.push_back(static_cast<char>((entry.permissions >> (8 * i)) & 0xFF));
    }
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((entry.id >> (8 * i)) & 0xFF));
  }
  return out;
}

}  // namespace

std::string aclForCopy(const std::string& dataAcl, gid_t dataGroup, gid_t copyGroup) {
  // Returned as it came, not even decoded, so malformed bytes pass through here.
  if (copyGroup == dataGroup) return dataAcl;
  std::vector<Entry> entries;
  if (!decode(dataAcl, entries)) return std::string();
  std::uint16_t owningGroup = 0;
  for (Entry& entry : entries) {
    if (entry.tag == kGroupObject) {
      owningGroup = entry.permissions;
      entry.permissions = 0;
    }
  }
  const auto named = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.tag == kGroup && entry.id == static_cast<std::uint32_t>(dataGroup);
  });
  if (named != entries.end()) {
    // Merged, so the group is not listed twice: an owning group's 4 and a named 2 give 6.
    named->permissions |= owningGroup;
  } else if (owningGroup != 0) {
    entries.push_back(Entry{kGroup, owningGroup, static_cast<std::uint32_t>(dataGroup)});
  }
  // An added entry sits at the end, behind higher tags; sorting puts it among the named groups by
  // id.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  return encode(entries);
}

std::string writeEntriesOf(const std::string& acl) {
  std::vector<Entry> entries;
  if (!decode(acl, entries)) return std::string();
  for (Entry& entry : entries) {
    // A 7 becomes 2 and a 5 becomes 0; the owner gets 6 whatever the entry held.
    entry.permissions = entry.tag == kUserObject ? 06 : (entry.permissions & 02);
  }
  return encode(entries);
}

}  // namespace qv
