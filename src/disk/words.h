// Little-endian words as every file of the pad's own stores them, and the hash that
// closes each of its records: one writer and one reader for the journals, the history
// and the hash itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

// Appends the low `bytes` bytes of `value`, lowest first.
inline void putWord(std::string& out, std::uint64_t value, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The word of `size` bytes at `bytes`; a whole one in one load, as the hash takes them.
inline std::uint64_t wordAt(const char* bytes, int size = 8) {
  if (size == 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Takes a word off the front of `in`; false where fewer bytes are left.
inline bool takeWord(std::string_view& in, std::uint64_t& value, int bytes = 8) {
  if (in.size() < static_cast<std::size_t>(bytes)) return false;
  value = wordAt(in.data(), bytes);
  in.remove_prefix(static_cast<std::size_t>(bytes));
  return true;
}

// The hash a record of the pad's ends with.
std::uint64_t hashOf(std::string_view bytes);

}  // namespace qv
