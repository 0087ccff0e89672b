// What the benchmarks share: the large data file they load and save, and medians.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

// One read of the file at `path` into memory fresh from the system, its pages asked for
// in one call first: what any program that keeps the file's bytes pays, since the
// kernel hands out and clears every page before the copy into it.
inline double freshReadMs(const char* path, std::size_t size) {
  const auto t = std::chrono::steady_clock::now();
  const int fd = open(path, O_RDONLY);
  if (fd < 0) die("open");
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) die("mmap");
#ifdef MADV_POPULATE_WRITE
  madvise(memory, size, MADV_POPULATE_WRITE);
#endif
  if (read(fd, memory, size) != static_cast<ssize_t>(size)) die("read");
  close(fd);
  const double ms = millis(std::chrono::steady_clock::now() - t);
  munmap(memory, size);
  return ms;
}

}  // namespace qv::bench
