#include "program/program_text.h"

#include "program/listing.h"
#include "program/statements.h"
#include "values/failure.h"

namespace qv {

// Every statement of the listing has its case here; a number outside it has none.
#define QV_STATEMENT(name, body) \
  case name: return body(pad_);
Step PadProgram::run(int statement) {
  switch (static_cast<Statement>(statement)) {
    case kNoStatement: break;
#include "program/listing.def"
  }
  // Running off the text: the listing is damaged.
  raiseError(kErrDamaged);
}

}  // namespace qv
