#include "values/text_array.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv
