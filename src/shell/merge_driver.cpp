#include "shell/merge_driver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "disk/file_system.h"
#include "disk/fingerprint.h"
#include "disk/merge_records.h"
#include "disk/note_history.h"
#include "disk/os_error.h"
#include "disk/own_files.h"
#include "disk/place.h"
#include "disk/private_file.h"
#include "files/file_number.h"
#include "files/item_reader.h"
#include "files/pad_form.h"
#include "program/page_words.h"
#include "store/data_file.h"
#include "values/failure.h"
#include "values/number.h"
#include "values/text_storage.h"

namespace qv {
namespace {

// The notes of the file at `path`: not usable where it is missing, empty, or has no count
// that gives a table (git passes an empty BASE where both sides added the file).
MergeSide readSide(FileSystem& fs, const std::string& path, Fingerprint* print = nullptr) {
  const SysResult opened =
      fs.openAt(kWorkingDirectory, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (opened.failed()) return MergeSide();
  const Descriptor file(fs, static_cast<int>(opened.value));
  return readMergeSide(fs, file.get(), print);
}

}  // namespace

int mergeDriver(ShellRun& run, const std::vector<std::string>& files) {
  FileSystem& fs = run.fs;
  const MergeSide base = readSide(fs, files[0]);
  Fingerprint oursRead;
  const MergeSide ours = readSide(fs, files[1], &oursRead);
  const MergeSide theirs = readSide(fs, files[2]);
  for (const auto& [side, name] : {std::pair{&ours, &files[1]}, std::pair{&theirs, &files[2]}}) {
    if (!side->usable) {
      run.errors.push_back(*name + " is no pad's file (no usable note count): " + files[1] +
                           " is left as it was");
      return 1;
    }
  }
  const MergeResult merged = mergeSides(base, ours, theirs);
  const auto nonEmpty = std::count_if(merged.notes.begin(), merged.notes.end(),
                                      [](const std::string& note) { return !note.empty(); });
  if (nonEmpty > kMaxLiveTexts) {
    run.errors.push_back("the merge would hold more than " + std::to_string(kMaxLiveTexts) +
                         " non-empty notes, more than a pad can read: " + files[1] +
                         " is left as it was");
    return 1;
  }
  std::vector<std::string_view> pages(merged.notes.begin(), merged.notes.end());
  pages.resize(static_cast<std::size_t>(std::max(merged.count, 0)));
  const std::string bytes = padFormOf(formatFileNumber(merged.count), pages);
  ContentHash hash;
  hash.add(bytes);
  Fingerprint result;
  result.exists = true;
  result.size = static_cast<off_t>(bytes.size());
  result.hash = hash.value();
  try {
    Place place = resolvePlace(fs, files[1]);
    // Where the result is OURS byte for byte, as its read told, OURS is not written again.
    if (!oursRead.sameContent(result)) {
      if (const int error = replaceWhole(fs, place, bytes)) raiseErrno(error);
    }
  } catch (const Failure& failure) {
    const int error = failure.error;
    run.errors.push_back("cannot write " + files[1] + " (" +
                         (error != 0 ? std::string(std::strerror(error))
                                     : "error " + std::to_string(failure.number)) +
                         "): it is left as it was");
    return 1;
  }
  // The next start names the pages it settled, while the file still holds these bytes.
  if (files.size() == 4 && !run.stateDirectory.empty()) {
    try {
      OwnFiles home(fs, resolvePlace(fs, files[3]), run.stateDirectory);
      if (!merged.conflicts.empty() || readSettled(home)) {
        writeSettled(home, SettledRecord{{bytes.size(), result.hash}, merged.conflicts});
      }
    } catch (const Failure&) {
      // git keeps both sides until the conflict is settled; the record is a help only.
    }
  }
  if (merged.conflicts.empty()) return 0;
  // THEIRS's text of each conflicting page stays in git, and for the next start, a key
  // away on its page.
  std::vector<HistoryEntry> others;
  for (const int page : merged.conflicts) {
    HistoryEntry other;
    other.page = page;
    other.text = noteOfSide(theirs, static_cast<std::size_t>(page));
    other.by = TakenBy::kConflict;
    if (!other.text.empty()) others.push_back(std::move(other));
  }
  if (files.size() == 4 && !run.stateDirectory.empty() && !others.empty()) {
    try {
      auto home = std::make_shared<OwnFiles>(fs, resolvePlace(fs, files[3]), run.stateDirectory);
      NoteHistory(home).append(others);
    } catch (const Failure&) {
      // git keeps both sides until the conflict is settled; the history is a help only.
    }
  }
  run.errors.push_back(pageWords(merged.conflicts) +
                       (merged.conflicts.size() == 1 ? " was" : " were") +
                       " changed on both sides: " + files[1] +
                       " keeps its own text there; the other is in git, and Ctrl+Z on the page "
                       "shows it");
  return 1;
}

}  // namespace qv
