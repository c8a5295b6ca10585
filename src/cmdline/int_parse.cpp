#include "cmdline/int_parse.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace ipv6seq {
namespace {

constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a digit byte in base 36, or 36 for anything that is no digit at all.
constexpr uint32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint32_t>(c - '0');
  }
  const char lower = Lower(c);
  if (lower >= 'a' && lower <= 'z') {
    return static_cast<uint32_t>(lower - 'a') + 10;
  }
  return 36;
}

// Underscores are only separators: each must sit between two digits (the base prefix
// and an octal number's leading 0 count as digits on their left). `text` is what
// follows the sign. Letters are digits here only in hexadecimal, so "1_f" is refused
// even though the reader would already have refused its "f".
bool UnderscoresOk(std::string_view text) {
  enum class Saw : uint8_t { kStart, kDigit, kUnderscore, kOther };
  Saw saw = Saw::kStart;
  bool hex = false;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' &&
      (Lower(text[1]) == 'b' || Lower(text[1]) == 'o' || Lower(text[1]) == 'x')) {
    i = 2;
    saw = Saw::kDigit;
    hex = Lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const char lower = Lower(c);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = Saw::kDigit;
    } else if (c == '_') {
      if (saw != Saw::kDigit) {
        return false;
      }
      saw = Saw::kUnderscore;
    } else if (saw == Saw::kUnderscore) {
      return false;
    } else {
      saw = Saw::kOther;
    }
  }
  return saw != Saw::kUnderscore;
}

// Reads the magnitude after the sign. The first failure, syntax or range, decides:
// an overflow is reported at once even if a bad byte follows it.
struct Magnitude {
  uint64_t value = 0;
  IntError error = IntError::kNone;
};

Magnitude ReadMagnitude(std::string_view text) {
  if (text.empty()) {
    return {0, IntError::kSyntax};  // the empty text, or a sign alone
  }
  const std::string_view whole = text;
  uint32_t base = 10;
  if (text[0] == '0') {
    // A prefix needs a digit after it: "0x" alone is octal 0 followed by a bad "x".
    const char marker = text.size() >= 3 ? Lower(text[1]) : '\0';
    base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
    const bool prefixed = marker == 'b' || marker == 'o' || marker == 'x';
    // Without a prefix the leading 0 means octal; "0" alone reads as zero.
    text.remove_prefix(prefixed ? 2 : 1);
  }

  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = kMax / base + 1;  // the least n for which n * base overflows
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : text) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const uint32_t d = DigitValue(c);
    if (d >= base) {
      return {0, IntError::kSyntax};
    }
    if (n >= cutoff) {
      return {0, IntError::kRange};
    }
    n *= base;
    const uint64_t next = n + d;
    if (next < n) {
      return {0, IntError::kRange};
    }
    n = next;
  }
  if (underscores && !UnderscoresOk(whole)) {
    return {0, IntError::kSyntax};
  }
  return {n, IntError::kNone};
}

}  // namespace

IntResult ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const Magnitude read = ReadMagnitude(text);
  if (read.error != IntError::kNone) {
    return {0, read.error};
  }
  const uint64_t magnitude = read.value;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  if (negative) {
    if (magnitude > kLimit) {
      return {0, IntError::kRange};
    }
    // Two's complement negation of the magnitude, safe for 2^63 itself.
    return {static_cast<int64_t>(~magnitude + 1), IntError::kNone};
  }
  if (magnitude >= kLimit) {
    return {0, IntError::kRange};
  }
  return {static_cast<int64_t>(magnitude), IntError::kNone};
}

}  // namespace ipv6seq
