// Pages named in a report: "page 3", "pages 2, 5".
#pragma once

#include <string>
#include <vector>

namespace qv {

std::string pageWords(const std::vector<int>& pages);

}  // namespace qv
