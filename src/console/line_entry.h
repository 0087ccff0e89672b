// Line entry: one typed line of up to 255 characters with three editing keys,
// handed back one comma-separated field at a time.
#pragma once

#include <cstddef>
#include <string>

#include "values/inline_text.h"
#include "values/text.h"

namespace qv {

class Console;

inline constexpr std::size_t kMaxTypedLength = 255;

// A field of the typed line: no live text, so typing near the limit of live texts costs
// only the note it is stored as.
using TypedField = InlineText<kMaxTypedLength>;

class LineEntry {
 public:
  explicit LineEntry(Console& console) : console_(console) {}

  void enterLine(const Text& prompt, bool questionMark, bool lineEnd);
  TypedField takeField();

  // What the last entry did not keep of what was typed, for the pad to tell: the line
  // as entered, the keys that came once it was full, and the characters without a code.
  const std::string& line() const { return buffer_; }
  std::size_t keysPastLimit() const { return keysPastLimit_; }
  std::size_t charactersWithoutCode() const { return uncoded_; }
  // Where the first field's own text ends in `line`: at the comma that ends it, after
  // the closing quote of a quoted one, or at the end of the line.
  static std::size_t firstFieldEnd(const std::string& line);

  // Field rules on a given line, for the entry buffer and for tests; error 15 for a
  // field longer than a typed line.
  static TypedField takeFieldFrom(const std::string& line, std::size_t& cursor);

 private:
  void takeBack();

  Console& console_;
  std::string buffer_;
  std::size_t fieldCursor_ = 0;
  std::size_t keysPastLimit_ = 0;
  std::size_t uncoded_ = 0;
};

}  // namespace qv
