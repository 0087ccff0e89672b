// The pad's program text: one statement a line, in text order. A failure
// resumes at its statement or at the next one in this order, so the order is
// the program's meaning, and the numbers are the positions the report shows.
// Each statement's body is the function of the same name in statements.h; the
// heading of each run of statements names the file that holds its bodies.
//
// How the names read:
//   kTest...         a test: goes on to the next statement when it holds, else jumps
//   kCheck...        a test after a step that can fail: gives up when the step failed
//   k...Head/...Next a loop's head (counter, limit, where to go when done) and its
//                    closing step (adds 1 and goes back to the body while in range)
//   kCall...         calls a routine, which ends in a return to the next statement
//   k...Return       that return
#pragma once

namespace qv {

// The listing keeps its own columns.
// clang-format off
enum Statement : int {
  kNoStatement = 0,

  // Program flow: pager/flow.cpp
  kStart,            // startProgram
  kSetTrap,          // setErrorTrap recoverNoteFile
  kCountIsEight,     // noteCount = 8
  // Reading the count: store/notes.cpp
  kOpenForCount,     // openTextFile "quorvane.ini", 1, input, 128
  kReadCount,        // noteCount = readNumberRecord(1)
  kCountIsRead,      // countRead = 1
  kCheckCount,       // if noteCount gives no page 1 or no table: raiseError 9
  // Program flow: pager/flow.cpp
  kDimension,        // dimensionTextArray notes(0 to noteCount)
  kFirstPage,        // currentPage = 1
  kCallSeparator,    // call buildSeparator
  kShowCursor,       // moveCursor 1, 1: setCursorVisible 1
  // Reading the notes: store/notes.cpp
  kReadNotesHead,    // for noteIndex = 1 to noteTop (the table's top where it is above the count)
  kReadNote,         //   notes(noteIndex) = readTextRecord(1)
  kReadNotesNext,    // next noteIndex
  kKeepBase,         // base = notes, count and fingerprint of the file on channel 1
  kCloseAfterRead,   // closeAll
  // Program flow: pager/flow.cpp
  kNotesAreRead,     // notesRead = yes: a terminate request now saves the notes

  // Page cycle: pager/flow.cpp
  kPageClear,        // clearScreen
  kPageCallPanel,    // call drawPanel
  kPagePrintNote,    // printText notes(currentPage): endLine
  kPageReport,       // row 25: a failed save's report, else the next report waiting

  // Key loop: pager/flow.cpp
  kPoll,             // keyText = "": keyText = pollKey
  kTestNoKey,        // if keyText = "": wait, goto kPoll
  kTestLeft,         // if keyText = code 0 + code 75
  kLeftStep,         //   currentPage = currentPage - 1
  kLeftWrap,         //   goto kWrapHigh
  kTestRight,        // if keyText = code 0 + code 77
  kRightStep,        //   currentPage = currentPage + 1
  kRightWrap,        //   goto kWrapHigh
  kTestDelete,       // if keyText = code 0 + code 83
  kDeleteEmpty,      //   notes(currentPage) = ""
  kDeleteClear,      //   clearScreen
  kDeleteCallPanel,  //   call drawPanel (then on with the Esc test)
  kTestEsc,          // if keyText = code 27
  kEscSave,          //   goto kSaveBegin
  kTestLow,          // if first code of keyText < 32: goto kTestKeysKey
  kTestHigh,         // if first code of keyText > 127: goto kHighNotice

  // Note typing: pager/typing.cpp
  kTypeEcho,         // printText keyText
  kTypeEntry,        // enterLine "", off, on: typedRest = takeField
  kTypeCheckEntry,   // if typeFailed: typeFailed = no: goto kPageClear
  kTypeStore,        // notes(currentPage) = keyText + typedRest
  kTypeCheckStore,   // if typeFailed: typeFailed = no: goto kPageClear
  kTypeDone,         // goto kPageClear

  // Wrap rule: pager/flow.cpp
  kWrapHigh,         // if currentPage > noteCount
  kWrapToFirst,      //   currentPage = 1
  kWrapLow,          // if currentPage < 1
  kWrapToLast,       //   currentPage = noteCount
  kWrapDone,         // goto kPageClear

