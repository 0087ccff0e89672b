#include "command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace qv {
namespace {

constexpr const char* kUsage =
    "Usage: quorvane [-C DIR] [-l [--all] [--json] | --find WORD... [--json]\n"
    "                | --add TEXT [--page N] | --pages N | --history | -h | -V]\n";

constexpr const char* kHelp =
    "Usage: quorvane [-C DIR] [-l [--all] [--json] | --find WORD... [--json]\n"
    "                | --add TEXT [--page N] | --pages N | --history | -h | -V]\n"
    "A full-screen note pad. Notes live in ./quorvane.ini (eight in a new file),\n"
    "as code page 437 bytes; the options below read and write them as UTF-8, with\n"
    "no terminal, under the same lock and merge as the pad's own save.\n"
    "\n"
    "  -l, --list       print every non-empty note as PAGE<TAB>TEXT, in page order\n"
    "      --all        with --list or --find: the empty pages too\n"
    "      --json       with --list or --find: one JSON array of {\"page\", \"text\"}\n"
    "      --find WORD...\n"
    "                   print the notes that hold every WORD, ignoring case; status\n"
    "                   0 when one does, 1 when none does, 2 on a failure\n"
    "      --add TEXT   store TEXT as a note on the first empty page (or past the\n"
    "                   last one while a pad has notes not yet saved) and print the\n"
    "                   page; with TEXT -, one note per line of standard input, all\n"
    "                   in one save or none\n"
    "      --page N     with --add: on page N, replacing its note\n"
    "      --pages N    make the pad N pages long (1 to 32766)\n"
    "      --history    print the texts taken off pages, newest first, as\n"
    "                   PAGE<TAB>WHEN<TAB>WHY<TAB>TEXT (Ctrl+Z brings one back)\n"
    "      --merge BASE OURS THEIRS [PATH]\n"
    "                   a git merge driver: merge the three page by page into OURS;\n"
    "                   status 1 where a page both sides changed keeps OURS's text\n"
    "  -C, --directory DIR\n"
    "                   act as if started in DIR, the full screen too\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Examples:\n"
    "  quorvane -l | grep -i dentist\n"
    "  echo \"call the garage\" | quorvane --add -\n"
    "  quorvane --find milk eggs\n"
    "  quorvane -C ~/notes --pages 12\n"
    "\n"
    "Keys:\n"
    "  Left, Right      previous or next page (wrapping at both ends)\n"
    "  Delete           empty the note on this page\n"
    "  Ctrl or Alt with Left, Right or Delete\n"
    "                   keys of their own: ignored here, code 0 in a note\n"
    "  printable key    start a new note in place of this page's one\n"
    "    Backspace, Left  take back one character while typing\n"
    "    Esc              take back everything typed so far\n"
    "    Enter            store the note (it ends at its first comma)\n"
    "  Esc              save the notes and leave\n"
    "  Ctrl+\\           Ctrl+Break: leave without saving (at the next key, or at\n"
    "                   once when pressed again)\n"
    "  Ctrl+Z, Ctrl+Y   walk back, or forward, through the texts the page held\n"
    "                   (erased ones too), kept in the history in\n"
    "                   $XDG_STATE_HOME/quorvane/, which may be deleted safely\n"
    "  F1, Ctrl+G       show these keys on the page until the next key, which then\n"
    "                   acts as on the page\n"
    "\n"
    "Signals: SIGINT is Ctrl+Break; SIGTERM and SIGHUP save the notes and leave;\n"
    "any other that ends a program gives the terminal back first.\n"
    "Exit status:\n"
    "  0        after Esc or Ctrl+Break, or an option that did what it was asked\n"
    "  1        after an error report, when the pad cannot start, when an option\n"
    "           failed (one line on standard error says why), or --find found none\n"
    "  2        for a bad command line, or a failure of --find\n"
    "  128+n    when signal n ended it (SIGTERM and SIGHUP save once notes are read)\n";

// The options, each with its short form (0 for none) and whether it takes an argument.
struct Option {
  std::string_view name;
  char letter;
  bool takesArgument;
};
constexpr Option kOptions[] = {
    {"help", 'h', false}, {"version", 'V', false},  {"list", 'l', false},  {"all", 0, false},
    {"json", 0, false},   {"find", 0, false},       {"add", 0, true},      {"page", 0, true},
    {"pages", 0, true},   {"directory", 'C', true}, {"history", 0, false}, {"merge", 0, false},
};

std::optional<int> numberIn(std::string_view text, int highest) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > highest) {
    return std::nullopt;
  }
  return value;
}

// Reads the options into `line`; the words are the operands, in order.
class Reader {
 public:
  explicit Reader(CommandLine& line) : line_(line) {}

