/*
 * Drives Text and InlineText to their limits and checks the error number errorOf reports on either
 * side. Text::liveCount is shared state, so the tests that fill it top up whatever is already
 * alive, and the vector owning the added texts gives them back.
 */
#include "values/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/failure.h"
#include "values/inline_text.h"
#include "values/raise.h"

namespace qv {
namespace {
using testing::errorOf;

TEST(ValuesText, LengthLimitForConstructionJoinAndAppend) {
  const struct {
    std::size_t length;
    int error;
  } cases[] = {{32750, 0}, {32751, kErrTextTooLong}};
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { Text(std::string(c.length, 'a')); }), c.error) << c.length;
    EXPECT_EQ(errorOf([&] { Text::packed(std::string(c.length, 'a')); }), c.error) << c.length;
    // One byte under the tried length, so even in the 32751 case the head itself is legal and only
    // the join or append can fail.
    const Text head(std::string(c.length - 1, 'a'));
    const Text tail("b");
    EXPECT_EQ(errorOf([&] { EXPECT_EQ(head.joined(tail).size(), c.length); }), c.error) << c.length;
    Text grown = head;
    EXPECT_EQ(errorOf([&] { grown.append(tail); }), c.error) << c.length;
    // A failed append leaves the text as it was.
    EXPECT_EQ(grown.size(), c.error == 0 ? c.length : c.length - 1) << c.length;
  }
}

TEST(ValuesText, LiveTextLimitCountsNonEmptyTextsOnly) {
  const long before = Text::liveCount();
  std::vector<Text> alive;
  // Room for all up front, so the vector never has to move or copy texts to grow while the count
  // nears its limit.
  alive.reserve(static_cast<std::size_t>(kMaxLiveTexts));
  while (Text::liveCount() < kMaxLiveTexts) alive.emplace_back("x");
  EXPECT_EQ(Text::liveCount(), 30719);

  EXPECT_EQ(errorOf([] { Text("one more"); }), kErrTooManyTexts);
  EXPECT_EQ(errorOf([] { Text::packed("one more"); }), kErrTooManyTexts);
  EXPECT_EQ(errorOf([] { Text::packed(""); }), 0);
  EXPECT_EQ(errorOf([&] { Text copy = alive.front(); }), kErrTooManyTexts);
  EXPECT_EQ(errorOf([] { Text(""); }), 0);  // the empty text is not counted
  Text empty;
  EXPECT_EQ(errorOf([&] { empty.append(Text()); }), 0);

  // One text freed makes room for just one: the next takes it and the one after fails.
  alive.pop_back();
  EXPECT_EQ(errorOf([&] { alive.emplace_back("room again"); }), 0);
  EXPECT_EQ(errorOf([] { Text("and one more"); }), kErrTooManyTexts);

  alive.clear();
  EXPECT_EQ(Text::liveCount(), before);
}

// The pad's own short texts are made, grown and copied with every live text taken.
TEST(ValuesText, InlineTextsTakeNoLiveTextAndKeepTheirCapacity) {
  std::vector<Text> alive;
  alive.reserve(static_cast<std::size_t>(kMaxLiveTexts));
  while (Text::liveCount() < kMaxLiveTexts) alive.emplace_back("x");

  InlineText<2> key;
  EXPECT_EQ(errorOf([&] { key = InlineText<2>::ofCode(0); }), 0);
  EXPECT_EQ(errorOf([&] { key.appendCode(77); }), 0);
  // The length is given because the first byte is zero and would otherwise end the literal; code
  // 77 is M.
  EXPECT_EQ(key.bytes(), std::string_view("\0M", 2));
  const InlineText<2> copy = key;
  EXPECT_EQ(copy, key);
  EXPECT_EQ(Text::liveCount(), kMaxLiveTexts);

  const struct {
    int code;
    int error;
  } codes[] = {{-1, kErrIllegalCall}, {256, kErrIllegalCall}, {255, 0}};
  for (const auto& c : codes) {
    // Two bytes in a capacity of three leave room, so a failure comes from the code being outside
    // 0 to 255.
    InlineText<3> text(std::string_view("ab"));
    EXPECT_EQ(errorOf([&] { text.appendCode(c.code); }), c.error) << c.code;
    EXPECT_EQ(text.size(), c.error == 0 ? 3u : 2u) << c.code;
  }
  // Full, it stays as it was.
  EXPECT_EQ(errorOf([&] { key.appendCode('x'); }), kErrTextTooLong);
  EXPECT_EQ(key, copy);
  EXPECT_EQ(errorOf([] { InlineText<2>(std::string_view("abc")); }), kErrTextTooLong);
  EXPECT_EQ(errorOf([] { InlineText<2>().firstCode(); }), kErrIllegalCall);
  // A code above 127 comes back as it went in, not as the -56 a signed char would give.
  EXPECT_EQ(InlineText<2>::ofCode(200).firstCode(), 200);
}

}  // namespace
}  // namespace qv
