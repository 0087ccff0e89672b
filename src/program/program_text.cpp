/*
 * Turns a statement number into one call of the function that holds the statement's body and hands
 * back the Step it returns, unchanged. Nothing is kept here between calls: what one statement
 * leaves for a later one travels in the Pad that every body is given. Session starts a run at
 * kStart, and its proceed() enters again at the frame's current statement, so a body cannot count
 * on locals of an earlier one. The order of the cases plays no part in the dispatch, and a number
 * without a body ends in an error after the switch.
 */
#include "program/program_text.h"

#include "program/listing.h"
#include "program/statements.h"
#include "values/failure.h"

namespace qv {

// No default: a statement added to the listing without a case here fails the build.
Step PadProgram::run(int statement) {
  // The cast lets the compiler hold the cases against the enumerators of Statement, which a switch
  // on the plain int would not. Each body's Step is returned at once, so no case can fall into the
  // next.
  switch (static_cast<Statement>(statement)) {
    // It has no body, but the enumerator still needs a case for the switch to be complete. The
    // break leads to the same error as a number that matches no case.
    case kNoStatement: break;
    case kStart: return start(pad_);
    case kSetTrap: return setTrap(pad_);
    case kCountIsEight: return countIsEight(pad_);
    case kOpenForCount: return openForCount(pad_);
    case kReadCount: return readCount(pad_);
    case kCountIsRead: return countIsRead(pad_);
    case kCheckCount: return checkCount(pad_);
    case kDimension: return dimension(pad_);
    case kFirstPage: return firstPage(pad_);
    case kCallSeparator: return callSeparator(pad_);
    case kShowCursor: return showCursor(pad_);
    // A loop takes three statements here, head, body and next, and each runs in its own call. Its
    // counter and limit therefore live in the pad; as locals they would be gone before the next
    // round.
    case kReadNotesHead: return readNotesHead(pad_);
    case kReadNote: return readNote(pad_);
    case kReadNotesNext: return readNotesNext(pad_);
    case kKeepBase: return keepBase(pad_);
    case kCloseAfterRead: return closeAfterRead(pad_);
    case kNotesAreRead: return notesAreRead(pad_);
    case kPageClear: return pageClear(pad_);
    case kPageCallPanel: return pageCallPanel(pad_);
    case kPagePrintNote: return pagePrintNote(pad_);
    case kPageReport: return pageReport(pad_);
    case kPoll: return poll(pad_);
    // The tests of the key loop are bodies like the rest: run() looks at no result itself, so
    // where a test leads has to be told by the Step it returns.
    case kTestNoKey: return testNoKey(pad_);
    case kTestLeft: return testLeft(pad_);
    case kLeftStep: return leftStep(pad_);
    case kLeftWrap: return leftWrap(pad_);
    case kTestRight: return testRight(pad_);
    case kRightStep: return rightStep(pad_);
    case kRightWrap: return rightWrap(pad_);
    case kTestDelete: return testDelete(pad_);
    case kDeleteEmpty: return deleteEmpty(pad_);
    case kDeleteClear: return deleteClear(pad_);
    case kDeleteCallPanel: return deleteCallPanel(pad_);
    case kTestEsc: return testEsc(pad_);
    case kEscSave: return escSave(pad_);
    case kTestLow: return testLow(pad_);
    case kTestHigh: return testHigh(pad_);
    case kTypeEcho: return typeEcho(pad_);
    case kTypeEntry: return typeEntry(pad_);
    case kTypeCheckEntry: return typeCheckEntry(pad_);
    case kTypeStore: return typeStore(pad_);
    case kTypeCheckStore: return typeCheckStore(pad_);
    case kTypeDone: return typeDone(pad_);
    case kWrapHigh: return wrapHigh(pad_);
    case kWrapToFirst: return wrapToFirst(pad_);
    case kWrapLow: return wrapLow(pad_);
    case kWrapToLast: return wrapToLast(pad_);
    case kWrapDone: return wrapDone(pad_);
    case kSaveBegin: return saveBegin(pad_);
    // The lock has to come before the look at the disk and last until the writing is over.
    // Otherwise another pad could save between the two, and this save would write over notes it
    // never saw.
    case kSaveLock: return saveLock(pad_);
    case kSaveCheckLock: return saveCheckLock(pad_);
    case kSaveLook: return saveLook(pad_);
    // A step of the save that fails does not end the save by itself: the repair routine sets
    // pad.saveState to kFailed, and the next kSaveCheck statement acts on it. A new step that can
    // fail needs such a check right behind it, or the save would run on after the failure.
    case kSaveCheckLook: return saveCheckLook(pad_);
    case kSaveTestChanged: return saveTestChanged(pad_);
    case kSaveTestMissing: return saveTestMissing(pad_);
    case kSaveReadTheirs: return saveReadTheirs(pad_);
    case kSaveCheckTheirs: return saveCheckTheirs(pad_);
    case kSaveMerge: return saveMerge(pad_);
    case kSaveCheckMerge: return saveCheckMerge(pad_);
    case kSaveTestTheirs: return saveTestTheirs(pad_);
    // pad.versions may hold more than one entry, and an entry whose `where` is still empty has not
    // been kept yet. All of this has to be settled before kSaveOpen, while the old file is still
    // there to copy.
    case kSaveTestVersion: return saveTestVersion(pad_);
    case kSaveKeepVersion: return saveKeepVersion(pad_);
    case kSaveCheckVersion: return saveCheckVersion(pad_);
    case kSaveOpen: return saveOpen(pad_);
    case kSaveCheckOpen: return saveCheckOpen(pad_);
    // The count goes out ahead of the notes because the reading side takes the first record as the
    // count and sizes its note table by it.
    case kSaveCount: return saveCount(pad_);
    case kSaveCheckCount: return saveCheckCount(pad_);
    case kSaveHead: return saveHead(pad_);
    case kSaveNote: return saveNote(pad_);
    case kSaveCheckNote: return saveCheckNote(pad_);
    case kSaveNext: return saveNext(pad_);
    case kSaveClose: return saveClose(pad_);
    case kSaveCheckClose: return saveCheckClose(pad_);
    case kSaveEnd: return saveEnd(pad_);
    case kSaveFailed: return saveFailed(pad_);
    case kSaveBackToKeys: return saveBackToKeys(pad_);
    case kSeparatorHead: return separatorHead(pad_);
    case kSeparatorAppend: return separatorAppend(pad_);
    case kSeparatorNext: return separatorNext(pad_);
    case kSeparatorReturn: return separatorReturn(pad_);
    case kPanelSeparatorAt: return panelSeparatorAt(pad_);
    case kPanelSeparator: return panelSeparator(pad_);
    case kPanelHintAt: return panelHintAt(pad_);
    case kPanelHint: return panelHint(pad_);
    case kPanelBackAt: return panelBackAt(pad_);
    case kPanelBack: return panelBack(pad_);
    case kPanelEraseAt: return panelEraseAt(pad_);
    case kPanelErase: return panelErase(pad_);
    case kPanelNextAt: return panelNextAt(pad_);
    case kPanelNext: return panelNext(pad_);
    case kPanelCounterAt: return panelCounterAt(pad_);
    case kPanelCounter: return panelCounter(pad_);
    case kPanelHome: return panelHome(pad_);
    case kPanelReturn: return panelReturn(pad_);
    // The place where the file ended has to be noted in the pad, since the statements that append
    // missing notes run later and open the file anew; openDataFile takes that offset as dataEnd.
    case kRecoverDataEnd: return recoverDataEnd(pad_);
    case kRecoverClose: return recoverClose(pad_);
    case kRecoverTestRepeat: return recoverTestRepeat(pad_);
    case kRecoverGiveUp: return recoverGiveUp(pad_);
    case kRecoverTestSave: return recoverTestSave(pad_);
    case kRecoverTestHangUp: return recoverTestHangUp(pad_);
    case kRecoverHangUpGiveUp: return recoverHangUpGiveUp(pad_);
    case kRecoverReport: return recoverReport(pad_);
    case kRecoverSaveFailed: return recoverSaveFailed(pad_);
    case kRecoverResumeSave: return recoverResumeSave(pad_);
    case kRecoverTestTyping: return recoverTestTyping(pad_);
    case kRecoverTypingReport: return recoverTypingReport(pad_);
    case kRecoverTypingFailed: return recoverTypingFailed(pad_);
    case kRecoverResumeTyping: return recoverResumeTyping(pad_);
    case kRecoverTestShort: return recoverTestShort(pad_);
    case kRecoverTestMark: return recoverTestMark(pad_);
    case kRecoverKeepMarked: return recoverKeepMarked(pad_);
    case kRecoverAppendOpen: return recoverAppendOpen(pad_);
    case kRecoverTestLineEnd: return recoverTestLineEnd(pad_);
    case kRecoverLineEnd: return recoverLineEnd(pad_);
    case kRecoverAppendHead: return recoverAppendHead(pad_);
    case kRecoverAppendNote: return recoverAppendNote(pad_);
    case kRecoverAppendNext: return recoverAppendNext(pad_);
    case kRecoverAppendClose: return recoverAppendClose(pad_);
    // A body gets no argument but the pad, so the number of notes to read past is handed to the
    // reopen statements in pad.skipTarget. The target has to be set before the reopen it belongs
    // to, or the count of an earlier repair would be used.
    case kRecoverShortTarget: return recoverShortTarget(pad_);
    case kRecoverShortReopen: return recoverShortReopen(pad_);
    case kRecoverResumeShort: return recoverResumeShort(pad_);
    case kRecoverTestDefault: return recoverTestDefault(pad_);
    case kRecoverKeepBackup: return recoverKeepBackup(pad_);
    case kRecoverCountIsEight: return recoverCountIsEight(pad_);
    case kRecoverIndexIsOne: return recoverIndexIsOne(pad_);
    case kRecoverDefaultOpen: return recoverDefaultOpen(pad_);
    case kRecoverDefaultCount: return recoverDefaultCount(pad_);
    case kRecoverDefaultHead: return recoverDefaultHead(pad_);
    case kRecoverDefaultNote: return recoverDefaultNote(pad_);
    case kRecoverDefaultNext: return recoverDefaultNext(pad_);
    case kRecoverDefaultClose: return recoverDefaultClose(pad_);
    case kRecoverTestReread: return recoverTestReread(pad_);
    case kRecoverRereadTarget: return recoverRereadTarget(pad_);
    case kRecoverRereadReopen: return recoverRereadReopen(pad_);
    case kRecoverResumeDefault: return recoverResumeDefault(pad_);
    case kRecoverTestReadFault: return recoverTestReadFault(pad_);
    case kRecoverFaultTarget: return recoverFaultTarget(pad_);
    case kRecoverFaultReopen: return recoverFaultReopen(pad_);
    case kRecoverResumeOther: return recoverResumeOther(pad_);
    case kReopenOpen: return reopenOpen(pad_);
    case kReopenTestCount: return reopenTestCount(pad_);
    case kReopenSkipCount: return reopenSkipCount(pad_);
    case kReopenSkipHead: return reopenSkipHead(pad_);
    case kReopenSkipNote: return reopenSkipNote(pad_);
    case kReopenSkipNext: return reopenSkipNext(pad_);
    case kReopenReturn: return reopenReturn(pad_);
    case kFinish: return finish(pad_);
  }
  // Running off the text: the listing is damaged.
  raiseError(kErrDamaged);
}

}  // namespace qv