  // Save and end: store/notes.cpp, the check, the merge and the versions in store/merge.cpp
  kSaveBegin,        // saveState = saving: keyText = ""
  kSaveLock,         // lockDirectoryOf "quorvane.ini": held to the closeAll
  kSaveCheckLock,    // if saveState = save failed: goto kSaveFailed
  kSaveLook,         // diskState = compare "quorvane.ini" with base.fingerprint
  kSaveCheckLook,    // if saveState = save failed: goto kSaveFailed
  kSaveTestChanged,  // if diskState = as read: nothingNew = notes and count as read: goto kSaveTestTheirs
  kSaveTestMissing,  // if diskState = missing: goto kSaveOpen
  kSaveReadTheirs,   //   theirs = readNotesOnDisk "quorvane.ini", 2
  kSaveCheckTheirs,  //   if saveState = save failed: goto kSaveFailed
  kSaveMerge,        //   merged = merge(base, notes, theirs), in plain bytes: notes = merged: base = theirs
  kSaveCheckMerge,   //   if saveState = save failed: goto kSaveFailed
  kSaveTestTheirs,   //   if nothingNew and no version owed: goto kSaveClose (the file as it is)
  kSaveTestVersion,  // if the save drops notes the file holds (a conflict's other side, text past its notes)
  kSaveKeepVersion,  //   keep "quorvane.ini" in a file of its own: versions = versions + it
  kSaveCheckVersion, //   if saveState = save failed: goto kSaveFailed
  kSaveOpen,         // openTextFile "quorvane.ini", 1, output, 128
  kSaveCheckOpen,    // if saveState = save failed: goto kSaveFailed
  kSaveCount,        // writeNumber 1, noteCount (merged's after a merge): endRecord 1
  kSaveCheckCount,   // if saveState = save failed: goto kSaveFailed
  kSaveHead,         // for noteIndex = 1 to noteTop
  kSaveNote,         //   writeText 1, notes(noteIndex) (merged's after a merge): endRecord 1
  kSaveCheckNote,    //   if saveState = save failed: goto kSaveFailed
  kSaveNext,         // next noteIndex
  kSaveClose,        // closeAll: the new file in place, then the lock let go
  kSaveCheckClose,   // if saveState = save failed: goto kSaveFailed
  kSaveEnd,          // row 25 let go: notices = notices + where the versions went: endProgram
  kSaveFailed,       // saveState = not saving: row 25 = where a version went
  kSaveBackToKeys,   // goto kPoll

  // buildSeparator: pager/panel.cpp
  kSeparatorHead,    // for separatorCounter = 1 to 80
  kSeparatorAppend,  //   separatorLine = separatorLine + chr(196)
  kSeparatorNext,    // next separatorCounter
  kSeparatorReturn,  // return

  // drawPanel: pager/panel.cpp
  kPanelSeparatorAt,  // moveCursor 17, 1
  kPanelSeparator,    // printText separatorLine: endLine
  kPanelHintAt,       // moveCursor 19, 10
  kPanelHint,         // printText "Note: Maximum note size ...": endLine
  kPanelBackAt,       // moveCursor 21, 3
  kPanelBack,         // printText "[<-back]": endLine
  kPanelEraseAt,      // moveCursor 21, 30
  kPanelErase,        // printText "[DELETE=erase]": endLine
  kPanelNextAt,       // moveCursor 21, 70
  kPanelNext,         // printText "[next->]": endLine
  kPanelCounterAt,    // moveCursor 22, 64
  kPanelCounter,      // printText "page ", currentPage, " of ", noteCount: endLine
  kPanelHome,         // moveCursor 1, 1
  kPanelReturn,       // return

