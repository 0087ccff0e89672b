/*
 * Builds a locale with localedef the first time it is asked for, and removes it when the process
 * ends normally. Latin1CharacterType points LOCPATH at that directory, switches LC_CTYPE and puts
 * both back when it is destroyed. A failure is passed on as an empty directory with a reason, so
 * that a test can tell why it cannot run.
 */
#include "support/latin1_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

struct BuiltLocale {
  std::string directory;
  std::string why;

  BuiltLocale() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
      why = "no temporary directory";
      return;
    }
    // mkdtemp needs the six X at the end and overwrites them in place, so the path must be a
    // writable string.
    std::string made = (base / "qv-locale-XXXXXX").string();
    if (mkdtemp(made.data()) == nullptr) {
      why = "cannot make a directory for the locale";
      return;
    }
    const std::string command = std::string("localedef -i en_US -f ISO-8859-1 '") + made + "/" +
                                kLatin1Locale + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0 || !fs::exists(fs::path(made) / kLatin1Locale)) {
      // The directory member is still empty here, so the destructor would not remove what a failed
      // build left behind.
      fs::remove_all(made, error);
      why = "localedef is missing or cannot build en_US.ISO-8859-1 (Debian package locales)";
      return;
    }
    directory = made;
  }
  ~BuiltLocale() {
    std::error_code error;
    if (!directory.empty()) fs::remove_all(directory, error);
  }
};

}  // namespace

const std::string& latin1LocaleDirectory(std::string& why) {
  static const BuiltLocale built;
  why = built.why;
  return built.directory;
}

Latin1CharacterType::Latin1CharacterType() {
  const std::string& directory = latin1LocaleDirectory(why_);
  if (directory.empty()) return;
  if (const char* path = std::getenv("LOCPATH")) previousPath_ = path;
  // Copied into a string, because later setlocale calls may overwrite the text returned.
  previousLocale_ = std::setlocale(LC_CTYPE, nullptr);
  // Must come before setlocale, which looks for the locale under LOCPATH.
  setenv("LOCPATH", directory.c_str(), 1);
  active_ = std::setlocale(LC_CTYPE, kLatin1Locale) != nullptr;
  if (!active_) why_ = "the Latin-1 locale that was built does not load";
}

Latin1CharacterType::~Latin1CharacterType() {
  if (!previousLocale_.empty()) std::setlocale(LC_CTYPE, previousLocale_.c_str());
  if (previousPath_) {
    setenv("LOCPATH", previousPath_->c_str(), 1);
  } else if (!previousLocale_.empty()) {
    unsetenv("LOCPATH");
  }
}

}  // namespace qv::testing