  // False once the line is refused.
  bool take(const Option& option, std::string_view argument) {
    const std::string_view name = option.name;
    if (name == "help") return ask(CommandLine::kHelp, name);
    if (name == "version") return ask(CommandLine::kVersion, name);
    if (name == "list") return ask(CommandLine::kList, name);
    if (name == "find") return ask(CommandLine::kFind, name);
    if (name == "history") return ask(CommandLine::kHistory, name);
    if (name == "merge") return ask(CommandLine::kMerge, name);
    if (name == "all") return line_.all = true;
    if (name == "json") return line_.json = true;
    if (name == "directory") {
      if (argument.empty()) return refuse("option '--directory' needs a directory");
      line_.directory = argument;
      return true;
    }
    if (name == "add") {
      line_.text = argument;
      return ask(CommandLine::kAdd, name);
    }
    const std::optional<int> number = numberIn(argument, 32766);
    if (!number) {
      return refuse("option '--" + std::string(name) + "' needs a number from 1 to 32766, not '" +
                    std::string(argument) + "'");
    }
    if (name == "page") {
      line_.page = *number;
      return true;
    }
    line_.pages = *number;
    return ask(CommandLine::kPages, name);
  }

  bool refuse(std::string words) {
    line_.request = CommandLine::kBad;
    line_.refused = std::move(words);
    return false;
  }

 private:
  // One mode a run; help and version answer whatever else was asked.
  bool ask(CommandLine::Request request, std::string_view name) {
    if (line_.request == CommandLine::kHelp || line_.request == CommandLine::kVersion) return true;
    if (request == CommandLine::kHelp || request == CommandLine::kVersion ||
        line_.request == CommandLine::kRun) {
      line_.request = request;
      mode_ = name;
      return true;
    }
    return refuse("options '--" + mode_ + "' and '--" + std::string(name) + "' cannot go together");
  }

  CommandLine& line_;
  std::string mode_;
};

const Option* longOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}
const Option* shortOption(char letter) {
  for (const Option& option : kOptions) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

// What the options read make of the operands, and the options that need a mode.
void checkTogether(CommandLine& line, Reader& reader, std::vector<std::string>& operands) {
  const CommandLine::Request request = line.request;
  if (request == CommandLine::kFind && !operands.empty()) {
    line.words = std::move(operands);
  } else if (request == CommandLine::kFind) {
    reader.refuse("option '--find' needs at least one word");
  } else if (request == CommandLine::kMerge && (operands.size() == 3 || operands.size() == 4)) {
    line.words = std::move(operands);
  } else if (request == CommandLine::kMerge) {
    reader.refuse("option '--merge' takes BASE OURS THEIRS and, maybe, PATH");
  } else if (!operands.empty()) {
    reader.refuse("unknown argument '" + operands.front() + "'");
  } else if (request == CommandLine::kHelp || request == CommandLine::kVersion) {
    // Answered whatever else was asked.
  } else if ((line.all || line.json) && request != CommandLine::kList &&
             request != CommandLine::kFind) {
    reader.refuse(std::string("option '--") + (line.all ? "all" : "json") +
                  "' goes with '--list' or '--find' only");
  } else if (line.page != 0 && request != CommandLine::kAdd) {
    reader.refuse("option '--page' goes with '--add' only");
  }
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  Reader reader(line);
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnd || argument == "-" || !argument.starts_with('-')) {
      operands.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnd = true;
      continue;
    }
    if (argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(
          2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
      const Option* option = longOption(name);
      if (option == nullptr) {
        reader.refuse("unknown option '--" + std::string(name) + "'");
        return line;
      }
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (!option->takesArgument) {
          reader.refuse("option '--" + std::string(name) + "' takes no argument");
          return line;
        }
        value = argument.substr(equals + 1);
      } else if (option->takesArgument) {
        if (i + 1 >= argc) {
          reader.refuse("option '--" + std::string(name) + "' needs an argument");
          return line;
        }
        value = argv[++i];
      }
      if (!reader.take(*option, value)) return line;
      continue;
    }
    // Short options, bundled: the first that takes an argument takes the rest, or the next.
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const Option* option = shortOption(argument[at]);
      if (option == nullptr) {
        reader.refuse("unknown option '-" + std::string(1, argument[at]) + "'");
        return line;
      }
      std::string_view value;
      if (option->takesArgument) {
        if (at + 1 < argument.size()) {
          value = argument.substr(at + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          reader.refuse("option '-" + std::string(1, argument[at]) + "' needs an argument");
          return line;
        }
        at = argument.size();
      }
      if (!reader.take(*option, value)) return line;
    }
  }
  checkTogether(line, reader, operands);
  return line;
}

const char* helpText() noexcept {
  return kHelp;
}

const char* usageLine() noexcept {
  return kUsage;
}

// A file name is the likeliest argument that is no option: the pad takes none.
std::string refusalLine(const CommandLine& line) {
  std::string words = "quorvane: " + line.refused;
  if (line.refused.starts_with("unknown argument")) {
    words += ": the pad keeps its notes in quorvane.ini in the current directory; see --help";
  }
  return words;
}

}  // namespace qv
