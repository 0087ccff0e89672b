// One private directory per fuzzing process, entered only while an input runs:
// libFuzzer resolves its corpus and artifact paths against the directory it was
// started in, so that must stay the working directory between inputs.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::fuzz {

class ScratchDir {
 public:
  // Made on first use, under TMPDIR, and removed when the process exits normally.
  static ScratchDir& instance() {
    // Never destroyed, so the exit handler below can still read the path.
    static ScratchDir* const dir = new ScratchDir;
    return *dir;
  }

  // Makes the directory the working directory until the guard goes, emptied first.
  class Inside {
   public:
    explicit Inside(ScratchDir& dir) : previous_(dir.outside_) {
      dir.empty();
      enter(dir.path_);
    }
    ~Inside() { enter(previous_); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    std::string previous_;
  };

  void empty() {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::filesystem::remove_all(entry.path());
    }
  }

  // Every entry but "." and "..", sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) die("cannot write the fixture file");
  }

  [[noreturn]] static void die(const char* why) {
    std::fprintf(stderr, "fuzz harness: %s\n", why);
    std::abort();
  }

 private:
  ScratchDir() : outside_(std::filesystem::current_path().string()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvfuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    path_ = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(instance().path_, ignored);
    });
  }

  static void enter(const std::string& path) {
    if (::chdir(path.c_str()) != 0) die("chdir failed");
  }

  std::string outside_;
  std::string path_;
};

}  // namespace qv::fuzz
