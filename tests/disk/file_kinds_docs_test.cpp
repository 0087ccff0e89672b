// The files table is written three times: the code's rows, the README's table and the
// man page's FILES entries. The two documents say the same words, and every kind of the
// code has its row in them, in the code's words for when it is made and removed.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/file_kinds.h"

namespace qv {
namespace {

struct DocRow {
  std::string name;
  std::string made;
  std::string removed;
  std::string toDo;
};

bool operator==(const DocRow& a, const DocRow& b) {
  return a.name == b.name && a.made == b.made && a.removed == b.removed && a.toDo == b.toDo;
}

std::ostream& operator<<(std::ostream& out, const DocRow& row) {
  return out << row.name << " | " << row.made << " | " << row.removed << " | " << row.toDo;
}

std::string sourceText(const std::string& relative) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines strictly between the line `start` and the line `end`.
std::vector<std::string> linesBetween(const std::string& text, const std::string& start,
                                      const std::string& end) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == start) {
      inside = true;
    } else if (line == end) {
      ended = inside;
      break;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  EXPECT_TRUE(ended) << "no '" << start << "' ... '" << end << "'";
  return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::vector<DocRow> readmeRows() {
  std::vector<DocRow> rows;
  const std::vector<std::string> lines =
      linesBetween(sourceText("README.md"), "<!-- files -->", "<!-- /files -->");
  for (std::size_t i = 2; i < lines.size(); ++i) {  // past the header and its rule
    const std::string& line = lines[i];
    std::vector<std::string> cells;
    if (line.size() > 4 && line.starts_with("| ") && line.ends_with(" |")) {
      const std::string inner = replaced(line.substr(2, line.size() - 4), "`", "");
      std::size_t from = 0;
      for (std::size_t bar = inner.find(" | "); bar != std::string::npos;
           bar = inner.find(" | ", from)) {
        cells.push_back(inner.substr(from, bar - from));
        from = bar + 3;
      }
      cells.push_back(inner.substr(from));
    }
    if (cells.size() != 4) {
      ADD_FAILURE() << "not a row of four cells: " << line;
      continue;
    }
    rows.push_back({cells[0], cells[1], cells[2], cells[3]});
  }
  return rows;
}

// The words a roff line shows: fonts dropped, escapes as the characters they stand for.
std::string shownWords(std::string line) {
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"}) line = replaced(line, font, "");
  line = replaced(line, "\\-", "-");
  return replaced(line, "\\e", "\\");
}

// Each entry is ".TP", ".I <name>", then "Made: ...", "Removed: ..." and "What to do: ...",
// each a line ending in a full stop.
std::vector<DocRow> manRows() {
  std::vector<DocRow> rows;
  const std::vector<std::string> lines =
      linesBetween(sourceText("man/quorvane.1.in"), ".\\\" files:start", ".\\\" files:end");
  auto field = [&](std::size_t at, const std::string& label) {
    const std::string line = at < lines.size() ? shownWords(lines[at]) : std::string();
    if (!line.starts_with(label) || !line.ends_with(".")) {
      ADD_FAILURE() << "line " << at << " of the entries is not '" << label << "...': " << line;
      return std::string();
    }
    return line.substr(label.size(), line.size() - label.size() - 1);
  };
  for (std::size_t at = 0; at < lines.size(); at += 5) {
    if (lines[at] != ".TP" || at + 1 >= lines.size() || !lines[at + 1].starts_with(".I ")) {
      ADD_FAILURE() << "an entry does not start with .TP and .I: " << lines[at];
      break;
    }
    rows.push_back({shownWords(lines[at + 1].substr(3)), field(at + 2, "Made: "),
                    field(at + 3, "Removed: "), field(at + 4, "What to do: ")});
  }
  return rows;
}

// The name a kind's files have beside "quorvane.ini", as the documents write it.
std::string documentedName(const KindRow& row) {
  // The history and the records are the user's alone, in the state directory only.
  if (inStateOnly(row.kind)) {
    return "$XDG_STATE_HOME/quorvane/<dir>quorvane.ini." + std::string(row.suffix);
  }
  switch (row.lifetime) {
    case Lifetime::kLasting:
    case Lifetime::kHeld: return fixedNameFor(row.kind, "quorvane.ini");
    case Lifetime::kKept: return "quorvane.ini.<yyyymmdd-hhmmss>." + std::string(row.suffix);
    case Lifetime::kLockScoped:
    case Lifetime::kRunScoped: break;
  }
  // A backup's private names sit beside the backup, every other beside the data file.
  const char* beside = row.kind == FileKind::kBackupName ? "quorvane.bak" : "quorvane.ini";
  return privateBaseFor(row.kind, beside) + ".<random>.<tag>.tmp";
}

TEST(DiskFileKindsDocs, ReadmeTableAndManPageSayTheSameWords) {
  const std::vector<DocRow> readme = readmeRows();
  const std::vector<DocRow> man = manRows();
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(readme.size(), man.size());
  for (std::size_t i = 0; i < readme.size() && i < man.size(); ++i) {
    EXPECT_EQ(readme[i], man[i]) << "row " << i + 1 << " of the README, entry " << i + 1
                                 << " of the man page";
  }
}

TEST(DiskFileKindsDocs, EveryKindHasItsRowInTheCodesWords) {
  // Files the pad makes that are no kind of the code's table: the backup under its own
  // name, and the directory the other files go to where the data file's takes none.
  const std::set<std::string> notKinds = {"quorvane.bak", "$XDG_STATE_HOME/quorvane/"};
  std::size_t count = 0;
  const KindRow* kinds = kindRows(count);
  for (const std::vector<DocRow>& rows : {readmeRows(), manRows()}) {
    std::set<std::string> unmatched;
    for (const DocRow& row : rows) unmatched.insert(row.name);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = documentedName(kinds[i]);
      std::size_t found = 0;
      for (const DocRow& row : rows) {
        if (row.name != name) continue;
        ++found;
        EXPECT_EQ(row.made, kinds[i].made) << name;
        EXPECT_EQ(row.removed, kinds[i].removed) << name;
      }
      EXPECT_EQ(found, 1u) << name << " is in the documents " << found << " times";
      unmatched.erase(name);
    }
    EXPECT_EQ(unmatched, notKinds) << "a row of the documents that is no kind of the code";
  }
}

}  // namespace
}  // namespace qv
