// One run of the pad: the frame, the console, line entry, the channel list and
// the pad's state, wired together over a display backend and a file system.
#pragma once

#include <string>
#include <vector>

#include "console/backend.h"
#include "console/console.h"
#include "console/line_entry.h"
#include "disk/file_system.h"
#include "disk/note_journal.h"
#include "files/channels.h"
#include "frame/frame.h"
#include "program/pad.h"
#include "program/program_text.h"

namespace qv {

class Session {
 public:
  Session(Backend& backend, FileSystem& fileSystem);

  // Runs the program text from its first statement; returns the exit status.
  int run();
  // Goes on from where a run was cut short (a test script that ran dry).
  int proceed();
  // Goes on at `statement` (the save, once a run from the shell changed the notes).
  int runFrom(int statement);

  Pad& pad() { return pad_; }
  Console& console() { return console_; }
  Frame& frame() { return frame_; }
  // Why the data file was refused outright, when it was; empty otherwise.
  const std::string& refusal() const { return channels_.refusal(); }

  // The fatal report as standard error gets it: what failed on which file and
  // why, then the report; empty when the run made no fatal report.
  std::string fatalErrorLine() const;
  // The same words for the failure made last, whether or not it ended the run.
  std::string failureLine() const;

  // Lines for standard error once the display is handed back: what a save merged, and
  // a file system that gave no locks. Every room's, and how the run ended, in one list.
  std::vector<std::string> notices() const;

 private:
  int ended(int status);

  // Declared first: the channels and the pad tell it what standard error gets.
  EndNotices notices_;
  Frame frame_;
  Console console_;
  LineEntry entry_;
  Channels channels_;
  NoteJournal journal_;
  Pad pad_;
  PadProgram program_;
};

}  // namespace qv
