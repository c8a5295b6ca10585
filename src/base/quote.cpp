#include "base/quote.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/hex_digits.h"

namespace ipv6seq {
namespace {

struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

constexpr CodePointRange kPrintable[] = {
#include "base/printable_table.inc"
};

bool IsPrintable(uint32_t cp) {
  // The first range whose start lies beyond cp; the candidate is the one before it.
  const auto* next =
      std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                       [](uint32_t c, const CodePointRange& r) { return c < r.first; });
  if (next == std::begin(kPrintable)) {
    return false;
  }
  return cp <= (next - 1)->last;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

struct Decoded {
  uint32_t cp = 0;
  size_t length = 0;  // 0: the byte at the position does not start a valid, complete sequence
};

// Strict UTF-8: the lead byte fixes the allowed range of the second byte, which is what
// rules out overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
Decoded DecodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) {
      second_min = 0xA0;
    }
    if (b0 == 0xED) {
      second_max = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) {
      second_min = 0x90;
    }
    if (b0 == 0xF4) {
      second_max = 0x8F;
    }
  } else {
    return {};
  }
  if (s.size() - i < length) {
    return {};
  }
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < second_min || b1 > second_max) {
    return {};
  }
  cp = (cp << 6) | (b1 & 0x3Fu);
  for (size_t k = 2; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) {
      return {};
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, length};
}

void AppendHexEscape(std::string& out, char kind, uint32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += internal::kHexDigits[(value >> shift) & 0xFu];
  }
}

void AppendEscaped(std::string& out, uint32_t cp) {
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    AppendHexEscape(out, 'x', cp, 2);
  } else if (cp < 0x10000) {
    AppendHexEscape(out, 'u', cp, 4);
  } else {
    AppendHexEscape(out, 'U', cp, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Plain ASCII is by far the common case; skip the decoder and the table for it.
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') {
        out += '\\';
      }
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      AppendHexEscape(out, 'x', b, 2);
      ++i;
      continue;
    }
    if (d.cp >= 0x80 && IsPrintable(d.cp)) {
      out.append(text.substr(i, d.length));
    } else {
      AppendEscaped(out, d.cp);
    }
    i += d.length;
  }
  out += '"';
  return out;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      return false;
    }
    i += d.length;
  }
  return true;
}

}  // namespace ipv6seq
