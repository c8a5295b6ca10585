#include "base/buffer.h"

#include <algorithm>

namespace ipv6seq {

std::span<char> Buffer::Reserve(size_t n) {
  if (block_.capacity - block_.size < n) {
    // Doubling keeps the number of moves small, and glibc moves a large block with
    // mremap, which hands over the pages rather than copying the bytes: a large output is
    // never held twice.
    const size_t capacity = std::max(block_.capacity * 2, block_.size + n);
    void* grown = std::realloc(block_.data, capacity);
    if (grown == nullptr) {
      return {};
    }
    block_.data = static_cast<char*>(grown);
    block_.capacity = capacity;
  }
  return {block_.data + block_.size, block_.capacity - block_.size};
}

}  // namespace ipv6seq
