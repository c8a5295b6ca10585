#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
  std::string what;          ///< kLookup: the cause; kSystem: operation [and path]

  /// "exit status 1", "signal: killed (core dumped)", "exec: \"sudo\": ...", ...
  std::string Text() const;
};

/// Bytes a child wrote, grown in place so that large output is never held twice.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  std::string_view View() const { return {data_, size_}; }
  size_t size() const { return size_; }

  /// Makes room for at least `n` more bytes and returns all free space after the bytes
  /// held, so that a read can fill as much as it can; empty when memory ran out.
  std::span<char> Reserve(size_t n);
  /// Records that `n` bytes were written at the start of the space Reserve returned.
  void Commit(size_t n) { size_ += n; }

 private:
  bool Grow(size_t capacity);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;  ///< data_ is a mapping of its own (large output), not malloc's
  size_t ready_ = 0;     ///< mapped_: bytes from data_ already faulted in
};

/// The system's text for an errno value in the lower-case form that follows a colon
/// ("no space left on device"); "errno N" for a number without one.
std::string ErrorText(int code);

struct LookupResult {
  std::string path;  ///< the program file to execute; when refused, the relative candidate
  std::optional<RunFailure> failure;  ///< kLookup when not found
};

/// Finds `name` the way the program runs it: a name with "/" is used as it is, any
/// other is searched through PATH.
LookupResult LookPath(std::string_view name);

struct RunResult {
  Buffer output;                      ///< standard output and error, interleaved
  std::optional<RunFailure> failure;  ///< empty when the child exited with status 0
};

/// Runs `argv[0]`, found through PATH, with the argument vector `argv`, standard input
/// from /dev/null and standard output and error into one captured pipe; waits until the
/// child has ended and the pipe is at end of input.
RunResult Run(std::span<const std::string> argv);

}  // namespace ipv6seq
