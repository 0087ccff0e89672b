// The table of the pad's own files: every kind has its row, and each lifetime's rule
// says dead only where no live pad can still own the file.
#include "disk/file_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv {
namespace {

TEST(DiskFileKinds, EveryKindHasOneRowAndKeptKindsDistinctSuffixes) {
  std::size_t count = 0;
  const KindRow* rows = kindRows(count);
  std::set<std::string> keptSuffixes;
  for (std::size_t i = 0; i < count; ++i) {
    // With the check on the total below, this ties each row's index to its kind's value, so a kind
    // inserted mid-enum without its row in the same place fails here.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i) << "rows in the order of the kinds";
    EXPECT_EQ(&kindRow(rows[i].kind), &rows[i]);
    EXPECT_FALSE(rows[i].made.empty());
    EXPECT_FALSE(rows[i].removed.empty());
    if (rows[i].lifetime == Lifetime::kKept) {
      // Only kept kinds go into the set, so a suffix shared with a kind of another lifetime
      // passes; insert's second is false on a repeat.
      EXPECT_TRUE(keptSuffixes.insert(std::string(rows[i].suffix)).second) << rows[i].suffix;
    }
  }
  // Holds only while kSettled is the last kind: one added after it, with its row, must take its
  // place here.
  EXPECT_EQ(count, static_cast<std::size_t>(FileKind::kSettled) + 1);
  EXPECT_EQ(fixedNameFor(FileKind::kLockFile, "quorvane.ini"), ".quorvane.ini.lock");
  EXPECT_EQ(fixedNameFor(FileKind::kHeldFile, "quorvane.ini"), ".quorvane.ini.held");
  EXPECT_EQ(privateBaseFor(FileKind::kNotesJournal, "quorvane.ini"), "quorvane.ini.notes");
}

TEST(DiskFileKinds, EachLifetimesRule) {
  struct Case {
    Maker maker;
    LockSays lock;
    bool runScoped;
  };
  // The lock's word can flip the verdict for one maker: kOtherSpace is dead under kFree but not
  // under kNoVerdict, and kGone is dead under both but not under kHeld.
  const Case cases[] = {
      {Maker::kThisProcess, LockSays::kFree, true},
      {Maker::kGone, LockSays::kFree, true},
      {Maker::kGone, LockSays::kNoVerdict, true},
      {Maker::kGone, LockSays::kHeld, false},
      {Maker::kRuns, LockSays::kFree, false},
      {Maker::kOtherSpace, LockSays::kFree, true},
      {Maker::kOtherSpace, LockSays::kNoVerdict, false},
      {Maker::kOtherMachine, LockSays::kFree, false},
      {Maker::kOtherMachine, LockSays::kNoVerdict, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runScopedDead(c.maker, c.lock), c.runScoped)
        << static_cast<int>(c.maker) << " " << static_cast<int>(c.lock);
  }
  EXPECT_TRUE(lockScopedDead(true, Maker::kRuns, 0)) << "under the lock, whatever its tag";
  // A running maker outlasts any age tried here, even twice the limit.
  EXPECT_FALSE(lockScopedDead(false, Maker::kRuns, kLongestSaveSeconds * 2));
  EXPECT_FALSE(lockScopedDead(false, Maker::kOtherMachine, 60));
  // For another machine's file age decides: 60 seconds is too young, one second past the limit is
  // enough.
  EXPECT_TRUE(lockScopedDead(false, Maker::kOtherMachine, kLongestSaveSeconds + 1));
  EXPECT_TRUE(lockScopedDead(false, Maker::kGone, 0));
}

}  // namespace
}  // namespace qv
