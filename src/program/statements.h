// One body per statement of the listing, named after it. The rooms that define
// them include program/; the dispatch in program_text.cpp calls them.
#pragma once

#include "frame/program.h"

namespace qv {

struct Pad;

// pager/flow.cpp: the program flow, the page cycle, the key loop, the wrap rule.
Step start(Pad& pad);
Step setTrap(Pad& pad);
Step countIsEight(Pad& pad);
Step dimension(Pad& pad);
Step firstPage(Pad& pad);
Step callSeparator(Pad& pad);
Step showCursor(Pad& pad);
Step notesAreRead(Pad& pad);
Step pageClear(Pad& pad);
Step pageCallPanel(Pad& pad);
Step pagePrintNote(Pad& pad);
Step pageReport(Pad& pad);
Step poll(Pad& pad);
Step testNoKey(Pad& pad);
Step testLeft(Pad& pad);
Step leftStep(Pad& pad);
Step leftWrap(Pad& pad);
Step testRight(Pad& pad);
Step rightStep(Pad& pad);
Step rightWrap(Pad& pad);
Step testDelete(Pad& pad);
Step deleteEmpty(Pad& pad);
Step deleteClear(Pad& pad);
Step deleteCallPanel(Pad& pad);
Step testEsc(Pad& pad);
Step escSave(Pad& pad);
Step testLow(Pad& pad);
Step testHigh(Pad& pad);
Step wrapHigh(Pad& pad);
Step wrapToFirst(Pad& pad);
Step wrapLow(Pad& pad);
Step wrapToLast(Pad& pad);
Step wrapDone(Pad& pad);
Step finish(Pad& pad);
Step testKeysKey(Pad& pad);
Step keysKeep(Pad& pad);
Step keysShow(Pad& pad);
Step keysPoll(Pad& pad);
Step keysTestNoKey(Pad& pad);
Step keysPutBack(Pad& pad);
Step keysDone(Pad& pad);
Step highNotice(Pad& pad);
Step testWalkKey(Pad& pad);
Step walkStep(Pad& pad);

// pager/typing.cpp: note typing.
Step typeEcho(Pad& pad);
Step typeEntry(Pad& pad);
Step typeCheckEntry(Pad& pad);
Step typeStore(Pad& pad);
Step typeCheckStore(Pad& pad);
Step typeDone(Pad& pad);

// pager/panel.cpp: buildSeparator and drawPanel.
Step separatorHead(Pad& pad);
Step separatorAppend(Pad& pad);
Step separatorNext(Pad& pad);
Step separatorReturn(Pad& pad);
Step panelSeparatorAt(Pad& pad);
Step panelSeparator(Pad& pad);
Step panelHintAt(Pad& pad);
Step panelHint(Pad& pad);
Step panelBackAt(Pad& pad);
Step panelBack(Pad& pad);
Step panelEraseAt(Pad& pad);
Step panelErase(Pad& pad);
Step panelNextAt(Pad& pad);
Step panelNext(Pad& pad);
Step panelCounterAt(Pad& pad);
Step panelCounter(Pad& pad);
Step panelHome(Pad& pad);
Step panelReturn(Pad& pad);

// store/notes.cpp: reading the count and the notes, the save.
Step openForCount(Pad& pad);
Step readCount(Pad& pad);
Step countIsRead(Pad& pad);
Step checkCount(Pad& pad);
Step readNotesHead(Pad& pad);
Step readNote(Pad& pad);
Step readNotesNext(Pad& pad);
Step keepBase(Pad& pad);
Step closeAfterRead(Pad& pad);
Step saveBegin(Pad& pad);
Step saveLock(Pad& pad);
Step saveCheckLock(Pad& pad);
Step saveOpen(Pad& pad);
Step saveCheckOpen(Pad& pad);
Step saveCount(Pad& pad);
Step saveCheckCount(Pad& pad);
Step saveHead(Pad& pad);
Step saveNote(Pad& pad);
Step saveCheckNote(Pad& pad);
Step saveNext(Pad& pad);
Step saveClose(Pad& pad);
Step saveCheckClose(Pad& pad);
Step saveEnd(Pad& pad);
Step saveFailed(Pad& pad);
Step saveBackToKeys(Pad& pad);

// store/merge.cpp: the save's look at the disk, the merge and the versions.
Step saveLook(Pad& pad);
Step saveCheckLook(Pad& pad);
Step saveTestChanged(Pad& pad);
Step saveTestMissing(Pad& pad);
Step saveReadTheirs(Pad& pad);
Step saveCheckTheirs(Pad& pad);
Step saveMerge(Pad& pad);
Step saveCheckMerge(Pad& pad);
Step saveTestTheirs(Pad& pad);
Step saveTestVersion(Pad& pad);
Step saveKeepVersion(Pad& pad);
Step saveCheckVersion(Pad& pad);

// store/recovery.cpp: recoverNoteFile and reopenDataFile.
Step recoverDataEnd(Pad& pad);
Step recoverClose(Pad& pad);
Step recoverTestRepeat(Pad& pad);
Step recoverGiveUp(Pad& pad);
Step recoverTestSave(Pad& pad);
Step recoverTestHangUp(Pad& pad);
Step recoverHangUpGiveUp(Pad& pad);
Step recoverReport(Pad& pad);
Step recoverSaveFailed(Pad& pad);
Step recoverResumeSave(Pad& pad);
Step recoverTestTyping(Pad& pad);
Step recoverTypingReport(Pad& pad);
Step recoverTypingFailed(Pad& pad);
Step recoverResumeTyping(Pad& pad);
Step recoverTestShort(Pad& pad);
Step recoverTestMark(Pad& pad);
Step recoverKeepMarked(Pad& pad);
Step recoverAppendOpen(Pad& pad);
Step recoverTestLineEnd(Pad& pad);
Step recoverLineEnd(Pad& pad);
Step recoverAppendHead(Pad& pad);
Step recoverAppendNote(Pad& pad);
Step recoverAppendNext(Pad& pad);
Step recoverAppendClose(Pad& pad);
Step recoverShortTarget(Pad& pad);
Step recoverShortReopen(Pad& pad);
Step recoverResumeShort(Pad& pad);
Step recoverTestDefault(Pad& pad);
Step recoverKeepBackup(Pad& pad);
Step recoverCountIsEight(Pad& pad);
Step recoverIndexIsOne(Pad& pad);
Step recoverDefaultOpen(Pad& pad);
Step recoverDefaultCount(Pad& pad);
Step recoverDefaultHead(Pad& pad);
Step recoverDefaultNote(Pad& pad);
Step recoverDefaultNext(Pad& pad);
Step recoverDefaultClose(Pad& pad);
Step recoverTestReread(Pad& pad);
Step recoverRereadTarget(Pad& pad);
Step recoverRereadReopen(Pad& pad);
Step recoverResumeDefault(Pad& pad);
Step recoverTestReadFault(Pad& pad);
Step recoverFaultTarget(Pad& pad);
Step recoverFaultReopen(Pad& pad);
Step recoverResumeOther(Pad& pad);
Step reopenOpen(Pad& pad);
Step reopenTestCount(Pad& pad);
Step reopenSkipCount(Pad& pad);
Step reopenSkipHead(Pad& pad);
Step reopenSkipNote(Pad& pad);
Step reopenSkipNext(Pad& pad);
Step reopenReturn(Pad& pad);

}  // namespace qv
