// Cross-checks the integer reader against a slow reference that follows the rules
// literally and keeps the magnitude in 128 bits, so that it cannot overflow itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmdline/int_parse.h"
#include "fuzz_check.h"

namespace ipv6seq {
namespace {

using u128 = unsigned __int128;

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// 0-35 for 0-9 and a-z in either case, 36 for anything else.
unsigned DigitOf(char c) {
  if (IsDecimal(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  return 36;
}

// Each underscore stands between a digit (or the base prefix) and a digit; a-f count
// as digits only in hexadecimal. `body` is the text after the sign.
bool UnderscoresPlaced(std::string_view body, size_t prefix_len, bool hex) {
  const auto digit = [&](size_t i) {
    const char c = body[i];
    return IsDecimal(c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '_') continue;
    const bool after = (prefix_len > 0 && i == prefix_len) || (i > 0 && digit(i - 1));
    const bool before = i + 1 < body.size() && digit(i + 1);
    if (!after || !before) return false;
  }
  return true;
}

IntResult Reference(std::string_view text) {
  const IntResult syntax{0, IntError::kSyntax};
  const IntResult range{0, IntError::kRange};
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return syntax;

  unsigned base = 10;
  size_t prefix_len = 0;
  if (body[0] == '0' && body.size() >= 3 && (body[1] == 'b' || body[1] == 'B')) {
    base = 2;
    prefix_len = 2;
  } else if (body[0] == '0' && body.size() >= 3 && (body[1] == 'o' || body[1] == 'O')) {
    base = 8;
    prefix_len = 2;
  } else if (body[0] == '0' && body.size() >= 3 && (body[1] == 'x' || body[1] == 'X')) {
    base = 16;
    prefix_len = 2;
  } else if (body[0] == '0') {
    base = 8;
    prefix_len = 1;  // the 0 itself is a digit of the value
  }

  u128 magnitude = 0;
  bool underscores = false;
  const u128 limit = ~uint64_t{0};
  for (size_t i = (prefix_len == 2 ? 2 : 0); i < body.size(); ++i) {
    if (body[i] == '_') {
      underscores = true;
      continue;
    }
    const unsigned d = DigitOf(body[i]);
    if (d >= base) return syntax;
    magnitude = magnitude * base + d;
    if (magnitude > limit) return range;  // at once, whatever follows
  }
  if (underscores && !UnderscoresPlaced(body, prefix_len == 2 ? 2 : 0, base == 16)) {
    return syntax;
  }

  const u128 top = u128{1} << 63;
  if (negative ? magnitude > top : magnitude >= top) return range;
  const auto signed_value =
      negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  return {static_cast<int64_t>(signed_value), IntError::kNone};
}

}  // namespace
}  // namespace ipv6seq

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ipv6seq::IntResult got = ipv6seq::ParseInt64(text);
  const ipv6seq::IntResult want = ipv6seq::Reference(text);
  FUZZ_CHECK(got.error == want.error);
  if (want.error == ipv6seq::IntError::kNone) FUZZ_CHECK(got.value == want.value);
  return 0;
}
