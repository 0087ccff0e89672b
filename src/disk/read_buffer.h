// Memory a file is read into. It starts on a page boundary: the system copies a read
// into memory that starts a few bytes past one many times more slowly.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace qv {

class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size)
      : bytes_(static_cast<char*>(::operator new(size, kAlignment))), size_(size) {}

  char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::align_val_t kAlignment{4096};
  struct Release {
    void operator()(char* bytes) const { ::operator delete(bytes, kAlignment); }
  };
  std::unique_ptr<char, Release> bytes_;
  std::size_t size_;
};

}  // namespace qv
