/*
 * Pure string work with no file system calls: a name is cut and then checked, compared with
 * directory entries byte by byte, or split from its directory at the last slash.
 */
#include "disk/names.h"

#include <cerrno>

#include "values/failure.h"

namespace qv {
namespace {

constexpr std::size_t kMaxNameLength = 255;

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string checkedFileName(std::string_view name) {
  // The cut comes first, so a "*" past byte 255 is dropped and raises nothing.
  const std::string_view cut = name.substr(0, kMaxNameLength);
  // A zero byte would silently end the name at the system's boundary.
  if (cut.empty() || cut.find_first_of(std::string_view("*?\0", 3)) != std::string_view::npos) {
    raiseError(kErrBadFileName);
  }
  return std::string(cut);
}

// The result points into `entries`, which must outlive it.
std::string_view matchEntry(std::string_view name, const std::vector<std::string>& entries) {
  std::string_view best;
  for (const std::string& entry : entries) {
    if (entry == name) return entry;
    // Keeping the smallest match makes the answer independent of listing order: "notes" against
    // "Notes" and "NOTES" gives "NOTES".
    if (equalIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

std::string directoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace qv
