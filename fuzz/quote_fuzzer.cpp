// Feeds arbitrary bytes to the quoted form. The result must be one clean line of valid
// UTF-8 between double quotes, use only the escapes the format has, each where it
// belongs, and give back the input exactly when unquoted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "fuzz_check.h"

namespace ipv6seq {
namespace {

constexpr uint32_t kCodePoints = 0x110000;

// Printable characters above U+007F: general categories letter, mark, number,
// punctuation and symbol of Unicode 15.0.0, which the quoted form follows, read from the
// categories kept in tools/ ("FIRST..LAST;CATEGORY" lines, hexadecimal; # starts a
// comment). Empty when the file cannot be read, which stops the fuzzer at its start.
std::vector<bool> LoadPrintable() {
  std::ifstream in(UNICODE_CATEGORIES);
  if (!in) return {};
  std::vector<bool> printable(kCodePoints, false);
  std::string line;
  while (std::getline(in, line)) {
    const size_t dots = line.find("..");
    const size_t semi = line.find(';');
    if (line.starts_with('#') || dots == std::string::npos || semi == std::string::npos) continue;
    const auto first =
        static_cast<uint32_t>(std::strtoul(line.substr(0, dots).c_str(), nullptr, 16));
    const auto last =
        static_cast<uint32_t>(std::strtoul(line.substr(dots + 2).c_str(), nullptr, 16));
    const char category = line[semi + 1];
    const bool yes =
        category == 'L' || category == 'M' || category == 'N' || category == 'P' || category == 'S';
    for (uint32_t c = first; c <= last && c < kCodePoints; ++c) printable[c] = yes;
  }
  return printable;
}

const std::vector<bool>& PrintableTable() {
  static const std::vector<bool> table = LoadPrintable();
  return table;
}

// nullopt when the categories could not be read.
std::optional<bool> IsPrintable(uint32_t cp) {
  if (cp >= 0x20 && cp <= 0x7e) return true;
  if (cp < 0x80) return false;
  const std::vector<bool>& table = PrintableTable();
  if (table.empty()) return std::nullopt;
  return static_cast<bool>(table[cp]);
}

struct Utf8 {
  uint32_t cp = 0;
  size_t length = 0;  // 0 when no valid, complete sequence starts here
};

// Strict decoding, written from the definition: a lead byte, its continuation bytes,
// then the code point must need that many bytes, not be a surrogate, and not pass
// U+10FFFF.
Utf8 DecodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xe0) == 0xc0) {
    n = 2;
    cp = b0 & 0x1fu;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3;
    cp = b0 & 0x0fu;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4;
    cp = b0 & 0x07u;
  } else {
    return {};
  }
  if (i + n > s.size()) return {};
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3fu);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return {};
  return {cp, n};
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// `digits` lower-case hexadecimal digits at s[i], or nullopt.
std::optional<uint32_t> Hex(std::string_view s, size_t i, size_t digits) {
  if (i + digits > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = 0; k < digits; ++k) {
    const char c = s[i + k];
    uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a') + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

char LetterEscape(char e) {
  switch (e) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return '\0';
  }
}

bool HasLetterEscape(uint32_t c) { return (c >= 0x07 && c <= 0x0d) || c == '"' || c == '\\'; }

// The text a quoted form stands for. Stops the fuzzer at anything the quoter must not
// write: an unknown or misplaced escape, upper-case hex, a raw character that should
// have been escaped or an escaped one that should have been raw. `raw_bytes` collects
// the offsets in the result of bytes written as \x80..\xff.
std::string Unquote(std::string_view quoted, std::vector<size_t>* raw_bytes) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '\\') {
      const Utf8 u = DecodeAt(body, i);
      FUZZ_CHECK(u.length > 0);
      FUZZ_CHECK(u.cp != '"');
      FUZZ_CHECK(IsPrintable(u.cp).value_or(true));
      out.append(body.substr(i, u.length));
      i += u.length;
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size());
    const char e = body[i + 1];
    i += 2;
    if (const char c = LetterEscape(e); c != '\0') {
      out += c;
      continue;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    FUZZ_CHECK(digits != 0);
    const std::optional<uint32_t> v = Hex(body, i, digits);
    FUZZ_CHECK(v.has_value());
    i += digits;
    if (e == 'x') {
      // A control without a letter escape, DEL, or a byte that is not UTF-8.
      FUZZ_CHECK((*v < 0x20 && !HasLetterEscape(*v)) || *v >= 0x7f);
      if (*v >= 0x80) raw_bytes->push_back(out.size());
      out += static_cast<char>(*v);
      continue;
    }
    FUZZ_CHECK(e == 'u' ? (*v >= 0x80 && *v < 0x10000) : (*v >= 0x10000 && *v <= 0x10ffff));
    FUZZ_CHECK(*v < 0xd800 || *v > 0xdfff);
    FUZZ_CHECK(!IsPrintable(*v).value_or(false));
    AppendUtf8(*v, &out);
  }
  return out;
}

}  // namespace
}  // namespace ipv6seq

namespace ipv6seq {
namespace {

void CheckQuoted(std::string_view text) {
  const std::string quoted = Quote(text);

  for (const char c : quoted) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b >= 0x20 && b != 0x7f);
  }
  for (size_t i = 0; i < quoted.size();) {
    const Utf8 u = DecodeAt(quoted, i);
    FUZZ_CHECK(u.length > 0);
    i += u.length;
  }

  std::vector<size_t> raw_bytes;
  FUZZ_CHECK(Unquote(quoted, &raw_bytes) == text);
  // A byte is written as \x only where no valid sequence starts.
  for (const size_t at : raw_bytes) FUZZ_CHECK(DecodeAt(text, at).length == 0);
}

}  // namespace
}  // namespace ipv6seq

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ipv6seq::PrintableTable().empty()) {
    // They are in the repository: a fuzzer that could not check printability must not pass.
    std::fprintf(stderr, "cannot read the Unicode categories at " UNICODE_CATEGORIES "\n");
    std::abort();
  }
  // Random inputs seldom land on one wrong code point among a million, so every
  // character is tried once, alone, before fuzzing starts.
  std::string one;
  for (uint32_t cp = 0; cp < ipv6seq::kCodePoints; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    one.clear();
    ipv6seq::AppendUtf8(cp, &one);
    const std::string quoted = ipv6seq::Quote(one);
    const bool copied = quoted == '"' + one + '"';
    if (copied != (*ipv6seq::IsPrintable(cp) && cp != '"' && cp != '\\')) {
      std::fprintf(stderr, "U+%04X is quoted as %s\n", cp, quoted.c_str());
      std::abort();
    }
    ipv6seq::CheckQuoted(one);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipv6seq::CheckQuoted(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
