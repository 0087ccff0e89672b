#include "store/start_notices.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "disk/file_kinds.h"
#include "disk/kept_file.h"
#include "disk/merge_records.h"
#include "disk/note_history.h"
#include "disk/note_journal.h"
#include "disk/own_files.h"
#include "files/channels.h"
#include "program/page_words.h"
#include "store/data_file.h"
#include "store/save_merge.h"
#include "values/failure.h"

namespace qv {
namespace {

constexpr time_t kRecentSeconds = 7 * 24 * 60 * 60;
constexpr FileKind kVersionKinds[] = {
    FileKind::kConflict,     FileKind::kDropped,    FileKind::kBeforeJournal, FileKind::kRecovered,
    FileKind::kJournalNotes, FileKind::kBackupCopy, FileKind::kBeforeRewrite,
};

// The time a kept file's name gives, "<data>.<yyyymmdd-hhmmss>.<why>", by this machine's
// clock; -1 where the name gives none.
time_t stampOf(const std::string& where, const std::string& dataName) {
  const std::size_t slash = where.rfind('/');
  const std::string name = slash == std::string::npos ? where : where.substr(slash + 1);
  const std::size_t at = name.find(dataName + ".");
  if (at == std::string::npos || name.size() < at + dataName.size() + 16) return -1;
  const std::string stamp = name.substr(at + dataName.size() + 1, 15);
  struct tm when {};
  if (::strptime(stamp.c_str(), "%Y%m%d-%H%M%S", &when) == nullptr) return -1;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

// Why no Esc could save the file, probed without writing anything; empty where one can.
// A lock file opened for writing in the same directory says the mount takes writes.
std::string whyUnsavable(OwnFiles& home, bool lockFileOpen) {
  FileSystem& fs = home.fs();
  const Place& data = home.data();
  if (!lockFileOpen) {
    const SysResult opened = fs.openAt(data.directory.get(), data.name,
                                       O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (!opened.failed()) closeQuietly(fs, static_cast<int>(opened.value));
    if (opened.failed() && opened.error == EROFS) return std::strerror(EROFS);
  }
  struct stat info {};
  if (fs.statAt(data.directory.get(), data.name, info).failed()) return std::string();
  // A file nobody may write is refused at the save, whoever runs the pad.
  if ((info.st_mode & 0222) == 0) return "the file may not be written";
  const uid_t user = fs.effectiveUser();
  const mode_t fileBit = info.st_uid == user                  ? S_IWUSR
                         : info.st_gid == fs.effectiveGroup() ? S_IWGRP
                                                              : S_IWOTH;
  if (user == 0 || (info.st_mode & fileBit) != 0) return std::string();
  // Otherwise a new file beside it could still take its place, where the directory
  // takes one.
  struct stat directory {};
  if (fs.fstat(data.directory.get(), directory).failed()) return std::string();
  const mode_t bit = directory.st_uid == user                  ? S_IWUSR
                     : directory.st_gid == fs.effectiveGroup() ? S_IWGRP
                                                               : S_IWOTH;
  if ((directory.st_mode & bit) != 0) return std::string();
  return "neither the file nor its directory may be written";
}

void noticeVersions(Pad& pad, OwnFiles& home) {
  const time_t since = home.fs().now() - kRecentSeconds;
  int recent = 0;
  std::string newest;
  time_t newestAt = -1;
  for (const FileKind kind : kVersionKinds) {
    for (const std::string& where : findKept(home, kind)) {
      const time_t at = stampOf(where, home.data().name);
      if (at < since) continue;
      ++recent;
      if (at > newestAt) {
        newestAt = at;
        newest = where;
      }
    }
  }
  if (recent == 0) return;
  pad.console.addReport(std::to_string(recent) +
                        (recent == 1 ? " version from the last 7 days: "
                                     : " versions from the last 7 days; newest: ") +
                        newest);
}

// The pages a merge driver kept this file's text of, while the file is as it left it: a
// merge aborted or settled since names nothing.
void noticeSettled(Pad& pad, OwnFiles& home) {
  const std::optional<SettledRecord> settled = readSettled(home);
  if (!settled || settled->pages.empty()) return;
  const BytesSeen now{static_cast<std::uint64_t>(saveOf(pad).base.print.size),
                      saveOf(pad).base.print.hash};
  if (!saveOf(pad).base.print.exists || settled->result != now) return;
  pad.console.addReport(pageWords(settled->pages) +
                        " kept this side's text at a merge; Ctrl+Z there shows the other's");
}

}  // namespace

void noticeAtStart(Pad& pad) {
  try {
    OwnFiles& home = pad.channels.ownFiles(kDataFileName);
    if (const int live = pad.journal.liveFound(); live > 0) {
      pad.console.addReport(std::string(live == 1 ? "another pad has" : "other pads have") +
                            " notes of this file not yet saved; Esc merges them with these");
    }
    if (const std::string why = whyUnsavable(home, pad.channels.lockFileOpen()); !why.empty()) {
      pad.console.addReport(std::string("Esc cannot save ") + kDataFileName + " (" + why +
                            "); Ctrl+\\ leaves");
    }
    noticeVersions(pad, home);
    noticeSettled(pad, home);
    // Only where the listing shows one: a start without a history makes no call for it.
    if (home.listedInState(FileKind::kHistory) &&
        NoteHistory(pad.channels.sharedFiles(kDataFileName)).refused()) {
      pad.console.addReport(
          "the history of texts taken off pages is not yours alone: it is not used; Ctrl+Z "
          "walks only this run's");
    }
  } catch (const Failure&) {
    // A file that cannot be placed has nothing to say here; its open said why.
  }
}

}  // namespace qv
