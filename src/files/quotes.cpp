/*
 * Swaps bytes one for one, so the length never changes.
 */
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

}  // namespace qv
