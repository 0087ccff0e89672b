// Names on row 25: shortened from the left, the file's own name always whole.
#include "disk/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Checks the order in which a long path gives up its parts as the room shrinks, then the same
// shortening inside a whole report line. The table calls shortenedName with an explicit room; the
// second test calls lineNaming, where the words around the path take up part of the row.
TEST(ShownName, ShortensFromTheLeftAndKeepsTheOwnName) {
  // 81 characters, 50 of them the last component, whose % signs stand where the held path had
  // slashes.
  const std::string state =
      "/home/me/.local/state/quorvane/%home%me%notes%quorvane.ini."
      "20270101-224500.rescue";
  const struct {
    const char* name;
    std::string path;
    // Mostly the tightest fit: 63 is 3 dots, "/quorvane/" and the 50-character name; one less
    // forces the next cut.
    std::size_t room;
    std::string shown;
  } cases[] = {
      {"fits", "quorvane.ini.20270101-224500.conflict", 40,
       "quorvane.ini.20270101-224500.conflict"},
      {"directories give way", "/home/me/notes/quorvane.ini.bak", 26, ".../notes/quorvane.ini.bak"},
      {"down to the file's name", "/home/me/notes/quorvane.ini.bak", 25, ".../quorvane.ini.bak"},
      {"the state directory kept", state, 63,
       ".../quorvane/%home%me%notes%quorvane.ini.20270101-224500.rescue"},
      {"then the middle of the path it holds", state, 62,
       ".../quorvane/%home%me%...%quorvane.ini.20270101-224500.rescue"},
      {"more of the middle", state, 58,
       ".../quorvane/%home%...%quorvane.ini.20270101-224500.rescue"},
      {"then the state directory", state, 54,
       ".../%home%me%notes%quorvane.ini.20270101-224500.rescue"},
      {"and the middle again", state, 50, ".../%home%...%quorvane.ini.20270101-224500.rescue"},
      {"then only the own name", state, 39, "...%quorvane.ini.20270101-224500.rescue"},
      {"a room too small cuts the own name from the left", state, 10, "....rescue"},
  };
  for (const auto& c : cases) {
    const std::string shown = shortenedName(c.path, c.room);
    EXPECT_EQ(shown, c.shown) << c.name;
    // Also catches a table row whose expected text is itself too long.
    EXPECT_LE(shown.size(), c.room) << c.name;
  }
}

TEST(ShownName, ALineNamingAFileFitsRowTwentyFive) {
  const std::string path =
      "/home/someone/with/a/long/home/.local/state/quorvane/"
      "%home%someone%with%a%long%home%notes%quorvane.ini.20270101-224500.rescue";
  const std::string line = lineNaming("kept in ", path, " (and 1 more)");
  EXPECT_LE(line.size(), kReportColumns);
  // 8 + 58 + 13 = 79 characters; keeping "%someone" too would make 87.
  EXPECT_EQ(line,
            "kept in .../quorvane/%home%...%quorvane.ini.20270101-224500.rescue (and 1 more)");
  // These 38 words' characters leave room only for the 39-character shortest form, 77 in all.
  EXPECT_EQ(lineNaming("notes a hang-up could not save are in ", path),
            "notes a hang-up could not save are in ...%quorvane.ini.20270101-224500.rescue");
  EXPECT_EQ(lineNaming("in ", "quorvane.bak"), "in quorvane.bak");
  // Words that leave no room: the own name stays whole, the row cuts what follows.
  const std::string words(70, 'w');
  // 70 + 39 = 109 characters: unlike shortenedName with a room of 10, lineNaming doesn't cut into
  // the own name.
  EXPECT_EQ(lineNaming(words, path), words + "...%quorvane.ini.20270101-224500.rescue");
}

}  // namespace
}  // namespace qv
