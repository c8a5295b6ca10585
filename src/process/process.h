#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/buffer.h"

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
