#include "values/text_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/failure.h"
#include "values/numeric_fault.h"
#include "values/raise.h"

namespace qv {
namespace {
using testing::errorOf;

struct Outcome {
  int error;
  int fault;  // the numeric fault noted on the way, 0 for none
};

TEST(ValuesTextArray, DimensionBounds) {
  const struct {
    Number bound;
    Outcome outcome;
    int upperBound;  // once dimensioned
  } cases[] = {
      {-1, {kErrSubscript, 0}, 0},
      {0, {0, 0}, 0},
      {32766, {0, 0}, 32766},
      {32767, {kErrSubscript, 0}, 0},
      {2.5f, {0, 0}, 2},
      {40000, {kErrSubscript, kErrOverflow}, 0},
      {-40000, {kErrSubscript, kErrOverflow}, 0},
  };
  for (const auto& c : cases) {
    clearNumericFault();
    TextArray table;
    EXPECT_EQ(errorOf([&] { table.dimension(c.bound); }), c.outcome.error) << c.bound;
    EXPECT_EQ(takeNumericFault(), c.outcome.fault) << c.bound;
    EXPECT_EQ(table.dimensioned(), c.outcome.error == 0) << c.bound;
    if (table.dimensioned()) {
      EXPECT_EQ(table.upperBound(), c.upperBound) << c.bound;
    }
  }
}

TEST(ValuesTextArray, ElementsOutsideTheBounds) {
  TextArray table;
  EXPECT_EQ(errorOf([&] { table.element(0); }), kErrSubscript);  // not dimensioned yet
  table.dimension(3);
  EXPECT_EQ(errorOf([&] { table.dimension(3); }), kErrRedimension);
  table.element(3) = Text("last");
  const struct {
    Number index;
    Outcome outcome;
  } cases[] = {
      {-1, {kErrSubscript, 0}},
      {0, {0, 0}},
      {3, {0, 0}},
      {3.4f, {0, 0}},
      {3.5f, {kErrSubscript, 0}},  // ties to even: 4
      {4, {kErrSubscript, 0}},
      {70000, {kErrSubscript, kErrOverflow}},
  };
  for (const auto& c : cases) {
    clearNumericFault();
    EXPECT_EQ(errorOf([&] { table.element(c.index); }), c.outcome.error) << c.index;
    EXPECT_EQ(takeNumericFault(), c.outcome.fault) << c.index;
  }
  EXPECT_EQ(table.element(3.4f).bytes(), "last");
}

// A merge may find more notes on disk, or fewer: the table takes the new bound and keeps
// what its elements hold up to it.
TEST(ValuesTextArray, ResizedTablesKeepTheirElements) {
  const struct {
    Number bound;
    int error;
    std::vector<std::string> after;  // elements 0 to the top once resized
  } cases[] = {
      {5, 0, {"", "one", "two", "three", "", ""}},
      {3, 0, {"", "one", "two", "three"}},
      {2, 0, {"", "one", "two"}},
      {0, 0, {""}},
      {32766, 0, {}},  // checked by its top below
      {32767, kErrSubscript, {"", "one", "two", "three"}},
      {-1, kErrSubscript, {"", "one", "two", "three"}},
  };
  for (const auto& c : cases) {
    TextArray table;
    table.dimension(3);
    table.element(1) = Text("one");
    table.element(2) = Text("two");
    table.element(3) = Text("three");
    const long before = Text::liveCount();
    EXPECT_EQ(errorOf([&] { table.resizeKeeping(c.bound); }), c.error) << c.bound;
    if (c.after.empty()) {
      EXPECT_EQ(table.upperBound(), 32766) << c.bound;
      EXPECT_EQ(table.element(3).bytes(), "three") << c.bound;
      EXPECT_TRUE(table.element(32766).empty()) << c.bound;
      continue;
    }
    ASSERT_EQ(table.upperBound(), static_cast<int>(c.after.size()) - 1) << c.bound;
    long kept = 0;
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(table.element(static_cast<Number>(i)).bytes(), c.after[i]) << c.bound;
      if (!c.after[i].empty()) ++kept;
    }
    // The texts of the elements dropped are released, no more.
    EXPECT_EQ(Text::liveCount(), before - 3 + kept) << c.bound;
  }
  TextArray none;
  EXPECT_EQ(errorOf([&] { none.resizeKeeping(3); }), kErrSubscript);
  EXPECT_FALSE(none.dimensioned());
}

}  // namespace
}  // namespace qv
