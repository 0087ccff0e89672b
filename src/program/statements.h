// One body per statement of the listing, named after it. The rooms that define
// them include program/; the dispatch in program_text.cpp calls them. A statement
// whose body nobody defines fails the build when the pad is linked.
#pragma once

#include "frame/program.h"

namespace qv {

struct Pad;

#define QV_STATEMENT(name, body) Step body(Pad& pad);
#include "program/listing.def"

}  // namespace qv
