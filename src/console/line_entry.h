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

  // Field rules on a given line, for the entry buffer and for tests; error 15 for a
  // field longer than a typed line.
  static TypedField takeFieldFrom(const std::string& line, std::size_t& cursor);

 private:
  void takeBack();

  Console& console_;
  std::string buffer_;
  std::size_t fieldCursor_ = 0;
};

}  // namespace qv
