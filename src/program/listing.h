// The statements of the pad's program text, numbered in the order listing.def
// gives them.
#pragma once

namespace qv {

enum Statement : int {
  kNoStatement = 0,
#define QV_STATEMENT(name, body) name,
#include "program/listing.def"
};

// Positions the README, the man page and the design notes show in their sample
// reports: a statement put in ahead of them would make those pages wrong.
static_assert(kOpenForCount == 4);
static_assert(kTypeStore == 41);
static_assert(kSaveCount == 66);
static_assert(kSaveNote == 69);
static_assert(kSaveClose == 72);
static_assert(kRecoverDefaultOpen == 126);

}  // namespace qv
