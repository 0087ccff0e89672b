// A Latin-1 locale for the tests, built with localedef into a private
// directory once per process, and made the character type locale for a while.
#pragma once

#include <optional>
#include <string>

namespace qv::testing {

inline constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";

// The directory to give as LOCPATH; empty when localedef or its sources are
// missing, with the reason in `why`.
const std::string& latin1LocaleDirectory(std::string& why);

// LC_CTYPE is the Latin-1 locale while this lives; check active() first.
class Latin1CharacterType {
 public:
  Latin1CharacterType();
  ~Latin1CharacterType();
  Latin1CharacterType(const Latin1CharacterType&) = delete;
  Latin1CharacterType& operator=(const Latin1CharacterType&) = delete;

  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  bool active_ = false;
  std::string why_;
  std::string previousLocale_;
  std::optional<std::string> previousPath_;
};

}  // namespace qv::testing
