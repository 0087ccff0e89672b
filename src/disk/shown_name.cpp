#include "disk/shown_name.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace {

constexpr std::string_view kGone = "...";
constexpr std::size_t npos = std::string_view::npos;

// The file's own name: after the last directory, and in a name of the state directory
// after the last '%' of the path it holds.
std::size_t ownNameStart(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == npos ? 0 : slash + 1;
  const std::size_t mark = name.rfind('%');
  return mark != npos && mark > base ? mark + 1 : base;
}

}  // namespace

std::string shortenedName(std::string_view name, std::size_t room) {
  if (name.size() <= room) return std::string(name);
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == npos ? name : name.substr(slash + 1);
  const std::size_t mark = base.rfind('%');
  const bool holdsPath = mark != npos && mark > 0;
  for (std::size_t at = name.find('/'); at != npos; at = name.find('/', at + 1)) {
    // A name of the state directory keeps that directory's own name before it for longer.
    if (at == slash && holdsPath) break;
    std::string shown = std::string(kGone) + "/" + std::string(name.substr(at + 1));
    if (shown.size() <= room) return shown;
  }
  // Such a name gives up the middle of the path it holds, keeping its start and, where
  // it fits, the directory before it.
  if (holdsPath) {
    const std::string_view own = base.substr(mark);
    std::vector<std::string> leads;
    if (slash == npos) {
      leads.emplace_back();
    } else {
      const std::size_t start = slash == 0 ? npos : name.rfind('/', slash - 1);
      const std::size_t from = start == npos ? 0 : start + 1;
      const std::string_view parent = name.substr(from, slash - from);
      if (!parent.empty()) leads.push_back(std::string(kGone) + "/" + std::string(parent) + "/");
      leads.push_back(std::string(kGone) + "/");
    }
    for (const std::string& lead : leads) {
      if (lead == std::string(kGone) + "/" && lead.size() + base.size() <= room)
        return lead + std::string(base);
      // Down to the first directory of that path: "%...%" alone says nothing.
      for (std::size_t cut = base.rfind('%', mark - 1); cut != npos && cut > 0;
           cut = base.rfind('%', cut - 1)) {
        std::string shown =
            lead + std::string(base.substr(0, cut + 1)) + std::string(kGone) + std::string(own);
        if (shown.size() <= room) return shown;
      }
    }
  }
  // At a directory's edge where that is enough, else as much of the end as fits.
  const std::string_view own = name.substr(ownNameStart(name) - (ownNameStart(name) > 0 ? 1 : 0));
  if (kGone.size() + own.size() <= room) return std::string(kGone) + std::string(own);
  if (room <= kGone.size())
    return std::string(name.substr(name.size() - std::min(room, name.size())));
  return std::string(kGone) + std::string(name.substr(name.size() - (room - kGone.size())));
}

std::string lineNaming(std::string_view before, std::string_view name, std::string_view after) {
  const std::size_t words = before.size() + after.size();
  std::size_t room = words < kReportColumns ? kReportColumns - words : 0;
  const std::size_t own = name.size() - ownNameStart(name);
  room = std::max(room, std::min(name.size(), own + kGone.size() + 1));
  std::string line(before);
  line += shortenedName(name, room);
  line += after;
  return line;
}

}  // namespace qv
