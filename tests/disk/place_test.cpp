// Where the data file really is, resolved once: the link rules at every part of the way,
// a file of a third user in a shared directory, a link swapped in after the start, and
// the backup beside the file rather than beside a link to it.
#include "disk/place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/refusal.h"
#include "files/channels.h"
#include "support/channel_calls.h"
#include "support/memory_file_system.h"
#include "values/failure.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;
using testing::saveOneNote;
using testing::statusOf;

const std::string kOld = "1\r\n\"theirs\"\r\n";
const std::string kNew = "1\r\n\"new\"\r\n";

// The refusal's words, or "" when the call went through; another failure is its number.
template <typename Call>
std::string refusalOf(Channels& channels, Call call) {
  try {
    call();
  } catch (const Failure& failure) {
    return channels.refusal().empty() ? "error " + std::to_string(failure.number)
                                      : channels.refusal();
  }
  return "";
}

// A sticky, world-writable directory of root's, /s, where user 1000 put a link; and
// another user's private directory, /home/u.
MemoryFileSystem sharedLayout() {
  MemoryFileSystem fs;
  fs.makeDirectory("/s");
  fs.setMode("/s", 01777);
  fs.setOwner("/s", 0, 0);
  fs.makeDirectory("/home");
  fs.makeDirectory("/home/u");
  fs.setMode("/home/u", 0700);
  fs.setOwner("/home/u", 2000, 2000);
  fs.writeFile("/home/u/quorvane.ini", kOld);
  fs.setOwner("/home/u/quorvane.ini", 2000, 2000);
  return fs;
}

TEST(DiskPlace, EveryLinkOnTheWayIsCheckedNotOnlyTheLast) {
  struct Case {
    const char* what;
    uid_t subOwner;  // who owns the link /s/sub -> /home/u
    const char* refusal;
  };
  const Case cases[] = {
      {"another user's link in the middle", 2000,
       "/s/quorvane.ini is a symbolic link owned by another user in a shared directory"},
      {"the user's own links all the way", 1000, ""},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs = sharedLayout();
    fs.makeLink("/home/u", "/s/sub");
    fs.setOwner("/s/sub", c.subOwner, c.subOwner);
    fs.makeLink("sub/quorvane.ini", "/s/quorvane.ini");
    fs.setOwner("/s/quorvane.ini", 1000, 1000);
    fs.setEffectiveUser(1000, 1000);
    Channels channels(fs);
    EXPECT_EQ(refusalOf(channels, [&] { saveOneNote(channels, "/s/quorvane.ini"); }), c.refusal)
        << c.what;
    EXPECT_EQ(fs.readFile("/home/u/quorvane.ini"), *c.refusal ? kOld : kNew) << c.what;
  }
}

TEST(DiskPlace, AThirdUsersFileInASharedDirectoryIsNotUsedInAnyCase) {
  struct Case {
    const char* what;
    const char* name;  // as it stands in the directory
    uid_t owner;
    const char* refusal;
  };
  const Case cases[] = {
      {"a case variant of another user's", "Quorvane.INI", 2000,
       "quorvane.ini is a file of another user in a shared directory"},
      {"the exact name, another user's", "quorvane.ini", 2000,
       "quorvane.ini is a file of another user in a shared directory"},
      {"the directory owner's", "Quorvane.INI", 0, ""},
      {"the user's own", "Quorvane.INI", 1000, ""},
  };
  for (const Case& c : cases) {
    for (const uid_t user : {uid_t{1000}, uid_t{0}}) {
      if (user == 0 && c.owner == 1000) continue;
      MemoryFileSystem fs = sharedLayout();
      fs.writeFile(std::string("/s/") + c.name, kOld);
      fs.setOwner(std::string("/s/") + c.name, c.owner, c.owner);
      fs.setMode(std::string("/s/") + c.name, 0666);
      fs.setEffectiveUser(user, user);
      const std::vector<std::string> before = fs.names("/s");
      Channels channels(fs);
      const std::string refused = refusalOf(channels, [&] {
        channels.openTextFile(Text("/s/quorvane.ini"), 1, FileMode::kInput, 128);
      });
      channels.abandonAll();
      const std::string where = std::string(c.what) + ", as user " + std::to_string(user);
      EXPECT_EQ(refused, *c.refusal ? "/s/" + std::string(c.refusal) : "") << where;
      if (*c.refusal) {
        EXPECT_EQ(fs.names("/s"), before) << where << ": nothing made beside it";
        EXPECT_FALSE(fs.exists("/s/.quorvane.ini.lock")) << where;
      }
    }
  }
}

// A member of the directory's group puts a link where the file was, after the start: the
// save follows it only where the user or the directory's owner put it there.
TEST(DiskPlace, ALinkSwappedInAfterTheStartIsFollowedOnlyWhenTrusted) {
  struct Case {
    const char* what;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"a group member's link", 2000, false},
      {"the directory owner's link", 3000, true},
      {"the user's own link", 0, true},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.makeDirectory("/g");
    fs.setMode("/g", 0775);
    fs.setOwner("/g", 3000, 3000);
    fs.makeDirectory("/private");
    fs.setMode("/private", 0700);
    fs.writeFile("/private/quorvane.ini", kOld);
    fs.setMode("/private/quorvane.ini", 0600);
    fs.writeFile("/g/quorvane.ini", kOld);
    fs.setEffectiveUser(0, 0);
    Channels channels(fs);
    channels.openTextFile(Text("/g/quorvane.ini"), 1, FileMode::kInput, 128);
    channels.closeAll();
    channels.unlock();
    fs.unlinkAt(kWorkingDirectory, "/g/quorvane.ini");
    fs.makeLink("/private/quorvane.ini", "/g/quorvane.ini");
    fs.setOwner("/g/quorvane.ini", c.linkOwner, c.linkOwner);
    const std::string refused =
        refusalOf(channels, [&] { saveOneNote(channels, "/g/quorvane.ini"); });
    EXPECT_EQ(refused, c.followed ? ""
                                  : "/g/quorvane.ini is a symbolic link owned by another "
                                    "user in a shared directory")
        << c.what;
    EXPECT_EQ(fs.readFile("/private/quorvane.ini"), c.followed ? kNew : kOld) << c.what;
  }
}

TEST(DiskPlace, TheBackupGoesBesideTheFileNotBesideTheLink) {
  MemoryFileSystem fs;
  fs.makeDirectory("/pub");
  fs.makeDirectory("/priv");
  fs.setMode("/priv", 0700);
  fs.writeFile("/priv/quorvane.ini", kOld);
  fs.makeLink("/priv/quorvane.ini", "/pub/quorvane.ini");
  Channels channels(fs);
  channels.keepBackup(Text("/pub/quorvane.ini"), Text("quorvane.bak"));
  EXPECT_EQ(fs.readFile("/priv/quorvane.bak"), kOld);
  EXPECT_FALSE(fs.exists("/pub/quorvane.bak"));
}

}  // namespace
}  // namespace qv
