// A fresh directory per test, made the working directory while the test runs, and
// small helpers to lay down and inspect byte fixtures in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv {

// Gives a test an empty directory of its own and makes it the working directory, so relative names
// land there. SetUp remembers the old directory and TearDown returns to it before deleting the
// tree. The working directory belongs to the whole process, so tests using this cannot run side by
// side in threads.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    std::string pattern = (std::filesystem::temp_directory_path() / "qvfiles.XXXXXX").string();
    // Replaces the X's in pattern itself, so the real name is known only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    ASSERT_EQ(::chdir(scratch_.c_str()), 0);
  }

  void TearDown() override {
    EXPECT_EQ(::chdir(previous_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  // A file that cannot be opened gives an empty string, the same as an empty file; exists() tells
  // them apart.
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Does not follow links, so a dangling symbolic link counts as existing.
  static bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  static mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // Sorted, so a leftover private file shows up as an unexpected name.
  static std::vector<std::string> entries(const std::string& directory = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Includes the descriptor that the listing itself holds open, so compare two results and don't
  // rely on one.
  static long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++count;
    }
    return count;
  }

 private:
  std::string previous_;
  std::string scratch_;
};

}  // namespace qv
