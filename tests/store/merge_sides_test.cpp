// The page and count rule of a merge of three sides, as the save at Esc, the git driver and
// a start's merge of a conflict copy use it: the base known by its texts or by digests.
#include "store/merge_sides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/pad.h"

namespace qv {
namespace {

MergeSide side(int count, std::vector<std::string> notes, bool usable = true) {
  return MergeSide{usable, count, std::move(notes)};
}

// The base as a save's record keeps it: only the digests of the pages that held text.
DigestBase digestsOf(const MergeSide& base) {
  DigestBase digests{base.count, {}};
  for (std::size_t page = 1; page <= base.notes.size(); ++page) {
    const std::string& note = base.notes[page - 1];
    if (!note.empty()) digests.digests.emplace(static_cast<int>(page), digestOf(note).hash);
  }
  return digests;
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
      {"a page past the base each side filled alike and apart",
       side(1, {"a"}),
       side(3, {"a", "x", "ours"}),
       side(3, {"a", "x", "theirs"}),
       3,
       {"a", "x", "ours"},
       {3}},
      {"a page past the base one side filled",
       side(1, {"a"}),
       side(1, {"a"}),
       side(2, {"a", "new"}),
       2,
       {"a", "new"},
       {}},
      {"a note emptied on one side",
       side(2, {"a", "b"}),
       side(2, {"a", ""}),
       side(2, {"A", "b"}),
       2,
       {"A"},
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
    if (!c.base.usable) continue;
    // Known by digests alone, the base gives the same merge.
    const MergeResult byDigests = mergeSides(digestsOf(c.base), c.ours, c.theirs);
    EXPECT_EQ(byDigests.count, c.count) << c.what << " (digests)";
    EXPECT_EQ(byDigests.notes, c.notes) << c.what << " (digests)";
    EXPECT_EQ(byDigests.conflicts, c.conflicts) << c.what << " (digests)";
  }
}

// The counts as the save at Esc has them, read numbers of any form: a count neither side
// changed keeps its form, and the count is raised only where text lies past its table.
TEST(StoreMergeSides, TheCountRuleOnReadNumbers) {
  struct Case {
    const char* what;
    Number base, ours, theirs;
    std::size_t textUpTo;  // the highest page holding text, on THEIRS
    Number count;
    int top;
  };
  const Case cases[] = {
      {"nobody changed it: its form kept", 3.2f, 3.2f, 3.2f, 3, 3.2f, 3},
      {"theirs changed it", 3, 3, 4.6f, 2, 4.6f, 5},
      {"ours changed it", 3, 5, 3, 2, 5, 5},
      {"both changed it: the larger", 3, 2, 4, 1, 4, 4},
      {"text past the table it gives", 3.2f, 3.2f, 3.2f, 4, 4, 4},
      {"text on its last page: no raise", 3.6f, 3.6f, 3.6f, 4, 3.6f, 4},
  };
  for (const Case& c : cases) {
    MergeInputs in;
    in.pages = c.textUpTo;
    in.baseKnown = true;
    in.baseCount = c.base;
    in.ourCount = c.ours;
    in.theirCount = c.theirs;
    in.ours = [](std::size_t) { return std::string_view(); };
    in.theirs = [&](std::size_t page) {
      return page == c.textUpTo ? std::string_view("t") : std::string_view();
    };
    in.baseIs = [](std::size_t, std::string_view text) { return text.empty(); };
    const PageMerge merge = mergePages(in);
    EXPECT_EQ(merge.count, c.count) << c.what;
    EXPECT_EQ(merge.top, c.top) << c.what;
    ASSERT_EQ(merge.takes.size(), c.textUpTo) << c.what;
    EXPECT_EQ(merge.takes.back(), PageTake::kTheirs) << c.what;
  }
}

}  // namespace
}  // namespace qv
