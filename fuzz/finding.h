// A harness reports what it found and stops, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qv::fuzz {

[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::abort();
}

}  // namespace qv::fuzz
