// A gtest fixture that runs each test in its own fresh directory, with the directory
// helpers at hand unqualified.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qv::testing {

class TempDirTest : public ::testing::Test, protected TempDir {
 protected:
  static long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++count;
    }
    return count;
  }
};

}  // namespace qv::testing
