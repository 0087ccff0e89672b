#include "files/quotes.h"

#include <string>

namespace qv {

Text withoutQuotes(const Text& text) {
  if (text.bytes().find('"') == std::string_view::npos) return text;
  std::string bytes(text.bytes());
  for (char& c : bytes) {
    if (c == '"') c = '\'';
  }
  return Text(bytes);
}

}  // namespace qv
