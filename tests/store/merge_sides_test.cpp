// The page and count rule of a merge of three sides, as the git driver and a start's merge
// of a conflict copy use it.
#include "store/merge_sides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

MergeSide side(int count, std::vector<std::string> notes, bool usable = true) {
  return MergeSide{usable, count, std::move(notes)};
}

TEST(StoreMergeSides, ThePageAndCountRule) {
  struct Case {
    const char* what;
    MergeSide base, ours, theirs;
    int count;
    std::vector<std::string> notes;
    std::vector<int> conflicts;
  };
  const Case cases[] = {
      {"each side its own page",
       side(3, {"a", "b", "c"}),
       side(3, {"A", "b", "c"}),
       side(3, {"a", "b", "C"}),
       3,
       {"A", "b", "C"},
       {}},
      {"both alike",
       side(2, {"a", "b"}),
       side(2, {"x", "b"}),
       side(2, {"x", "b"}),
       2,
       {"x", "b"},
       {}},
      {"both apart: ours kept",
       side(2, {"a", "b"}),
       side(2, {"ours", "b"}),
       side(2, {"theirs", "b"}),
       2,
       {"ours", "b"},
       {1}},
      {"a count one side changed", side(2, {"a"}), side(5, {"a"}), side(2, {"a"}), 5, {"a"}, {}},
      {"both changed the count: the larger",
       side(2, {"a"}),
       side(4, {"a"}),
       side(3, {"a"}),
       4,
       {"a"},
       {}},
      {"a count lowered under a note the other added: raised again",
       side(4, {"a"}),
       side(2, {"a"}),
       side(4, {"a", "", "", "new"}),
       4,
       {"a", "", "", "new"},
       {}},
      {"no base: every difference is a conflict",
       side(0, {}, false),
       side(2, {"a", "b"}),
       side(2, {"a", "c"}),
       2,
       {"a", "b"},
       {2}},
  };
  for (const Case& c : cases) {
    const MergeResult result = mergeSides(c.base, c.ours, c.theirs);
    EXPECT_EQ(result.count, c.count) << c.what;
    EXPECT_EQ(result.notes, c.notes) << c.what;
    EXPECT_EQ(result.conflicts, c.conflicts) << c.what;
  }
}

}  // namespace
}  // namespace qv
