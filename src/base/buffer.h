#pragma once

#include <cstddef>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

namespace ipv6seq {

/// Bytes a child wrote, kept whole in one block.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept : block_(std::exchange(other.block_, {})) {}
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(block_, other.block_);  // the old bytes go with `other`
    return *this;
  }
  ~Buffer() { std::free(block_.data); }

  std::string_view View() const { return {block_.data, block_.size}; }
  size_t size() const { return block_.size; }

  /// Makes room for at least `n` more bytes and returns all free space after the bytes
  /// held, so that a read can fill as much as it can; empty when memory ran out.
  std::span<char> Reserve(size_t n);
  /// Records that `n` bytes were written at the start of the space Reserve returned.
  void Commit(size_t n) { block_.size += n; }

 private:
  struct Block {
    char* data = nullptr;  // from malloc
    size_t size = 0;
    size_t capacity = 0;
  };
  Block block_;
};

}  // namespace ipv6seq
