// What the benchmarks share: the large data file they load and save, and medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qv::bench {

// A data file of `count` notes of `noteLength` characters, as the pad writes it.
inline std::string dataFile(int count, std::size_t noteLength) {
  std::string out = std::to_string(count) + "\r\n";
  out.reserve(static_cast<std::size_t>(count) * (noteLength + 4) + 8);
  for (int i = 1; i <= count; ++i) {
    std::string note = "note " + std::to_string(i) + " ";
    note.resize(noteLength, static_cast<char>('a' + i % 26));
    out += '"';
    out += note;
    out += "\"\r\n";
  }
  return out;
}

inline double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] inline void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

}  // namespace qv::bench
