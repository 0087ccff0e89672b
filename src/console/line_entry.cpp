/*
 * Reads one line from the console key by key, then cuts it into comma-separated fields. enterLine
 * fills the buffer and echoes it until Enter; takeField then gives one field per call, moving a
 * cursor that the next enterLine resets. Commas inside double quotes do not separate fields.
 */
#include "console/line_entry.h"

#include <algorithm>

#include "console/console.h"
#include "console/key.h"

namespace qv {
namespace {
constexpr char kQuote = '"';

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
}  // namespace

void LineEntry::enterLine(const Text& prompt, bool questionMark, bool lineEnd) {
  console_.writePrompt(prompt.bytes());
  if (questionMark) console_.writePrompt("? ");
  buffer_.clear();
  fieldCursor_ = 0;
  keysPastLimit_ = 0;
  uncoded_ = 0;
  // The pad keeps its cursor shown, so there is no visibility to switch.
  for (;;) {
    const Key key = console_.waitForEntryKey();
    if (key.code == kEnter) break;
    // Tested before the store below, which would keep this key as a character of code 0.
    if (key == kUncodedKey) {
      ++uncoded_;
    } else if (key.code == kBackspace || (key.code == 0 && key.scan == kScanLeft)) {
      takeBack();
    } else if (key.code == kEsc) {
      while (!buffer_.empty()) takeBack();
    } else if (buffer_.size() < kMaxTypedLength) {
      // A key without a character is kept as code 0, its scan code dropped.
      buffer_.push_back(static_cast<char>(key.code));
      console_.writeCharacter(key.code);
    } else {
      ++keysPastLimit_;
    }
  }
  if (lineEnd) console_.endLine();
}

// The second step back leaves the cursor on the blanked cell, where the next character goes.
void LineEntry::takeBack() {
  if (buffer_.empty()) return;
  buffer_.pop_back();
  console_.stepBack();
  console_.writeCharacter(' ');
  console_.stepBack();
}

TypedField LineEntry::takeField() {
  return takeFieldFrom(buffer_, fieldCursor_);
}

// Counts the closing quote but not the comma: "a,b",c gives 5.
std::size_t LineEntry::firstFieldEnd(const std::string& line) {
  std::size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (at < line.size() && line[at] == kQuote) {
    const std::size_t end = line.find(kQuote, at + 1);
    return end == std::string::npos ? line.size() : end + 1;
  }
  // With no comma, find returns npos, which min cuts to the line's length.
  return std::min(line.find(',', at), line.size());
}

// An unquoted field keeps its trailing blanks.
TypedField LineEntry::takeFieldFrom(const std::string& line, std::size_t& cursor) {
  while (cursor < line.size() && isBlank(line[cursor])) ++cursor;
  if (cursor >= line.size()) return TypedField();

  if (line[cursor] == kQuote) {
    const std::size_t start = ++cursor;
    std::size_t end = line.find(kQuote, start);
    if (end == std::string::npos) end = line.size();
    TypedField field(std::string_view(line).substr(start, end - start));
    cursor = end < line.size() ? end + 1 : end;
    while (cursor < line.size() && isBlank(line[cursor])) ++cursor;
    // Takes one comma only, so "a",,b still has an empty field between a and b.
    if (cursor < line.size() && line[cursor] == ',') ++cursor;
    return field;
  }

  std::size_t end = line.find(',', cursor);
  if (end == std::string::npos) end = line.size();
  TypedField field(std::string_view(line).substr(cursor, end - cursor));
  cursor = end < line.size() ? end + 1 : end;
  return field;
}

}  // namespace qv