  // recoverNoteFile: store/recovery.cpp
  kRecoverDataEnd,        // dataEnd = where reading channel 1 ran into the end of the data
  kRecoverClose,          // closeAll
  kRecoverTestRepeat,     // if the same failure keeps coming back, or the file is refused
  kRecoverGiveUp,         //   setErrorTrap none: the fatal report
  kRecoverTestSave,       // if saveState = saving
  kRecoverTestHangUp,     //   if a terminate request waits
  kRecoverHangUpGiveUp,   //     setErrorTrap none: the fatal report
  kRecoverReport,         //   the report pinned on row 25 until a save goes through
  kRecoverSaveFailed,     //   saveState = save failed
  kRecoverResumeSave,     //   resumeAfterFailure
  kRecoverTestTyping,     // if typing or storing a note ran into a limit: 7, 14 or 15
  kRecoverTypingReport,   //   the report waits its turn for row 25
  kRecoverTypingFailed,   //   typeFailed = yes: keyText = ""
  kRecoverResumeTyping,   //   resumeAfterFailure
  kRecoverTestShort,      // if errorNumber = 62 and countRead = 1
  kRecoverTestMark,       //   if the data ended at a mark
  kRecoverKeepMarked,     //     keep "quorvane.ini" in a file of its own if text follows the mark
  kRecoverAppendOpen,     //   openTextFile "quorvane.ini", 1, append at dataEnd, 128
  kRecoverTestLineEnd,    //   if the file does not end a record, or ended a quoted note
  kRecoverLineEnd,        //     close that note's quote: endRecord 1
  kRecoverAppendHead,     //   for appendCounter = noteIndex to noteTop
  kRecoverAppendNote,     //     writeText 1, "": endRecord 1
  kRecoverAppendNext,     //   next appendCounter
  kRecoverAppendClose,    //   closeAll
  kRecoverShortTarget,    //   skipTarget = noteIndex
  kRecoverShortReopen,    //   call reopenDataFile
  kRecoverResumeShort,    //   resumeAfterFailure
  kRecoverTestDefault,    // if errorNumber = 53, 9 or 62 and the table is not made yet
  kRecoverKeepBackup,     //   keep "quorvane.ini" as "quorvane.bak"
  kRecoverCountIsEight,   //   noteCount = 8
  kRecoverIndexIsOne,     //   noteIndex = 1
  kRecoverDefaultOpen,    //   openTextFile "quorvane.ini", 1, output, 128
  kRecoverDefaultCount,   //   writeNumber 1, noteCount: endRecord 1
  kRecoverDefaultHead,    //   for noteIndex = 1 to noteCount
  kRecoverDefaultNote,    //     writeText 1, "": endRecord 1
  kRecoverDefaultNext,    //   next noteIndex
  kRecoverDefaultClose,   //   closeChannel 1: a file it replaced is told of
  kRecoverTestReread,     //   if the failure came after the open for reading
  kRecoverRereadTarget,   //     skipTarget = 0
  kRecoverRereadReopen,   //     call reopenDataFile
  kRecoverResumeDefault,  //   resumeAtFailure
  kRecoverTestReadFault,  // if the failure came while the file was open for reading
  kRecoverFaultTarget,    //   skipTarget = noteIndex - 1
  kRecoverFaultReopen,    //   call reopenDataFile
  kRecoverResumeOther,    // resumeAtFailure

  // reopenDataFile: store/recovery.cpp
  kReopenOpen,       // openTextFile "quorvane.ini", 1, input, 128
  kReopenTestCount,  // if countRead = 1
  kReopenSkipCount,  //   scratchNumber = readNumberRecord(1)
  kReopenSkipHead,   //   for skipCounter = 1 to skipTarget
  kReopenSkipNote,   //     read past a note: its bytes, never a live text
  kReopenSkipNext,   //   next skipCounter
  kReopenReturn,     // return

  // Program flow: pager/flow.cpp
  kFinish,  // finishProgram

  // The keys over the page, after the low-code test: pager/flow.cpp
  kTestKeysKey,    // if keyText is not code 0 + code 59 (F1) or code 7 (Ctrl+G): goto kTestWalkKey
  kKeysKeep,       //   keep the screen: its cells and cursor
  kKeysShow,       //   rows 1 to 16: the keys
  kKeysPoll,       //   keyText = "": keyText = pollKey
  kKeysTestNoKey,  //   if keyText = "": wait, goto kKeysPoll
  kKeysPutBack,    //   the screen as kept
  kKeysDone,       //   goto kTestLeft: the key acts as on the page

  // A character key no note starts with, after the high-code test: pager/flow.cpp
  kHighNotice,  // row 25: which keys start a note: goto kPoll

  // The page's history, after the keys' test: pager/history_walk.cpp
  kTestWalkKey,  // if keyText is not code 26 (Ctrl+Z) or code 25 (Ctrl+Y): goto kPoll
  kWalkStep,     //   the page shows the next older, or newer, text it held: goto kPageClear
};
// clang-format on

}  // namespace qv
