#include "files/quotes.h"

#include <string>

namespace qv {

std::string withoutQuotes(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

Text withoutQuotes(const Text& text) {
  if (text.bytes().find('"') == std::string_view::npos) return text;
  return Text(withoutQuotes(text.bytes()));
}

}  // namespace qv
