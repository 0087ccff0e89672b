#include "program/session.h"

#include <cstring>

#include "program/failure_report.h"
#include "program/listing.h"

namespace qv {

Session::Session(Backend& backend, FileSystem& fileSystem)
    : frame_(FrameServices{
          [this](std::string_view text) { console_.writeReport(text); },
          [this] { channels_.abandonAll(); },
          [this] {
            channels_.spoilWriting();
            channels_.failureRaised();
          },
          [this] { console_.handBack(); },
      }),
      console_(backend, [this](int status) { frame_.endProgram(status); }),
      entry_(console_),
      channels_(fileSystem, notices_),
      journal_(fileSystem),
      pad_(frame_, console_, entry_, channels_, journal_, notices_),
      program_(pad_) {
  channels_.onLockWait([this](const std::string& words) { console_.showWaiting(words); });
}

int Session::run() {
  console_.takeOver();
  return ended(frame_.run(program_, kStart));
}

int Session::proceed() {
  return ended(frame_.run(program_, frame_.currentStatement()));
}

// A fatal report, a signal, leave the journal for the next start; an end the user chose
// does not.
int Session::ended(int status) {
  if (status == 0 && frame_.fatalReport().empty()) pad_.endJournal();
  journal_.close();
  return status;
}

int Session::runFrom(int statement) {
  return ended(frame_.run(program_, statement));
}

std::string Session::fatalErrorLine() const {
  if (frame_.fatalReport().empty()) return {};
  return failureLine();
}

std::string Session::failureLine() const {
  const std::string report = frame_.reportText();
  // A file refused outright is named for what it is; no call failed behind it.
  if (!channels_.refusal().empty()) return channels_.refusal() + " (" + report + ")";
  const FileFailure& behind = channels_.failureBehind();
  return fatalLine(report, failureReason(frame_.errorNumber(), behind.error), behind);
}

std::vector<std::string> Session::notices() const {
  // How the run ended is known only as it is read: those lines go to a copy, so a run
  // that goes on after says them as they are then.
  EndNotices told = notices_;
  // A run that ends without the save still says where the versions it kept are; the
  // save that went through has said so in its own words.
  if (pad_.saveState == SaveState::kSaving && frame_.fatalReport().empty()) {
    told.clear(EndNotices::kVersions);
  }
  // The save did not go through: where the notes are, or that they are nowhere.
  if (!pad_.rescue.where.empty()) {
    told.add(EndNotices::kUnsaved,
             "the notes could not be saved; they are kept in " + pad_.rescue.where);
  } else if (!pad_.rescueJournal.empty() && frame_.fatalReport().size() > 0) {
    told.add(EndNotices::kUnsaved, "the notes could not be saved; the journal of notes " +
                                       pad_.rescueJournal +
                                       " keeps them, and the next start here brings them back");
  } else if (pad_.rescueTried && pad_.rescue.error != 0 && frame_.fatalReport().size() > 0) {
    told.add(EndNotices::kUnsaved,
             std::string("the notes could not be saved, and no rescue file could be made: ") +
                 std::strerror(pad_.rescue.error));
  }
  if (channels_.lockless()) {
    told.add(EndNotices::kFileSystem,
             "this file system gives no locks: another pad saving at the same moment could "
             "save over this one's notes");
  }
  return told.lines();
}

}  // namespace qv
