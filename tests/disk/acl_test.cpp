// What a copy of the data file gets of its ACL: never a reader the data file denies.
#include "disk/acl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/kept_file.h"
#include "disk/place.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;

// One ACL entry in the order acl() writes it out: tag, permissions, id, eight bytes in all.
struct Entry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

std::string acl(const std::vector<Entry>& entries) {
  // The length is given because the header holds zero bytes: without it the string would end after
  // the first byte.
  std::string out("\x02\0\0\0", 4);
  for (const Entry& e : entries) {
    out.push_back(static_cast<char>(e.tag & 0xFF));
    out.push_back(static_cast<char>(e.tag >> 8));
    out.push_back(static_cast<char>(e.permissions & 0xFF));
    out.push_back(static_cast<char>(e.permissions >> 8));
    // Lowest byte first, like the two fields before it: id 65534 (0xFFFE) becomes FE FF 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((e.id >> (8 * i)) & 0xFF));
  }
  return out;
}

// The id of entries that name no particular user or group; only tags 0x02 and 0x08 carry a real
// one here.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The group denied, one named user allowed to read: "g::-,u:nobody:r,m::r".
const std::string kDenyGroup =
    acl({{0x01, 6, kNone}, {0x02, 4, 65534}, {0x04, 0, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone}});

TEST(DiskAcl, ACopyGetsTheDataFilesEntriesWithItsOwnGroupKeptOut) {
  EXPECT_EQ(aclForCopy(kDenyGroup, 100, 100), kDenyGroup) << "same group: the same entries";
  EXPECT_EQ(aclForCopy(kDenyGroup, 100, 200), kDenyGroup) << "a denied group stays denied";
  // Here the group entry grants 4, so a copy in group 200 must not keep it as it is: that would
  // let group 200 read in place of group 100.
  const std::string groupReads =
      acl({{0x01, 6, kNone}, {0x04, 4, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone}});
  EXPECT_EQ(
      aclForCopy(groupReads, 100, 200),
      acl({{0x01, 6, kNone}, {0x04, 0, kNone}, {0x08, 4, 100}, {0x10, 4, kNone}, {0x20, 0, kNone}}))
      << "the data file's group reads by name; the copy's group reads nothing";
  // Bytes that do not parse as an ACL yield an empty string.
  EXPECT_EQ(aclForCopy("not an acl", 100, 200), "");
  // Outside the owner's entry only the write bit (2) may stay, so the 4 of the named user and of
  // the mask both drop to 0.
  EXPECT_EQ(writeEntriesOf(kDenyGroup), acl({{0x01, 6, kNone},
                                             {0x02, 0, 65534},
                                             {0x04, 0, kNone},
                                             {0x10, 0, kNone},
                                             {0x20, 0, kNone}}));
}

// A file system whose every ACL call is refused, as one that keeps none.
class NoAcls : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  SysResult setAccessAcl(int, const std::string&) override { return SysResult::fail(EOPNOTSUPP); }
};

TEST(DiskAcl, AKeptFileTakesTheDataFilesAclOrOnlyItsOwnersBits) {
  for (const bool acls : {true, false}) {
    MemoryFileSystem memory;
    NoAcls refusing(memory);
    // The cast gives both branches one type, so the reference binds to the chosen object itself.
    FileSystem& fs = acls ? static_cast<FileSystem&>(memory) : refusing;
    memory.writeFile("/quorvane.ini", "1\r\n\"secret\"\r\n");
    // With an ACL the mode's group bits show the mask, here 4, not the group's own entry, here 0.
    // Copying 0640 alone would let the denied group read.
    memory.setMode("/quorvane.ini", 0640);
    memory.setAcl("/quorvane.ini", kDenyGroup);
    OwnFiles home(fs, resolvePlace(fs, "quorvane.ini"), "");
    const KeptFile kept = keepFile(home, FileKind::kDropped, "1\r\n\"secret\"\r\n");
    ASSERT_FALSE(kept.name.empty()) << acls;
    if (acls) {
      EXPECT_EQ(memory.aclOf("/" + kept.name), kDenyGroup);
    } else {
      struct stat info {};
      ASSERT_FALSE(memory.statAt(kWorkingDirectory, "/" + kept.name, info).failed());
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "no ACL could be given: the owner alone reads";
    }
  }
}

}  // namespace
}  // namespace qv
