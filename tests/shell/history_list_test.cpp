// --history prints the texts keys took off pages, newest first, in UTF-8.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "disk/note_history.h"
#include "disk/place.h"
#include "shell/history_list.h"
#include "support/memory_file_system.h"

namespace qv {
namespace {
using testing::MemoryFileSystem;

TEST(ShellHistoryList, NewestFirstInUtf8) {
  MemoryFileSystem fs;
  fs.makeDirectory("/state", 0700);
  fs.writeFile("/quorvane.ini", "2\r\n\"\"\r\n\"\"\r\n");
  // The state directory must be the one given to ShellRun below, or the list would look elsewhere.
  auto home = std::make_shared<OwnFiles>(fs, resolvePlace(fs, "quorvane.ini"), "/state/quorvane");
  HistoryEntry older;
  older.page = 2;
  older.text = "caf\x82";  // code page 437's e acute
  older.when = 1'000'000'000'000'000'000LL;
  older.by = TakenBy::kErased;
  HistoryEntry newer = older;
  newer.page = 1;
  newer.text = "door code";
  newer.when += 60'000'000'000LL;
  newer.by = TakenBy::kReplaced;
  // Appended oldest first, so the list has to turn the order round.
  ASSERT_EQ(NoteHistory(home).append({older, newer}), 0);

  ShellRun run{fs, "/state/quorvane", {}, {}};
  EXPECT_EQ(listHistory(run), 0);
  const std::size_t first = run.out.find('\n');
  ASSERT_NE(first, std::string::npos);
  const std::string top = run.out.substr(0, first);
  // Only the ends of the line are compared; what stands between page and reason is left open.
  EXPECT_TRUE(top.starts_with("1\t")) << top;
  EXPECT_TRUE(top.ends_with("\treplaced by a typed note\tdoor code")) << top;
  // The single stored byte 82 comes out as C3 A9, its UTF-8 form.
  EXPECT_TRUE(run.out.ends_with("\terased by Delete\tcaf\xC3\xA9\n")) << run.out;
  EXPECT_TRUE(run.errors.empty());

  // Without a state directory the status is 1 with one message, not an empty list.
  ShellRun none{fs, "", {}, {}};
  EXPECT_EQ(listHistory(none), 1);
  ASSERT_EQ(none.errors.size(), 1u);
}

}  // namespace
}  // namespace qv
