/*
 * Keeps one digest per note, taken from the text handed in ahead of its first change, and later
 * compares the notes with those digests to find the pages that differ.
 */
#include "store/save_merge.h"

#include <string_view>
#include <vector>

namespace qv {

SaveMerge* newSaveMerge() {
  return new SaveMerge();
}

void SaveMergeDrop::operator()(SaveMerge* save) const noexcept {
  delete save;
}

void clearSaveMerge(Pad& pad) {
  saveOf(pad) = SaveMerge();
}

const NoteDigest* NotesAsRead::keptBeforeChange(int index) const {
  const auto kept = changed.find(index);
  return kept != changed.end() ? &kept->second : nullptr;
}

void keepAsRead(Pad& pad, int index, std::string_view note) {
  NotesAsRead& base = saveOf(pad).base;
  // With top 8, page 9 gets no digest; a second change to page 3 leaves its first digest, the text
  // as read.
  if (index >= 1 && index <= base.top && !base.changed.contains(index)) {
    base.changed.emplace(index, digestOf(note));
  }
}

std::vector<int> changedSinceRead(Pad& pad) {
  std::vector<int> pages;
  for (const auto& [index, asRead] : saveOf(pad).base.changed) {
    // A note typed back to its old text matches its digest and is left out.
    if (digestOf(pad.notes.element(static_cast<Number>(index)).bytes()) != asRead) {
      pages.push_back(index);
    }
  }
  return pages;
}

}  // namespace qv
