#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace qv::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Every pad a test or a benchmark runs keeps its history and records in a state
// directory of this process's own, not in the user's: one that outlived the run would
// hold the tests' notes, named after directories long gone. A test that is about the
// state directory sets one of its own.
struct OwnStateHome {
  std::string path;
  pid_t owner = ::getpid();

  OwnStateHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-state-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path = pattern;
    ::setenv("XDG_STATE_HOME", path.c_str(), 1);
  }
  ~OwnStateHome() {
    // A forked child that ends normally leaves it to the process that made it.
    if (path.empty() || ::getpid() != owner) return;
    std::error_code kept;
    std::filesystem::remove_all(path, kept);
  }
};
const OwnStateHome ownStateHome;

}  // namespace

TempDir::TempDir() : previous_(std::filesystem::current_path().string()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  path_ = pattern;
  if (::chdir(path_.c_str()) != 0) fail("chdir " + path_);
}

TempDir::~TempDir() {
  // Nowhere to report a failure from here; the next test starts in its own directory.
  [[maybe_unused]] const int ignored = ::chdir(previous_.c_str());
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code kept;
  std::filesystem::remove_all(path_, kept);
}

std::string TempDir::listing() const {
  std::string names;
  // With b, a and .a.lock present this gives "a b".
  for (const std::string& name : entries(path_)) {
    if (!names.empty()) names.push_back(' ');
    names.append(name);
  }
  return names;
}

void TempDir::write(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write the fixture " + name);
}

std::string TempDir::read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) {
  struct stat info {};
  // lstat looks at the link itself, while modeOf follows it to its target.
  return ::lstat(name.c_str(), &info) == 0;
}

mode_t TempDir::modeOf(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) fail("stat " + name);
  // Drops the file type bits: 0100644 becomes 0644.
  return info.st_mode & 07777;
}

std::vector<std::string> TempDir::entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (!isPadsOwnFile(name)) names.push_back(name);
  }
  // directory_iterator promises no order, so sorting keeps comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::testing
