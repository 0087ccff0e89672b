// A file's name on row 25, whose 80 columns cannot hold every path: shortened from the
// left, so that the file's own name always shows. Standard error gets names whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The width of row 25, where every report that names a file goes.
inline constexpr std::size_t kReportColumns = 80;

// `name` in at most `room` columns: whole where it fits; else whole directories give way
// from the left to "..." (code page 437 has no ellipsis), then, in a name of the state
// directory, the middle of the data file's path it holds ("%home%me%...%quorvane.ini.…");
// never the file's own name, which only a room too small for it cuts from the left.
std::string shortenedName(std::string_view name, std::size_t room);

// `before`, then `name`, then `after`, the name shortened so that the line fits row 25.
// Where the words leave no room for the file's own name, the name keeps it and the row
// cuts what follows.
std::string lineNaming(std::string_view before, std::string_view name, std::string_view after = {});

}  // namespace qv
