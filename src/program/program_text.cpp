#include "program/program_text.h"

#include "values/failure.h"
#include "program/listing.h"

namespace qv {

Step PadProgram::run(int statement) {
  if (statement >= kTypeEcho && statement <= kTypeDone) return runTypingStatement(pad_, statement);
  if ((statement >= kOpenForCount && statement <= kCheckCount) ||
      (statement >= kReadNotesHead && statement <= kNotesAreRead) ||
      (statement >= kSaveBegin && statement <= kSaveBackToKeys)) {
    return runStoreStatement(pad_, statement);
  }
  if (statement >= kSeparatorHead && statement <= kPanelReturn) {
    return runPanelStatement(pad_, statement);
  }
  if (statement >= kRecoverClose && statement <= kRecoverResumeOther) {
    return runRecoveryStatement(pad_, statement);
  }
  if (statement > kNoStatement && statement <= kFinish) return runFlowStatement(pad_, statement);
  // Running off the text: the listing is damaged.
  raiseError(kErrDamaged);
}

}  // namespace qv
