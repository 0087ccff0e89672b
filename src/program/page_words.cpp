/*
 * Joins page numbers with commas behind a singular or plural word; an empty list gives "pages "
 * alone.
 */
#include "program/page_words.h"

namespace qv {

std::string pageWords(const std::vector<int>& pages) {
  std::string words = pages.size() == 1 ? "page " : "pages ";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) words += ", ";
    words += std::to_string(pages[i]);
  }
  return words;
}

}  // namespace qv
