/*
 * Keeps notices in one list per part and joins them by enumerator value, so reordering Part
 * reorders the output.
 */
#include "files/end_notices.h"

#include <algorithm>

namespace qv {

void EndNotices::addOnce(Part part, std::string line) {
  std::vector<std::string>& lines = parts_[part];
  // Only this part is searched, so another may repeat the line.
  if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
}

std::vector<std::string> EndNotices::lines() const {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts_)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace qv
