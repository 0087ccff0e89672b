// The command line: each option's short and long forms, arguments attached or next,
// bundles, `--`, and every usage error.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Puts a program name in front, as main would get it, so the tests list only the arguments; argv
// has no closing null, and the count alone bounds it.
CommandLine read(std::vector<std::string> words) {
  words.insert(words.begin(), "quorvane");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return readCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The rows settle what the words alone leave open: -hV and --list --help both ask for help,
// --version beats --list, a word to find may stand before --find, and after -- the text -l is a
// word to find instead of an option.
TEST(CommandLine, WhatEachLineAsksFor) {
  using R = CommandLine;
  const struct {
    std::vector<std::string> words;
    R::Request request;
    std::string detail;  // the argument the request carries
  } cases[] = {
      {{}, R::kRun, ""},
      {{"-l"}, R::kList, ""},
      {{"--list", "--all", "--json"}, R::kList, ""},
      {{"--find", "milk", "eggs"}, R::kFind, "milk eggs"},
      {{"milk", "--find"}, R::kFind, "milk"},
      {{"--find", "--", "-l"}, R::kFind, "-l"},
      {{"--add", "call the garage"}, R::kAdd, "call the garage"},
      {{"--add=a, b"}, R::kAdd, "a, b"},
      {{"--add", "-"}, R::kAdd, "-"},
      {{"--add", "--page"}, R::kAdd, "--page"},  // the option's argument, whatever it is
      {{"--add", "x", "--page", "3"}, R::kAdd, "x"},
      {{"--pages=12"}, R::kPages, ""},
      {{"-C", "/tmp", "-l"}, R::kList, "/tmp"},
      {{"-C/tmp"}, R::kRun, "/tmp"},
      {{"-lC", "/tmp"}, R::kList, "/tmp"},
      {{"--directory=/tmp"}, R::kRun, "/tmp"},
      {{"-hV"}, R::kHelp, ""},
      {{"--version", "--list"}, R::kVersion, ""},
      {{"--list", "--help"}, R::kHelp, ""},
      {{"--"}, R::kRun, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    SCOPED_TRACE(shown);
    const CommandLine line = read(c.words);
    EXPECT_EQ(line.request, c.request) << line.refused;
    // The field that holds the argument depends on the request: words for kFind, joined here by
    // single spaces so that milk and eggs compare as "milk eggs", text for kAdd, and directory for
    // the rest.
    if (c.request == R::kFind) {
      std::string words;
      for (const std::string& word : line.words) words += (words.empty() ? "" : " ") + word;
      EXPECT_EQ(words, c.detail);
    } else if (c.request == R::kAdd) {
      EXPECT_EQ(line.text, c.detail);
    } else if (!c.detail.empty()) {
      // Reached only with a detail to compare, so the row for --pages=12 checks the request alone
      // here and its number after the loop.
      EXPECT_EQ(line.directory, c.detail);
    }
  }
  EXPECT_EQ(read({"--add", "x", "--page", "3"}).page, 3);
  EXPECT_EQ(read({"--pages=12"}).pages, 12);
  EXPECT_TRUE(read({"-l", "--all"}).all);
}

// The option named in the message is not always the one typed: -lx blames only -x, and an empty
// directory after -C is put down to --directory. For --pages, 0 and 32767 lie just outside the
// accepted range at either end.
TEST(CommandLine, UsageErrors) {
  const struct {
    std::vector<std::string> words;
    std::string said;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-lx"}, "unknown option '-x'"},
      {{"notes.ini"}, "unknown argument 'notes.ini'"},
      {{"-"}, "unknown argument '-'"},
      {{"--help", "notes.ini"}, "unknown argument 'notes.ini'"},
      {{"--help=all"}, "option '--help' takes no argument"},
      {{"--add"}, "option '--add' needs an argument"},
      {{"-C"}, "option '-C' needs an argument"},
      {{"-C", ""}, "option '--directory' needs a directory"},
      {{"--add", "a", "b"}, "unknown argument 'b'"},
      {{"--find"}, "option '--find' needs at least one word"},
      {{"--list", "--add", "x"}, "options '--list' and '--add' cannot go together"},
      {{"--pages", "0"}, "needs a number from 1 to 32766, not '0'"},
      {{"--pages", "32767"}, "needs a number from 1 to 32766, not '32767'"},
      {{"--page", "2x", "--add", "a"}, "not '2x'"},
      {{"--page", "2"}, "option '--page' goes with '--add' only"},
      {{"--all"}, "option '--all' goes with '--list' or '--find' only"},
      {{"--add", "a", "--json"}, "option '--json' goes with '--list' or '--find' only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const CommandLine line = read(c.words);
    EXPECT_EQ(line.request, CommandLine::kBad);
    // Only part of the message has to match, so a row may give just a piece of it, as the one for
    // 2x does.
    EXPECT_NE(line.refused.find(c.said), std::string::npos) << line.refused;
  }
}

TEST(CommandLine, TheHelpListsEveryOptionAndFitsTheTerminal) {
  const std::string help = helpText();
  for (const char* option :
       {"-l, --list", "--all", "--json", "--find WORD", "--add TEXT", "--page N", "--pages N",
        "-C, --directory DIR", "-h, --help", "-V, --version", "quorvane -l | grep -i dentist",
        "echo \"call the garage\" | quorvane --add -"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  std::size_t start = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    // The newline itself is not counted, so a line of 79 bytes passes and one of 80 fails.
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace qv
