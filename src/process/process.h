#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ipv6seq {

/// Why a child run did not succeed. Turned into text only by Text().
struct RunFailure {
  enum class Kind : uint8_t {
    kLookup,  ///< the program was not found, or only through a relative PATH piece
    kExit,    ///< exited with a non-zero code
    kSignal,  ///< ended by a signal
    kSystem,  ///< a system call failed while starting or waiting
  };
  Kind kind = Kind::kSystem;
  int code = 0;              ///< exit code, signal number, or errno
  bool core_dumped = false;  ///< kSignal only
  std::string name;          ///< kLookup: the program name looked up
  std::string cause;         ///< kLookup: why it cannot be run
  std::string operation;     ///< kSystem: the call that failed, with the path it was given

  /// "exit status 1", "signal: killed (core dumped)", "exec: \"sudo\": ...", ...
  std::string Text() const;
};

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

struct LookupResult {
  std::string path;  ///< the program file to execute; when refused, the relative candidate
  std::optional<RunFailure> failure;  ///< kLookup when not found
};

/// Finds `name` the way the program runs it: a name with "/" is used as it is, any
/// other is searched through PATH.
[[nodiscard]] LookupResult LookPath(std::string_view name);

struct RunResult {
  Buffer output;                      ///< standard output and error, interleaved
  std::optional<RunFailure> failure;  ///< empty when the child exited with status 0
};

/// Runs `argv[0]`, found through PATH, with the argument vector `argv`, standard input
/// from /dev/null and standard output and error into one captured pipe; waits until the
/// child has ended and the pipe is at end of input.
[[nodiscard]] RunResult Run(std::span<const std::string> argv);

}  // namespace ipv6seq
