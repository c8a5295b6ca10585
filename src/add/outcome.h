#pragma once

#include <cstdint>
#include <string>

#include "base/buffer.h"

namespace ipv6seq {

/// What became of one address. The add loop prints it; a way of adding only says it.
struct AddOutcome {
  enum class Kind : uint8_t { kAdded, kAlreadyThere, kFailed };
  Kind kind = Kind::kAdded;
  std::string line;  ///< kFailed: the error line, up to `tail`
  Buffer tail;       ///< kFailed: the rest of the line before its newline (a child's output)
};

}  // namespace ipv6seq
