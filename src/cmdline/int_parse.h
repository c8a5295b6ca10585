#pragma once

#include <cstdint>
#include <string_view>

namespace ipv6seq {

enum class IntError : uint8_t { kNone, kSyntax, kRange };

struct IntResult {
  int64_t value = 0;
  IntError error = IntError::kNone;
};

/// Reads a signed 64-bit integer whose base the text gives (0b, 0o, 0x, leading 0,
/// or decimal), with optional sign and underscores between digits.
[[nodiscard]] IntResult ParseInt64(std::string_view text);

}  // namespace ipv6seq
