// A walk back through the texts a page held (Ctrl+Z older, Ctrl+Y newer): what a Delete
// erased, what a typed note replaced, in this run and in earlier ones. Any other key
// ends the walk with the text shown stored whole, then acts as on the page.
#pragma once

#include <string>

#include "console/key.h"
#include "program/pad.h"

namespace qv {

bool isWalkKey(const KeyText& key);
// The text a walk shows on the current page, or null where no walk is on it.
const std::string* walkShown(Pad& pad);
// Stores the text shown, where it is not what the page held, and ends the walk.
void endWalk(Pad& pad);

}  // namespace qv
