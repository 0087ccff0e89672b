// The modes that need no terminal, run in-process over a file system in memory: what
// each prints and where, its status, and the bytes it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/headless_backend.h"
#include "program/session.h"
#include "shell/add_notes.h"
#include "shell/directory.h"
#include "shell/list_notes.h"
#include "support/memory_file_system.h"

namespace qv::testing {
namespace {

// Drives the add, list, find and page-count calls directly on a memory file system and compares
// output text, messages, exit status and file bytes exactly or by substring. All but the last test
// build a Shell, which ties one file system to one run, lay out a data file where one is wanted,
// make the call, then read the results back from the same object. Output and messages gather in
// the run, so a test that makes several calls on one Shell has to clear them where it needs to
// tell the calls apart. Tables of cases construct a new Shell per row, so no row sees the files or
// messages of another.
const std::string kEmptyNote = "\"\"\r\n";

// Builds the expected bytes by hand rather than through the program's own writer, so a mistake in
// that writer cannot hide in both sides of a comparison. The count is text and is not checked
// against the notes: padFile("2", {"a", "b"}) gives 2, "a" and "b", each ended by CR LF and the
// notes in quotes. Quotes inside a note are not altered.
std::string padFile(const std::string& count, const std::vector<std::string>& notes) {
  std::string bytes = count + "\r\n";
  for (const std::string& note : notes) bytes += "\"" + note + "\"\r\n";
  return bytes;
}

// The count and the list must both stay at eight pages, since tests use this as the file made when
// none exists, with page 1 filled.
std::string defaultFileWith(const std::string& first) {
  return padFile("8", {first, "", "", "", "", "", "", ""});
}

// The run is built from fs, so fs has to be declared before it.
struct Shell {
  MemoryFileSystem fs;
  ShellRun run{fs, "", {}, {}};

