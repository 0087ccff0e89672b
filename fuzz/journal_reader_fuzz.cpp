// The reader of a journal of stored notes, on arbitrary bytes: what a kill, a power cut
// or a hand can leave in one.
//
// Input: the journal's bytes. What must hold: the reader never reads past the bytes;
// every text it gives is within the entry limit; and whatever the point a journal is cut
// at (a kill mid-append), what the cut journal gives is the start of what the whole one
// gives, never an entry that was not there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/note_history.h"
#include "disk/note_journal.h"
#include "finding.h"

namespace {

using qv::JournalEntry;
using qv::NoteJournal;

bool sameEntry(const JournalEntry& a, const JournalEntry& b) {
  return a.page == b.page && a.from == b.from && a.text == b.text;
}

}  // namespace

// The history's reader on the same bytes, with the history's header in front: the same
// promises, and a cut one gives the start of what the whole one gives.
void checkHistory(const std::string& bytes) {
  const std::string file = qv::NoteHistory::header() + bytes;
  std::vector<qv::HistoryEntry> whole;
  qv::NoteHistory::decode(file, whole);
  for (std::size_t cut = 0; cut < file.size(); cut += 1 + file.size() / 5) {
    std::vector<qv::HistoryEntry> start;
    qv::NoteHistory::decode(std::string_view(file).substr(0, cut), start);
    if (start.size() > whole.size()) qv::fuzz::finding("a cut history gave more entries");
    for (std::size_t e = 0; e < start.size(); ++e) {
      if (start[e].text != whole[e].text || start[e].page != whole[e].page) {
        qv::fuzz::finding("a cut history gave another entry");
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  checkHistory(bytes);
  std::string dataFile;
  std::vector<JournalEntry> whole;
  if (!NoteJournal::read(bytes, dataFile, whole)) return 0;
  for (const JournalEntry& entry : whole) {
    if (entry.text.size() > (std::size_t{1} << 20)) qv::fuzz::finding("a text past the limit");
  }
  // A few cut points, chosen by the bytes themselves so every input has its own.
  for (std::size_t i = 0; i < 4 && size > 0; ++i) {
    const std::size_t cut = (bytes[i % size] * 131u + i * 977u) % (size + 1);
    std::string cutFile;
    std::vector<JournalEntry> start;
    if (!NoteJournal::read(bytes.substr(0, cut), cutFile, start)) continue;
    if (cutFile != dataFile) qv::fuzz::finding("a cut journal names another data file");
    if (start.size() > whole.size()) qv::fuzz::finding("a cut journal gave more entries");
    for (std::size_t e = 0; e < start.size() && e < whole.size(); ++e) {
      if (!sameEntry(start[e], whole[e])) qv::fuzz::finding("a cut journal gave another entry");
    }
  }
  return 0;
}
