#include "values/text_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "values/text.h"

namespace qv {
namespace {
using text_storage::packedBlocks;

// Packed texts fill a block before another is taken, and a block goes back with the
// last of its texts, whatever order they go in.
TEST(ValuesTextStorage, PackedBlocksFillAndGoBackWithTheirLastText) {
  const long before = packedBlocks();
  std::vector<Text> texts;
  for (int i = 0; i < 8000; ++i) texts.push_back(Text::packed(std::string(256, 'a' + i % 26)));
  // 8000 records of 258 bytes fill one block of a mebibyte and part of a second.
  EXPECT_EQ(packedBlocks() - before, 2);
  for (int i = 0; i < 8000; ++i) {
    ASSERT_EQ(texts[i].bytes(), std::string(256, 'a' + i % 26)) << i;
  }
  // All but the first text, from the back: the second block goes with its last text,
  // somewhere in the middle, not with its first; the first stays for the one it holds.
  int goneAt = -1;
  for (int i = 7999; i >= 1; --i) {
    texts[i] = Text();
    if (goneAt < 0 && packedBlocks() - before == 1) goneAt = i;
  }
  EXPECT_GT(goneAt, 1);
  EXPECT_LT(goneAt, 7999);
  EXPECT_EQ(packedBlocks() - before, 1);
  EXPECT_EQ(texts[0].bytes(), std::string(256, 'a'));
  texts.clear();
  EXPECT_EQ(packedBlocks(), before);
}

// Reading texts that are dropped at once, as a skip over notes does, reuses one block
// rather than taking and giving one back for each.
TEST(ValuesTextStorage, ATextReadAndDroppedOverAndOverKeepsToOneBlock) {
  const long taken = text_storage::packedBlocksTaken();
  for (int i = 0; i < 1000; ++i) {
    const Text dropped = Text::packed(std::string(300, 'x'));
    ASSERT_EQ(dropped.size(), 300u);
  }
  EXPECT_LE(text_storage::packedBlocksTaken() - taken, 1);
}

// Lengths keep all fifteen bits whatever the placement, and a copy or an assignment is
// a text of its own that outlives the packed one.
TEST(ValuesTextStorage, LengthsAndCopiesWhateverThePlacement) {
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{0x4000}, kMaxTextLength}) {
    const std::string bytes(length, '\xff');
    const Text own(bytes);
    Text copy;
    {
      const Text packed = Text::packed(bytes);
      EXPECT_EQ(packed.size(), length);
      EXPECT_EQ(packed.bytes(), bytes);
      EXPECT_EQ(packed, own);
      copy = packed;
    }
    EXPECT_EQ(copy.bytes(), bytes) << length;
    copy.assign(copy.bytes().substr(1));  // from its own bytes
    EXPECT_EQ(copy.size(), length - 1);
  }
}

// A text stays in the memory it was read into where its header can go over the two
// bytes before it: not the area's first two, not a kept text's. Those that cannot are
// copied; the memory outlives the area until its last kept text goes.
TEST(ValuesTextStorage, TextsStayWhereTheyWereReadWhereTheirHeaderFits) {
  const long areas = text_storage::readAreas();
  const long blocks = packedBlocks();
  std::vector<Text> texts;
  {
    text_storage::ReadArea area(64);
    const std::string bytes = "\"a\"\"bc\"d,e";
    std::copy(bytes.begin(), bytes.end(), area.data());
    const struct {
      std::size_t at;
      std::size_t length;
      bool stays;
    } cases[] = {
        {1, 1, false},  // "a": one byte before it
        {4, 2, true},   // "bc": over the quotes after "a"
        {7, 1, false},  // d: right after "bc", whose last byte is one of the two
        {9, 1, true},   // e: after d, which was copied
    };
    for (const auto& c : cases) {
      EXPECT_EQ(area.canKeep(area.data() + c.at), c.stays) << c.at;
      texts.push_back(Text::kept(area, area.data() + c.at, c.length));
      EXPECT_EQ(texts.back().bytes().data() == area.data() + c.at, c.stays) << c.at;
    }
    EXPECT_TRUE(area.keeps());
  }
  // The reader is gone; what it kept is not.
  EXPECT_EQ(text_storage::readAreas() - areas, 1);
  const std::vector<std::string> expected = {"a", "bc", "d", "e"};
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].bytes(), expected[i]) << i;
  texts[1] = Text();
  EXPECT_EQ(text_storage::readAreas() - areas, 1);
  texts.clear();
  EXPECT_EQ(text_storage::readAreas(), areas);
  EXPECT_EQ(packedBlocks(), blocks);
}

}  // namespace
}  // namespace qv