  // Each message gets a line end, the last one too, so an exact comparison must include the final
  // newline.
  std::string errors() const {
    std::string joined;
    for (const std::string& line : run.errors) joined += line + "\n";
    return joined;
  }
  // Works in two steps: the UTF-8 is turned into stored codes first, and a refusal there returns 1
  // before addNotes is called, so the file cannot have been touched. Page 0 asks for the first
  // empty page, or one past the count if there is none.
  int add(const std::vector<std::string>& utf8, int page = 0, bool lines = false) {
    std::vector<std::string> codes;
    if (!codeNotes(run, utf8, lines, codes)) return 1;
    return addNotes(run, codes, page);
  }
  // The placeholder keeps a missing file distinct from an empty one. The path is fixed at the
  // root, so this does not follow a change of directory.
  std::string file() const { return fs.readFile("/quorvane.ini").value_or("<none>"); }
  // A pad that stored `typed` and was killed before its Esc: its journal stays.
  void leaveJournal(const std::string& typed) {
    // The carriage return stores the note, and the script then holds no Esc. Running out of keys
    // throws out of the key loop, which is how the run stops here without a save.
    HeadlessBackend screen;
    screen.addCharacters(typed + "\r");
    Session pad(screen, fs);
    try {
      pad.run();
    } catch (const ScriptExhausted&) {
    }
  }
  // Every entry of the root, the pad's own files included.
  std::vector<std::string> everything() { return fs.allNames("/"); }
  // Journals are told by their name prefix alone, so the data file and the lock file are not
  // counted.
  std::vector<std::string> journals() {
    std::vector<std::string> found;
    for (const std::string& name : everything()) {
      if (name.starts_with("quorvane.ini.notes.")) found.push_back(name);
    }
    return found;
  }
};

TEST(ShellAdd, TextGoesToCodePage437AndBackByOneTable) {
  const std::string a256(256, 'a');
  // Lengths 255, 256 and 257 bracket the limit: 256 is the longest note accepted. The musical note
  // is stored as byte 0D, the same byte as a carriage return, yet a typed carriage return is
  // refused. Positions in messages count characters from 1, not bytes: in "ab" followed by the
  // euro sign, the sign is character 3.
  const struct {
    std::string utf8;
    std::string stored;  // the note's bytes on disk; empty: refused, nothing written
    std::string listed;
    std::string said;  // on standard error
  } cases[] = {
      {"caf\xC3\xA9", "caf\x82", "1\tcaf\xC3\xA9\n", ""},
      {"\xE2\x99\xAA tune", "\x0D tune", "1\t\xE2\x99\xAA tune\n", ""},
      {"milk, eggs  and bread ", "milk, eggs  and bread ", "1\tmilk, eggs  and bread \n", ""},
      {"say \"hi\"", "say 'hi'", "1\tsay 'hi'\n", "a double quote is stored as an apostrophe"},
      {std::string(255, 'a'), std::string(255, 'a'), "1\t" + std::string(255, 'a') + "\n", ""},
      {a256, a256, "1\t" + a256 + "\n", ""},
      {std::string(257, 'a'), "", "", "the note is 257 characters long"},
      {"ab\xE2\x82\xAC", "", "", "character 3 (U+20AC '\xE2\x82\xAC') has no code"},
      {"a\tb", "", "", "character 2 (U+0009) has no code"},
      {"a\nb", "", "", "holds a line end at character 2"},
      {"a\rb", "", "", "holds a line end at character 2"},
      {"a\xFF", "", "", "character 2 (a byte that is no UTF-8)"},
      {"", "", "", "the note is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8.substr(0, 20));
    Shell shell;
    shell.fs.writeFile("/quorvane.ini", defaultFileWith(""));
    const int status = shell.add({c.utf8});
    // Searching for an empty string succeeds in any text, so the find below proves nothing for a
    // row that expects silence; this check covers it.
    if (c.said.empty()) {
      EXPECT_EQ(shell.errors(), "");
    }
    EXPECT_NE(shell.errors().find(c.said), std::string::npos) << shell.errors();
    // A refused note must leave the file byte for byte as laid out and print no page number.
    if (c.stored.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(shell.file(), defaultFileWith(""));
      EXPECT_EQ(shell.run.out, "");
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shell.run.out, "1\n");
    EXPECT_EQ(shell.file(), defaultFileWith(c.stored));
    // The output still holds the add's "1\n"; cleared so that the comparison sees the listing
    // alone.
    shell.run.out.clear();
    EXPECT_EQ(listNotes(shell.run, {}), 0);
    EXPECT_EQ(shell.run.out, c.listed);
  }
}

TEST(ShellAdd, LinesOfStandardInputAreNumberedAsGivenAndEmptyOnesPassedOver) {
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> codes;  // empty: refused
    std::string said;
  } cases[] = {
      {{"", "one", "", "two"}, {"one", "two"}, ""},
      {{"", "", "caf\xE2\x82\xAC"}, {}, "line 3: character 4 (U+20AC"},
      {{"", ""}, {}, "standard input held no note"},
  };
  for (const auto& c : cases) {
    Shell shell;
    std::vector<std::string> codes;
    EXPECT_EQ(codeNotes(shell.run, c.lines, true, codes), !c.codes.empty());
    EXPECT_EQ(codes, c.codes);
    EXPECT_NE(shell.errors().find(c.said), std::string::npos) << shell.errors();
  }
}

TEST(ShellAdd, ThePageItTakes) {
  // In the row with three notes, x takes empty page 1; no empty page is left, so y and z go to 3
  // and 4 and the count rises from 2 to 4. In the short file, pages 2 and 3 are filled in as empty
  // first, which makes page 2 the one taken.
  const struct {
    const char* what;
    std::string before;  // "" for no file
    int page;
    std::vector<std::string> notes;
    std::string after;
    std::string printed;
  } cases[] = {
      {"a missing file becomes the default file plus the note",
       "",
       0,
       {"first"},
       defaultFileWith("first"),
       "1\n"},
      {"the first empty page",
       padFile("3", {"a", "", "c"}),
       0,
       {"b"},
       padFile("3", {"a", "b", "c"}),
       "2\n"},
      {"no empty page: one past the count",
       padFile("2", {"a", "b"}),
       0,
       {"c"},
       padFile("3", {"a", "b", "c"}),
       "3\n"},
      {"lines of standard input in one save",
       padFile("2", {"", "b"}),
       0,
       {"x", "y", "z"},
       padFile("4", {"x", "b", "y", "z"}),
       "1\n3\n4\n"},
      {"--page replaces that page's note",
       padFile("3", {"a", "b", "c"}),
       2,
       {"B"},
       padFile("3", {"a", "B", "c"}),
       "2\n"},
      {"--page past the count makes the count reach it",
       padFile("2", {"a", ""}),
       5,
       {"e"},
       padFile("5", {"a", "", "", "", "e"}),
       "5\n"},
      {"a short file is completed first",
       "3\r\n\"a\"\r\n",
       0,
       {"b"},
       padFile("3", {"a", "b", ""}),
       "2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    // An empty string means no file is written at all, since an empty file would be a different
    // case.
    if (!c.before.empty()) shell.fs.writeFile("/quorvane.ini", c.before);
    EXPECT_EQ(shell.add(c.notes, c.page), 0) << shell.errors();
    EXPECT_EQ(shell.file(), c.after);
    EXPECT_EQ(shell.run.out, c.printed);
  }
}

TEST(ShellAdd, BesideAJournalTheNoteGoesPastTheCountAndTheJournalStays) {
  Shell shell;
  shell.fs.writeFile("/quorvane.ini", defaultFileWith(""));
  shell.leaveJournal("typed");
  // Without a journal the add would take page 1 and the rest would test nothing, so the test stops
  // here.
  ASSERT_EQ(shell.journals().size(), 1u);
  EXPECT_EQ(shell.add({"added"}), 0) << shell.errors();
  // Page 1 is empty in the file, but the journal holds a note for it. The add therefore goes to 8
  // + 1 = 9, and neither note displaces the other when the journal is put back.
  EXPECT_EQ(shell.run.out, "9\n");
  EXPECT_EQ(shell.file(), padFile("9", {"", "", "", "", "", "", "", "", "added"}));
  EXPECT_EQ(shell.journals().size(), 1u);

  // The next start brings the journal's note back onto its page; the added one stays.
  HeadlessBackend screen;
  Session pad(screen, shell.fs);
  try {
    pad.run();
  } catch (const ScriptExhausted&) {
  }
  EXPECT_EQ(pad.pad().notes.element(1).bytes(), "typed");
  EXPECT_EQ(pad.pad().notes.element(9).bytes(), "added");
}

TEST(ShellList, WhatItPrintsAndSays) {
  const struct {
    const char* what;
    std::string file;  // "" for none
    // The first flag asks for empty pages too, the second for JSON.
    ListAsked asked;
    int status;
    std::string out;
    std::string said;
  } cases[] = {
      {"non-empty notes in page order", padFile("3", {"a", "", "c"}), {}, 0, "1\ta\n3\tc\n", ""},
      {"--all", padFile("3", {"a", "", "c"}), {true, false}, 0, "1\ta\n2\t\n3\tc\n", ""},
      {"--json escapes as JSON must",
       padFile("2", {"back\\slash \x01", "x"}),
       {false, true},
       0,
       "[\n  {\"page\": 1, \"text\": \"back\\\\slash \xE2\x98\xBA\"},\n"
       "  {\"page\": 2, \"text\": \"x\"}\n]\n",
       ""},
      {"--json of no notes", padFile("1", {""}), {false, true}, 0, "[]\n", ""},
      {"a missing file", "", {}, 1, "", "quorvane.ini does not exist"},
      {"a short file as the next start has it",
       "3\r\n\"a\"\r\n",
       {true, false},
       0,
       "1\ta\n2\t\n3\t\n",
       "holds 1 of its 3 notes: the next start of the pad adds the others"},
      {"no usable count",
       "zero\r\n\"a\"\r\n",
       {true, false},
       0,
       "1\t\n2\t\n3\t\n4\t\n5\t\n6\t\n7\t\n8\t\n",
       "has no usable count"},
      {"text past the count",
       "1\r\n\"a\"\r\n\"lost\"\r\n",
       {},
       0,
       "1\ta\n",
       "holds text that is not among its notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    if (!c.file.empty()) shell.fs.writeFile("/quorvane.ini", c.file);
    EXPECT_EQ(listNotes(shell.run, c.asked), c.status);
    EXPECT_EQ(shell.run.out, c.out);
    if (c.said.empty()) {
      EXPECT_EQ(shell.errors(), "");
    }
    EXPECT_NE(shell.errors().find(c.said), std::string::npos) << shell.errors();
    // Nothing written, nothing made but the lock file a start makes.
    EXPECT_EQ(shell.fs.readFile("/quorvane.ini").value_or(""), c.file);
    for (const std::string& name : shell.everything()) {
      EXPECT_TRUE(name == "quorvane.ini" || name == ".quorvane.ini.lock") << name;
    }
  }
}

TEST(ShellList, NotesInJournalsAreCountedNotApplied) {
  Shell shell;
  shell.fs.writeFile("/quorvane.ini", defaultFileWith("saved"));
  shell.leaveJournal("unsaved");
  // Taken after the pad has left its journal, so the comparison at the end shows that the listing
  // neither adds nor removes a name.
  const std::vector<std::string> before = shell.everything();
  EXPECT_EQ(listNotes(shell.run, {}), 0);
  EXPECT_EQ(shell.run.out, "1\tsaved\n");
  EXPECT_NE(shell.errors().find("1 note stored by a pad and not yet saved (1 journal)"),
            std::string::npos)
      << shell.errors();
  EXPECT_EQ(shell.everything(), before);
  EXPECT_EQ(shell.file(), defaultFileWith("saved"));
}

TEST(ShellFind, EveryWordIgnoringCaseAsGrepCounts) {
  // The file holds code page 437 bytes while the words are UTF-8, so a match has to fold case
  // across the two: byte 90 is É and E5 is σ. All words must occur in one note, which is why
  // "dentist" with "lait" finds nothing although each is in the file.
  const std::string file = padFile("4", {"Dentist at 5", "CAF\x90 au lait", "dent", "\xE5igma"});
  const struct {
    std::vector<std::string> words;
    int status;
    std::string out;
  } cases[] = {
      {{"dentist"}, 0, "1\tDentist at 5\n"},
      {{"DENT"}, 0, "1\tDentist at 5\n3\tdent\n"},
      {{"dent", "5"}, 0, "1\tDentist at 5\n"},
      {{"caf\xC3\xA9"}, 0, "2\tCAF\xC3\x89 au lait\n"},  // é finds É
      {{"\xCE\xA3IGMA"}, 0, "4\t\xCF\x83igma\n"},        // Σ finds σ
      {{"dentist", "lait"}, 1, ""},
      {{"\xE2\x82\xAC"}, 1, ""},  // no note can hold €
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    Shell shell;
    shell.fs.writeFile("/quorvane.ini", file);
    EXPECT_EQ(findNotes(shell.run, c.words, {}), c.status) << shell.errors();
    EXPECT_EQ(shell.run.out, c.out);
  }
  Shell missing;
  // Status 1 already means that nothing matched, so a missing file gives 2, where a listing gives
  // 1.
  EXPECT_EQ(findNotes(missing.run, {"x"}, {}), 2);
}

TEST(ShellPages, UpAndRefusedDownPastANote) {
  Shell shell;
  shell.fs.writeFile("/quorvane.ini", padFile("3", {"a", "", "c"}));
  EXPECT_EQ(setPages(shell.run, 5), 0) << shell.errors();
  EXPECT_EQ(shell.file(), padFile("5", {"a", "", "c", "", ""}));
  // Going down to 2 would cut off page 3, which holds "c", so the file keeps all five pages. Going
  // down to 3 afterwards drops only the empty pages 4 and 5.
  EXPECT_EQ(setPages(shell.run, 2), 1);
  EXPECT_NE(shell.errors().find("page 3 holds a note (\"c\")"), std::string::npos)
      << shell.errors();
  EXPECT_EQ(shell.file(), padFile("5", {"a", "", "c", "", ""}));
  shell.run.errors.clear();
  EXPECT_EQ(setPages(shell.run, 3), 0) << shell.errors();
  EXPECT_EQ(shell.file(), padFile("3", {"a", "", "c"}));
}

TEST(ShellDirectory, EveryModeActsInTheDirectoryALinkLeadsTo) {
  Shell shell;
  shell.fs.makeDirectory("/home");
  shell.fs.makeDirectory("/home/notes");
  shell.fs.makeLink("/home/notes", "/synced");
  shell.fs.writeFile("/home/file", "x");
  EXPECT_NE(enterDirectory(shell.fs, "/missing").find("No such file or directory"),
            std::string::npos);
  EXPECT_NE(enterDirectory(shell.fs, "/home/file").find("Not a directory"), std::string::npos);
  ASSERT_EQ(enterDirectory(shell.fs, "/synced"), "");
  EXPECT_EQ(listNotes(shell.run, {}), 1);
  // The run's message names the bare file; the prefix for the directory as the user gave it is put
  // in afterwards, so the link's path is shown and not /home/notes.
  EXPECT_EQ(namedFrom(shell.errors(), shownFromDirectory("/synced")),
            "/synced/quorvane.ini does not exist: there are no notes here\n");
  EXPECT_EQ(shell.add({"there"}), 0) << shell.errors();
  // Read by the real path, which proves that the add went through the link; the check after it
  // shows that nothing was written in the root.
  EXPECT_EQ(shell.fs.readFile("/home/notes/quorvane.ini"), defaultFileWith("there"));
  EXPECT_FALSE(shell.fs.exists("/quorvane.ini"));
}

TEST(ShellDirectory, NamesOfThePadsFilesAreGivenFromWhereTheShellIs) {
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {"quorvane.ini does not exist", "notes/quorvane.ini does not exist"},
      {"the other version is in quorvane.ini.20270102-010203.conflict",
       "the other version is in notes/quorvane.ini.20270102-010203.conflict"},
      {"kept as quorvane.bak (and 'quorvane.ini')",
       "kept as notes/quorvane.bak (and 'notes/quorvane.ini')"},
      {"lock file .quorvane.ini.lock", "lock file notes/.quorvane.ini.lock"},
      // Not a name beside the data file: a path in the state directory, the program's name.
      {"in /s/%d%quorvane.ini.rescue", "in /s/%d%quorvane.ini.rescue"},
      {"quorvane 1.0", "quorvane 1.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namedFrom(c.line, "notes/"), c.shown);
    // With an empty prefix, each line must come back unchanged.
    EXPECT_EQ(namedFrom(c.line, ""), c.line);
  }
}

}  // namespace
}  // namespace qv::testing
