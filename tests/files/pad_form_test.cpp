#include "files/pad_form.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// The same answer however the bytes are cut, since blocks end anywhere.
TEST(FilesPadForm, TheFormThePadWritesAndNothingElseWhereverTheBlocksEnd) {
  const struct {
    std::string bytes;
    bool whole;
    std::string count;
    long notes;
  } cases[] = {
      {"2\r\n\"a\"\r\n\"\"\r\n", true, "2", 2},
      {"8\r\n", true, "8", 0},
      {".600000023841858\r\n\"x\"\r\n", true, ".600000023841858", 1},
      {"1\r\n\"two\r\nlines\"\r\n", true, "1", 1},  // CR LF inside the quotes is text
      {"1\r\n\"a\x1a\"\r\n", true, "1", 1},         // so is the end mark
      {"", false, "", 0},
      {"2\r\n\"a\"\r\n\"b\"", false, "2", 1},  // no CR LF after the last
      {"1\r\n\"a\"\r\n\x1a", false, "1", 1},   // a mark after it
      {"1\r\n\"a\"\r\n\r\n", false, "1", 1},   // a blank line after it
      {"1\n\"a\"\n", false, "1", 0},           // LF alone
      {"1\r\n\"a\"\n", false, "1", 0},
      {"\xef\xbb\xbf"
       "1\r\n\"a\"\r\n",
       true,
       "\xef\xbb\xbf"
       "1",
       1},                                      // for the caller
      {"1\r\n \"a\"\r\n", false, "1", 0},       // a space before the quote
      {"1\r\na\r\n", false, "1", 0},            // unquoted
      {"2\r\n\"a\",\"b\"\r\n", false, "2", 0},  // two on a line
      {"\"1\"\r\n\"a\"\r\n", false, "", 0},     // a quote in the count
      {std::string(256, '1') + "\r\n", false, "", 0},
      {std::string(255, '1') + "\r\n", true, std::string(255, '1'), 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{2}}) {
      PadForm form;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        form.add(std::string_view(c.bytes).substr(at, piece));
      }
      EXPECT_EQ(form.whole(), c.whole) << c.bytes << " in pieces of " << piece;
      if (c.whole) {
        EXPECT_EQ(form.countText(), c.count) << c.bytes;
        EXPECT_EQ(form.notes(), c.notes) << c.bytes;
      }
    }
  }
}

}  // namespace
}  // namespace qv
