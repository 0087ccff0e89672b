// The data file has no escape for a double quote: one inside a note would end
// it early and shift every later note when read back. Notes keep an apostrophe
// in its place.
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::string withoutQuotes(std::string_view bytes);

}  // namespace qv
